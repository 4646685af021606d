// The blocking GET against a real HTTP server on 127.0.0.1: bodies land in files exactly, failed
// requests leave no file behind and never spoil one that was there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSslConfiguration>
#include <QSslSocket>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files/FileItem.h"
#include "platform/net/Http.h"
#include "platform/mac/MacPaths.h"
#include "tests/common/LocalHttpServer.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;
using platform::FileItem;
using platform::HttpGetToFile;
using testkit::LocalHttpServer;

namespace {

}  // namespace

TEST(Http, GetStreamsTheBodyToTheFile) {
    LocalHttpServer server;
    const std::string small = "PK\x03\x04 small body";
    server.ServeBytes("/small.zip", small);
    server.ServeSize("/big.zip", 20u * 1024 * 1024);
    server.ServeSize("/just-under.zip", 9999);
    server.ServeSize("/missing.zip", 12000, 404);  // an error page longer than 10000 bytes
    server.ServeSize("/server-error", 100, 500);
    server.ServeBytes("/empty", "", 204);
    server.ServeRedirect("/moved.zip", "/target/real.zip");
    server.ServeRedirect("/moved-abs.zip", server.Url("/target/real.zip"), 301);
    server.ServeBytes("/target/real.zip", "the real archive");
    server.ServeSize("/query.zip?v=2", 333);
    server.ServeSilence("/never");
    server.ServeCutShort("/short.zip", 100000, 5000);

    struct Case {
        std::string name;
        std::string url;
        bool ok;
        int status;
        std::string body;        // expected file content when ok
        std::string error;       // expected error text when not ok (empty: any)
        // Generous, so that a busy machine never fails a case (the download's speed is measured
        // by scripts/bench); short only where the time-out itself is what is tested.
        int timeoutSeconds = 120;
    };
    const std::vector<Case> cases = {
        {"small body", server.Url("/small.zip"), true, 200, small, ""},
        {"20 MB body", server.Url("/big.zip"), true, 200, LocalHttpServer::PatternBytes(20u * 1024 * 1024), ""},
        {"9999 bytes", server.Url("/just-under.zip"), true, 200, LocalHttpServer::PatternBytes(9999), ""},
        {"404 page", server.Url("/missing.zip"), false, 404, "", "HTTP status 404"},
        {"500", server.Url("/server-error"), false, 500, "", "HTTP status 500"},
        {"empty 204", server.Url("/empty"), true, 204, "", ""},
        {"302 followed", server.Url("/moved.zip"), true, 200, "the real archive", ""},
        {"301 absolute followed", server.Url("/moved-abs.zip"), true, 200, "the real archive", ""},
        {"query kept", server.Url("/query.zip?v=2"), true, 200, LocalHttpServer::PatternBytes(333), ""},
        {"never answers", server.Url("/never"), false, 0, "", "timed out", 1},
        {"body cut short", server.Url("/short.zip"), false, 200, "", ""},
        {"not http", "ftp://127.0.0.1/file.zip", false, 0, "", "unsupported address"},
        {"local file", "file:///etc/passwd", false, 0, "", "unsupported address"},
        {"no address", "", false, 0, "", "unsupported address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dest = FileItem::FromPath(platform::MacPaths::DesktopFolder() + "download.zip");
        std::error_code ec;
        fs::remove(dest->HostPath(), ec);
        auto result = HttpGetToFile(c.url, *dest, c.timeoutSeconds);
        EXPECT_EQ(result.ok, c.ok) << result.error;
        EXPECT_EQ(result.status, c.status);
        if (c.ok) {
            EXPECT_EQ(result.error, "");
            EXPECT_EQ(result.bytes, static_cast<long long>(c.body.size()));
            EXPECT_TRUE(testkit::ReadHostFile(dest->HostPath()) == c.body) << "body differs";
        } else {
            if (!c.error.empty()) EXPECT_EQ(result.error, c.error);
            EXPECT_FALSE(result.error.empty());
            EXPECT_EQ(result.bytes, 0);
            EXPECT_FALSE(fs::exists(dest->HostPath())) << "no partial file may stay";
        }
        // Nothing but the download itself lands beside it (no temporary leftovers).
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(fs::path(dest->HostPath()).parent_path()))
            beside.push_back(e.path().filename().string());
        EXPECT_EQ(beside, c.ok ? std::vector<std::string>{"download.zip"} : std::vector<std::string>{});
    }
    EXPECT_EQ(server.Hits("/moved.zip"), 1);
    EXPECT_EQ(server.Hits("/target/real.zip"), 2);
}

