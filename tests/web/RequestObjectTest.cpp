// The request object's two events, in text and file mode, and the worker that sends it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app/Application.h"
#include "platform/files/FileItem.h"
#include "platform/net/HttpSocket.h"
#include "tests/common/LocalHttpServer.h"
#include "tests/common/TestRoot.h"
#include "web/TLuHttp.h"
#include "web/TLuHttpThread.h"

using platform::FileItem;

namespace {

// Lets events run until the request is done, or a generous limit passes (a failure, not a time).
void RunUntilDone(const TLuHttp& http) {
    // At most 3000 rounds of 10 ms of events. The function returns without asserting, so each
    // caller checks fDone itself.
    for (int i = 0; i < 3000 && !http.fDone; ++i) platform::Application::DoEvents(10);
}

}  // namespace

// The events are called directly, with no network. In text mode any page's content is kept
// whatever its status, content that is not UTF-8 becomes empty, and an error leaves fResponse
// empty.
TEST(RequestObject, TextModeKeepsTheBodyOfAnyPageAndNothingOfAnError) {
    struct Case {
        std::string name;
        bool page;
        std::int64_t status;
        std::string content;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"page 200", true, 200, "body text", "body text"},
        {"page 500 with a body", true, 500, "trouble", "trouble"},
        {"page 404", true, 404, "<html>404</html>", "<html>404</html>"},
        {"empty page", true, 200, "", ""},
        {"not UTF-8", true, 200, std::string("a\xC0\xAF", 3), ""},
        {"UTF-8 text", true, 200, "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"error", false, 0, "", ""},
    };
    for (const auto& c : cases) {
        // A fresh object for each case; fDone is false until an event arrives.
        TLuHttp http;
        EXPECT_FALSE(http.fDone);
        if (c.page)
            http.Event_PageReceived("http://example.invalid/", c.status, c.content);
        else
            http.Event_Error({-1, "x"});
        EXPECT_TRUE(http.fDone) << c.name;
        EXPECT_EQ(http.fResponse, c.expected) << c.name;
        // Text mode never sets fFileLen, so it stays 0 for every case.
        EXPECT_EQ(http.fFileLen, 0) << c.name;
    }
}

TEST(RequestObject, FileModeWritesTheBodyOrTellsTheError) {
    testkit::WriteFile("/Users/Shared/old.bin", "earlier contents");
    // The length of 13 keeps the two embedded NUL bytes and the trailing 0xFF, so the file must
    // hold raw bytes and not text cut at a NUL.
    const std::string body = std::string("PK\x03\x04\0\0binary\xFF", 13);

    struct Case {
        std::string name;
        std::string path;         // empty: no file item at all
        bool page;
        std::string expectedFile; // what the file holds afterwards
        bool fileExists;
        std::string responsePrefix;
        std::int64_t fileLen;
    };
    const std::vector<Case> cases = {
        {"new file", "/Users/Shared/new.bin", true, body, true, "", 13},
        {"replaces a file", "/Users/Shared/old.bin", true, body, true, "", 13},
        {"error keeps nothing new", "/Users/Shared/err.bin", false, "", false, "Error=-1,Message=x", 0},
        {"missing folder", "/Users/Nobody/deep/f.bin", true, "", false, "Error=", 0},
        {"folder in the way", "/Users/Shared", true, "", true, "Error=-1,Message=A folder is in the way", 0},
        {"no file item", "", true, "", false, "Error=-1,Message=No file", 0},
    };
    for (const auto& c : cases) {
        TLuHttp http;
        http.fFileDownload = true;
        // An empty path leaves fFile null, which must end in the "No file" error text.
        http.fFile = c.path.empty() ? nullptr : FileItem::FromPath(c.path);
        if (c.page)
            http.Event_PageReceived("http://example.invalid/f", 200, body);
        else
            http.Event_Error({-1, "x"});
        EXPECT_TRUE(http.fDone) << c.name;
        EXPECT_EQ(http.fFileLen, c.fileLen) << c.name;
        if (c.responsePrefix.empty())
            EXPECT_EQ(http.fResponse, "") << c.name;
        else
            EXPECT_EQ(http.fResponse.rfind(c.responsePrefix, 0), 0u) << c.name << ": " << http.fResponse;
        // "/Users/Shared" is the folder itself, so no file contents are checked for it.
        if (!c.path.empty() && c.path != "/Users/Shared") {
            EXPECT_EQ(FileItem::FromPath(c.path)->Exists(), c.fileExists) << c.name;
            if (c.fileExists) EXPECT_EQ(testkit::ReadFile(c.path), c.expectedFile) << c.name;
        }
    }
    // No half-written file is left beside the targets.
    auto shared = FileItem::FromPath("/Users/Shared");
    std::vector<std::string> names;
    // Children are indexed from 1 through Count. Only new.bin and old.bin may remain: err.bin was
    // never made, and no body file is left behind.
    for (int i = 1; i <= shared->Count(); ++i) names.push_back(shared->TrueChildAt(i)->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"new.bin", "old.bin"}));
}

