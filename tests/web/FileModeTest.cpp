// Requests against a real server on 127.0.0.1 as a caller meets them: in file mode only a
// successful answer replaces the file, written beside it and renamed over it; redirects are
// followed; a body cut short is a failure in both modes; a certificate is refused only because
// nobody vouches for it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/app/Application.h"
#include "platform/files/FileItem.h"
#include "platform/files/RecordFile.h"
#include "tests/common/LocalHttpServer.h"
#include "tests/common/SelfSignedHttpsServer.h"
#include "tests/common/TestRoot.h"
#include "web/GlobalsLu.h"
#include "web/TLuHttp.h"
#include "web/TLuHttpThread.h"

namespace fs = std::filesystem;
using platform::FileItem;
using testkit::LocalHttpServer;

namespace {

// Runs one file-mode request to its end, as a caller that set both file properties would.
std::unique_ptr<TLuHttpThread> Download(const std::string& url, const std::string& macPath) {
    auto thread = std::make_unique<TLuHttpThread>();
    thread->fURL = url;
    thread->fFileDownload = true;
    thread->fFile = FileItem::FromPath(macPath);
    thread->Start();
    EXPECT_TRUE(thread->Wait());
    EXPECT_TRUE(thread->fLuHttp);
    if (!thread->fLuHttp) return thread;
    for (int i = 0; i < 3000 && !thread->fLuHttp->fDone; ++i) platform::Application::DoEvents(10);
    EXPECT_TRUE(thread->fLuHttp->fDone);
    return thread;
}

std::vector<std::string> Names(const std::string& macFolder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(testkit::Host(macFolder))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(FileMode, OnlyASuccessfulAnswerReplacesTheFile) {
    LocalHttpServer server;
    server.ServeBytes("/fresh.zip", "fresh archive");
    server.ServeBytes("/broken", "<html>trouble</html>", 500);
    server.ServeRedirect("/moved.zip", "/fresh.zip");
    server.ServeCutShort("/short.zip", 100000, 4000);
    server.ServeBytes("/empty", "", 204);

    struct Case {
        std::string name;
        std::string path;        // on the server
        bool replaced;           // the file holds the new body afterwards
        std::string body;        // the new body
        std::string response;    // fResponse starts with this ("" : is empty)
    };
    const std::vector<Case> cases = {
        {"200 replaces", "/fresh.zip", true, "fresh archive", ""},
        {"404 keeps the file", "/nowhere.zip", false, "", "Error=404,Message="},
        {"500 keeps the file", "/broken", false, "", "Error=500,Message="},
        {"a redirect is followed", "/moved.zip", true, "fresh archive", ""},
        {"a body cut short keeps the file", "/short.zip", false, "", "Error="},
        {"204 leaves an empty file", "/empty", true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::WriteFile("/Users/Shared/Get/plugin.zip", "earlier contents");
        auto thread = Download(server.Url(c.path), "/Users/Shared/Get/plugin.zip");
        ASSERT_TRUE(thread->fLuHttp);
        const TLuHttp& http = *thread->fLuHttp;
        if (c.response.empty())
            EXPECT_EQ(http.fResponse, "");
        else
            EXPECT_EQ(http.fResponse.rfind(c.response, 0), 0u) << http.fResponse;
        EXPECT_EQ(testkit::ReadFile("/Users/Shared/Get/plugin.zip"), c.replaced ? c.body : "earlier contents");
        EXPECT_EQ(http.fFileLen, c.replaced ? static_cast<std::int64_t>(c.body.size()) : 0);
        EXPECT_EQ(Names("/Users/Shared/Get"), std::vector<std::string>{"plugin.zip"}) << "no half-written file stays";
    }
    EXPECT_EQ(server.Hits("/moved.zip"), 1);
}

// A link at the destination is replaced by the file; what it points to is never written.
TEST(FileMode, ALinkAtTheDestinationIsReplacedNotFollowed) {
    LocalHttpServer server;
    server.ServeBytes("/fresh.zip", "fresh archive");
    testkit::WriteFile("/Users/Shared/Elsewhere/victim.txt", "not ours");
    testkit::WriteFile("/Users/Shared/Get/keep", "");
    fs::create_symlink(testkit::Host("/Users/Shared/Elsewhere/victim.txt"), testkit::Host("/Users/Shared/Get/plugin.zip"));
    fs::create_symlink(testkit::Host("/Users/Shared/Elsewhere"), testkit::Host("/Users/Shared/Get/folder-link"));

    for (const std::string target : {"/Users/Shared/Get/plugin.zip", "/Users/Shared/Get/folder-link"}) {
        SCOPED_TRACE(target);
        auto thread = Download(server.Url("/fresh.zip"), target);
        ASSERT_TRUE(thread->fLuHttp);
        EXPECT_EQ(thread->fLuHttp->fResponse, "");
        EXPECT_FALSE(fs::is_symlink(testkit::Host(target)));
        EXPECT_EQ(testkit::ReadFile(target), "fresh archive");
    }
    EXPECT_EQ(testkit::ReadFile("/Users/Shared/Elsewhere/victim.txt"), "not ours");
    EXPECT_EQ(Names("/Users/Shared/Elsewhere"), std::vector<std::string>{"victim.txt"});
}

// In text mode a redirect gives the page it leads to, and a body cut short gives nothing.
TEST(BlockingRequest, RedirectsAreFollowedAndShortBodiesGiveNothing) {
    LocalHttpServer server;
    server.ServeBytes("/page", "the page");
    server.ServeRedirect("/moved", "/page");
    server.ServeRedirect("/moved-abs", server.Url("/page"), 301);
    server.ServeCutShort("/short", 50000, 1000);
    EXPECT_EQ(GlobalsLu::HttpGet(server.Url("/moved"), 30), "the page");
    EXPECT_EQ(GlobalsLu::HttpGet(server.Url("/moved-abs"), 30), "the page");
    EXPECT_EQ(GlobalsLu::HttpGet(server.Url("/short"), 30), "");
}

// The control case for the refusal of unknown certificates: the same server, once its
// certificate is trusted through the platform's setting for extra certificates, gives its page. So a
// refusal is about trust, not any failure.
TEST(BlockingRequest, ATrustedCertificateGivesThePage) {
    testkit::SelfSignedHttpsServer tls(testkit::ScratchHost() + "/tls");
    ASSERT_TRUE(tls.Running()) << "openssl s_server is needed (scripts/setup installs it)";
    tls.Answer("hello", "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 11\r\n\r\nsecret body");
    unsetenv("VARNO_EXTRA_CA_CERTS");
    EXPECT_EQ(GlobalsLu::HttpGet(tls.Url("hello"), 30), "");
    ASSERT_EQ(setenv("VARNO_EXTRA_CA_CERTS", tls.CertFile().c_str(), 1), 0);
    EXPECT_EQ(GlobalsLu::HttpGet(tls.Url("hello"), 30), "secret body");
    auto thread = Download(tls.Url("hello"), "/Applications/hello");
    ASSERT_TRUE(thread->fLuHttp);
    EXPECT_EQ(thread->fLuHttp->fResponse, "");
    EXPECT_EQ(testkit::ReadFile("/Applications/hello"), "secret body");
    unsetenv("VARNO_EXTRA_CA_CERTS");
}

// A body that cannot be written whole (the disk takes no more than 4 KiB here) is an error: the
// earlier file stays and nothing half-written is left beside it. So does a request given up.
TEST(FileMode, AFailedWriteOrAnAbandonedRequestLeavesTheEarlierFile) {
    LocalHttpServer server;
    server.ServeSize("/big.zip", 200000);
    server.ServeSilence("/never");
    testkit::WriteFile("/Users/Shared/Get/plugin.zip", "earlier contents");
    {
        signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        auto thread = Download(server.Url("/big.zip"), "/Users/Shared/Get/plugin.zip");
        setrlimit(RLIMIT_FSIZE, &old);
        ASSERT_TRUE(thread->fLuHttp);
        EXPECT_EQ(thread->fLuHttp->fResponse.rfind("Error=27,Message=Cannot write the file", 0), 0u)
            << thread->fLuHttp->fResponse;   // EFBIG
        EXPECT_EQ(thread->fLuHttp->fFileLen, 0);
    }
    EXPECT_EQ(testkit::ReadFile("/Users/Shared/Get/plugin.zip"), "earlier contents");
    EXPECT_EQ(Names("/Users/Shared/Get"), std::vector<std::string>{"plugin.zip"});

    {
        TLuHttpThread thread;
        thread.fURL = server.Url("/never");
        thread.fFileDownload = true;
        thread.fFile = FileItem::FromPath("/Users/Shared/Get/plugin.zip");
        thread.Start();
        ASSERT_TRUE(thread.Wait());
        for (int i = 0; i < 500 && Names("/Users/Shared/Get").size() < 2; ++i) platform::Application::DoEvents(10);
        EXPECT_EQ(Names("/Users/Shared/Get").size(), 2u) << "the body file is made when the request starts";
        thread.fLuHttp.reset();   // nobody waits for the answer any more
    }
    EXPECT_EQ(testkit::ReadFile("/Users/Shared/Get/plugin.zip"), "earlier contents");
    EXPECT_EQ(Names("/Users/Shared/Get"), std::vector<std::string>{"plugin.zip"});
}

// A file mode download to a name of 255 bytes (the longest the disk takes), new and over an
// earlier file: the body file beside it gets a shortened hidden name and nothing else stays.
TEST(FileMode, ANameOf255BytesIsDownloaded) {
    LocalHttpServer server;
    server.ServeSize("/big.zip", 300000);
    server.ServeBytes("/small.zip", "small archive");
    std::string utf8;
    while (utf8.size() + 2 <= 255) utf8 += "\xC3\xA9";
    utf8 += "z";
    for (const std::string& name : {std::string(255, 'n'), std::string(248, 'm'), utf8}) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes");
        ASSERT_LE(name.size(), 255u);
        const std::string target = "/Users/Shared/Long/" + name;
        fs::create_directories(testkit::Host("/Users/Shared/Long"));
        for (const std::string path : {"/big.zip", "/small.zip"}) {   // streamed, then over it
            auto thread = Download(server.Url(path), target);
            ASSERT_TRUE(thread->fLuHttp);
            EXPECT_EQ(thread->fLuHttp->fResponse, "");
        }
        EXPECT_EQ(testkit::ReadFile(target), "small archive");
        EXPECT_EQ(Names("/Users/Shared/Long"), std::vector<std::string>{name});
        fs::remove(testkit::Host(target));
    }
}

// The body file is written through the descriptor it was created with, never opened again by its
// name: a file put at that name in the meantime (here a hard link to somebody else's file) is
// neither written to, nor moved over the target, nor removed.
TEST(FileMode, AFileSwappedInBesideTheTargetIsNotWritten) {
    LocalHttpServer server;
    server.ServeBytes("/fresh.zip", "fresh archive");
    testkit::WriteFile("/Users/Shared/Elsewhere/victim.txt", "not ours");
    testkit::WriteFile("/Users/Shared/Get/plugin.zip", "earlier contents");

    auto http = std::make_shared<TLuHttp>();
    http->fFileDownload = true;
    http->fFile = FileItem::FromPath("/Users/Shared/Get/plugin.zip");
    http->PrepareFileMode();
    std::vector<std::string> names = Names("/Users/Shared/Get");
    ASSERT_EQ(names.size(), 2u) << "the body file is made before the request is sent";
    const std::string part = names[0] == "plugin.zip" ? names[1] : names[0];
    const std::string partHost = testkit::Host("/Users/Shared/Get/" + part);
    // Locked from its making on: a cleaner of ended requests' files passes it by.
    EXPECT_FALSE(platform::RecordFile::Lock("/Users/Shared/Get/" + part)) << "the body file is not locked";
    ASSERT_EQ(::unlink(partHost.c_str()), 0);
    ASSERT_EQ(::link(testkit::Host("/Users/Shared/Elsewhere/victim.txt").c_str(), partHost.c_str()), 0);

    http->Send("GET", server.Url("/fresh.zip"));
    for (int i = 0; i < 3000 && !http->fDone; ++i) platform::Application::DoEvents(10);
    ASSERT_TRUE(http->fDone);
    EXPECT_EQ(http->fResponse.rfind("Error=-1,Message=The file beside", 0), 0u) << http->fResponse;
    EXPECT_EQ(testkit::ReadFile("/Users/Shared/Elsewhere/victim.txt"), "not ours");
    EXPECT_EQ(testkit::ReadFile("/Users/Shared/Get/plugin.zip"), "earlier contents");
    EXPECT_EQ(testkit::ReadFile("/Users/Shared/Get/" + part), "not ours") << "what is not ours stays";
}

TEST(FileMode, HalfWrittenNeighboursOfEndedRequestsGoWithTheNextRequest) {
    LocalHttpServer server;
    server.ServeBytes("/fresh.zip", "fresh archive");
    const std::string folder = "/Users/Shared/Parts";
    testkit::WriteFile(folder + "/.opt.zip.part-1", "left by a killed run");
    testkit::WriteFile(folder + "/.opt.zip.part-3", "left by another killed run");
    testkit::WriteFile(folder + "/.opt.zip.part-2", "being written by a running request");
    testkit::WriteFile(folder + "/.other.zip.part-1", "another file's");
    // The running request's writer holds its body file locked.
    auto held = platform::RecordFile::Lock(folder + "/.opt.zip.part-2");
    ASSERT_TRUE(held);
    auto done = Download(server.Url("/fresh.zip"), folder + "/opt.zip");
    EXPECT_EQ(testkit::ReadFile(folder + "/opt.zip"), "fresh archive");
    EXPECT_EQ(Names(folder), (std::vector<std::string>{".opt.zip.part-2", ".other.zip.part-1", "opt.zip"}));
}