// A failed download leaves a file that was already there as it was; a good one replaces it.
TEST(Http, FailedDownloadKeepsAnEarlierFile) {
    LocalHttpServer server;
    server.ServeSize("/gone.zip", 15000, 404);
    server.ServeBytes("/fresh.zip", "fresh");
    auto dest = FileItem::FromPath("/Applications/Product/plugin.zip");
    std::string host = testkit::WriteFile("/Applications/Product/plugin.zip", "earlier contents");

    auto failed = HttpGetToFile(server.Url("/gone.zip"), *dest, 5);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(testkit::ReadHostFile(host), "earlier contents");

    auto refused = HttpGetToFile("http://127.0.0.1:1/x.zip", *dest, 5);  // nothing listens there
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.empty());
    EXPECT_EQ(testkit::ReadHostFile(host), "earlier contents");

    auto good = HttpGetToFile(server.Url("/fresh.zip"), *dest, 5);
    EXPECT_TRUE(good.ok) << good.error;
    EXPECT_EQ(testkit::ReadHostFile(host), "fresh");
}

// The installer's own downloads take a name of 255 bytes too: the half-written body beside it
// gets a shortened hidden name.
TEST(Http, ANameOf255BytesIsDownloaded) {
    LocalHttpServer server;
    server.ServeSize("/long.zip", 40000);
    const std::string name(255, 'q');
    testkit::WriteFile("/Applications/Product/keep", "");
    auto dest = FileItem::FromPath("/Applications/Product/" + name);
    for (int round = 0; round < 2; ++round) {   // a new file, then over it
        auto result = HttpGetToFile(server.Url("/long.zip"), *dest, 5);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(testkit::ReadHostFile(dest->HostPath()) == LocalHttpServer::PatternBytes(40000));
    }
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(fs::path(dest->HostPath()).parent_path()))
        beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"keep", name}));
}

// A link at the destination is replaced by the download; what it points to is never written.
TEST(Http, ALinkAtTheDestinationIsReplacedNotFollowed) {
    LocalHttpServer server;
    server.ServeBytes("/fresh.zip", "fresh");
    testkit::WriteFile("/Users/Shared/victim.txt", "not ours");
    testkit::WriteFile("/Applications/Product/keep", "");
    auto dest = FileItem::FromPath("/Applications/Product/plugin.zip");
    fs::create_symlink(testkit::Host("/Users/Shared/victim.txt"), dest->HostPath());
    auto result = HttpGetToFile(server.Url("/fresh.zip"), *dest, 5);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(fs::is_symlink(dest->HostPath()));
    EXPECT_EQ(testkit::ReadHostFile(dest->HostPath()), "fresh");
    EXPECT_EQ(testkit::ReadFile("/Users/Shared/victim.txt"), "not ours");
}

// A destination that cannot be written gives a clear failure and sends no request.
TEST(Http, UnwritableDestinationFails) {
    LocalHttpServer server;
    server.ServeBytes("/a.zip", "abc");
    auto dest = FileItem::FromPath("/No Such Folder/a.zip");
    auto result = HttpGetToFile(server.Url("/a.zip"), *dest, 5);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("cannot create file"), std::string::npos) << result.error;
    EXPECT_FALSE(fs::exists(dest->HostPath()));
    EXPECT_EQ(server.Hits("/a.zip"), 0);
}