// ErrorText always gives "Error=" followed by the number, then ",Message=" and the text, even for
// 0 and an empty message.
TEST(RequestObject, ErrorTextCarriesTheNumberAndMessage) {
    EXPECT_EQ(TLuHttp::ErrorText(-1, "x"), "Error=-1,Message=x");
    EXPECT_EQ(TLuHttp::ErrorText(203, "Not found"), "Error=203,Message=Not found");
    EXPECT_EQ(TLuHttp::ErrorText(0, ""), "Error=0,Message=");
}

TEST(RequestObject, WorkerDownloadsIntoAFileWithTheUserAgent) {
    testkit::LocalHttpServer server;
    // The body is 70000 bytes of 'z'.
    const std::string body(70000, 'z');
    server.ServeBytes("/file.zip", body, 200, "application/zip");

    TLuHttpThread thread;
    thread.fURL = server.Url("/file.zip");
    thread.fFileDownload = true;
    thread.fFile = FileItem::FromPath("/Applications/file.zip");
    // The priority is set before Start.
    thread.SetPriority(100);
    thread.Start();
    ASSERT_TRUE(thread.Wait());
    // TakeFailure returns false here: the worker reported no failure of its own.
    EXPECT_FALSE(thread.TakeFailure());
    ASSERT_TRUE(thread.fLuHttp);
    RunUntilDone(*thread.fLuHttp);

    ASSERT_TRUE(thread.fLuHttp->fDone);
    EXPECT_EQ(thread.fLuHttp->fResponse, "");
    EXPECT_EQ(thread.fLuHttp->fFileLen, 70000);
    // The comparison sits inside EXPECT_TRUE, so a failure does not print both 70000-byte strings.
    EXPECT_TRUE(testkit::ReadFile("/Applications/file.zip") == body);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].Header("user-agent"), "Calvenor");
}

TEST(RequestObject, WorkerErrorInFileModeIsTheErrorText) {
    std::string closed;
    {
        testkit::LocalHttpServer gone;
        // The server is gone once its block ends, so the request to its URL fails at connecting.
        closed = gone.Url("/x");
    }
    TLuHttpThread thread;
    thread.fURL = closed;
    thread.fFileDownload = true;
    thread.fFile = FileItem::FromPath("/Applications/x.bin");
    thread.Start();
    ASSERT_TRUE(thread.Wait());
    ASSERT_TRUE(thread.fLuHttp);
    RunUntilDone(*thread.fLuHttp);
    ASSERT_TRUE(thread.fLuHttp->fDone);
    // The response starts with "Error=" and holds ",Message=", and no file is made at the target.
    EXPECT_EQ(thread.fLuHttp->fResponse.rfind("Error=", 0), 0u) << thread.fLuHttp->fResponse;
    EXPECT_NE(thread.fLuHttp->fResponse.find(",Message="), std::string::npos);
    EXPECT_FALSE(FileItem::FromPath("/Applications/x.bin")->Exists());
}

TEST(RequestObject, AnAbortedRequestRaisesNothing) {
    testkit::LocalHttpServer server;
    server.ServeSilence("/never");
    server.ServeBytes("/page", "late");
    // Probe counts both events alike, so any event after an abort raises the count.
    struct Probe : platform::HttpSocket {
        int events = 0;
        void Event_PageReceived(const std::string&, std::int64_t, std::string) override { ++events; }
        void Event_Error(const platform::HttpError&) override { ++events; }
    };
    for (const char* path : {"/never", "/page"}) {
        Probe probe;
        probe.Send("GET", server.Url(path));
        // Abort comes right after Send, on a silent path and on one that answers. Then 20 rounds
        // of 10 ms of events must raise no event.
        probe.Abort();
        for (int i = 0; i < 20; ++i) platform::Application::DoEvents(10);
        EXPECT_EQ(probe.events, 0) << path;
    }
    // A socket's own time-out ends a request that nobody answers.
    Probe probe;
    // With a time-out set and nothing aborted, the request to the silent path must end with
    // exactly one event.
    probe.SetTimeout(1);
    probe.Send("GET", server.Url("/never"));
    for (int i = 0; i < 3000 && probe.events == 0; ++i) platform::Application::DoEvents(10);
    EXPECT_EQ(probe.events, 1);
}