namespace {

// An HTTPS server for one test: "openssl s_server" in its "-HTTP" mode, run as a child process in
// a folder of ready-made answers (each file a whole HTTP response, with its Content-Length: the
// server does not end its answers in a way every client takes for the end of the body), with a certificate made for
// 127.0.0.1 on the spot.
class TlsAnswerServer {
public:
    explicit TlsAnswerServer(const std::string& folder) : folder_(folder) {
        fs::create_directories(folder_);
        cert_ = folder_ + "/cert.pem";
        std::string key = folder_ + "/key.pem";
        std::string cmd = "cd '" + folder_ + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem "
                          "-out cert.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                          ">/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return;
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            close(out[1]);
            if (chdir(folder_.c_str()) != 0) _exit(127);
            execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", "cert.pem",
                   "-key", "key.pem", "-HTTP", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // The server names its port once it listens.
        FILE* f = fdopen(out[0], "r");
        char line[512];
        while (f && fgets(line, sizeof line, f)) {
            std::string s = line;
            auto at = s.find("ACCEPT ");
            if (at == std::string::npos) continue;
            port_ = std::atoi(s.substr(s.rfind(':') + 1).c_str());
            break;
        }
        reader_ = f;
    }
    ~TlsAnswerServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st = 0;
            waitpid(pid_, &st, 0);
        }
        if (reader_) fclose(reader_);
    }
    bool Running() const { return port_ > 0; }
    std::string CertFile() const { return cert_; }
    std::string Url(const std::string& name) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + name; }
    void Answer(const std::string& name, const std::string& response) {
        std::ofstream(folder_ + "/" + name, std::ios::binary) << response;
    }

private:
    std::string folder_;
    std::string cert_;
    pid_t pid_ = -1;
    int port_ = 0;
    FILE* reader_ = nullptr;
};

}  // namespace

// Certificates are verified, and a redirect from https down to http is refused.
TEST(Http, SecureRequestsVerifyAndNeverFallBackToPlain) {
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
    TlsAnswerServer tls(testkit::ScratchHost() + "/tls");
    if (!tls.Running()) GTEST_SKIP() << "openssl s_server not available";
    LocalHttpServer plain;
    plain.ServeBytes("/plain.zip", "sent in clear");
    tls.Answer("hello.zip", "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: application/zip\r\nContent-Length: 11\r\n\r\nsecret body");
    tls.Answer("down.zip", "HTTP/1.0 302 Found\r\nLocation: " + plain.Url("/plain.zip") + "\r\nContent-Length: 0\r\n\r\n");
    tls.Answer("across.zip", "HTTP/1.0 302 Found\r\nLocation: " + tls.Url("hello.zip") + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    auto dest = FileItem::FromPath(platform::MacPaths::DesktopFolder() + "secure.zip");

    // Our certificate is nobody's until the test trusts it.
    auto untrusted = HttpGetToFile(tls.Url("hello.zip"), *dest, 20);
    EXPECT_FALSE(untrusted.ok);
    EXPECT_FALSE(untrusted.error.empty());
    EXPECT_FALSE(fs::exists(dest->HostPath()));

    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificates(QString::fromStdString(tls.CertFile()));
    QSslConfiguration::setDefaultConfiguration(trusting);

    struct Case {
        std::string name;
        std::string url;
        bool ok;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"trusted", tls.Url("hello.zip"), true, "secret body"},
        {"https to https redirect", tls.Url("across.zip"), true, "secret body"},
        {"https to http redirect", tls.Url("down.zip"), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(dest->HostPath(), ec);
        auto result = HttpGetToFile(c.url, *dest, 20);
        EXPECT_EQ(result.ok, c.ok) << result.error;
        if (c.ok) EXPECT_EQ(testkit::ReadHostFile(dest->HostPath()), c.body);
        else EXPECT_FALSE(fs::exists(dest->HostPath()));
    }
    EXPECT_EQ(plain.Hits("/plain.zip"), 0) << "the plain address must never be asked";
    QSslConfiguration::setDefaultConfiguration(saved);
}
