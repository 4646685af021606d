// The blocking GET and form POST against a real HTTP server on 127.0.0.1: what goes on the wire,
// what comes back, and how failures and time-outs end.
#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>
#include <cstdlib>

#include <optional>
#include <string>
#include <vector>

#include "platform/app/Application.h"
#include "platform/files/FileItem.h"
#include "platform/scripted/TestHooks.h"
#include "platform/windows/Window.h"
#include "tests/common/LocalHttpServer.h"
#include "tests/common/SelfSignedHttpsServer.h"
#include "tests/common/TestRoot.h"
#include "web/GlobalsLu.h"
#include "web/THttpProgress.h"
#include "web/TLuHttp.h"
#include "web/TLuHttpThread.h"

using testkit::RecordedRequest;
using testkit::LocalHttpServer;

namespace {

// The one request the server got for `target`.
std::optional<RecordedRequest> RequestFor(const LocalHttpServer& server, const std::string& target) {
    // found stays empty when no recorded request matches; a second match fails the test, and the
    // later request then replaces the earlier one in found.
    std::optional<RecordedRequest> found;
    for (const auto& r : server.Requests())
        if (r.target == target) {
            EXPECT_FALSE(found) << "more than one request for " << target;
            found = r;
        }
    return found;
}

}  // namespace

// PostDataAppend puts '&' before a pair only when the text already holds something, so the start
// "a=1" gives "a=1&c=3". Name and value are joined with '=' exactly as given: spaces, '&' and
// non-ASCII letters pass through unchanged, and an empty pair still gives "=".
TEST(BlockingRequest, FormBodiesAreJoinedUnescaped) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string start;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"a", "1"}}, "", "a=1"},
        {{{"a", "1"}, {"b", "2"}}, "", "a=1&b=2"},
        {{{"", ""}}, "", "="},
        {{{"q", "x y&z"}}, "", "q=x y&z"},
        {{{"c", "3"}}, "a=1", "a=1&c=3"},
        {{{"name", "Zoë"}}, "", "name=Zoë"},
    };
    for (const auto& c : cases) {
        std::string data = c.start;
        // Each pair is appended to the same string in order, so the second pair finds the first
        // already there and gets its '&'.
        for (const auto& [name, value] : c.pairs) GlobalsLu::PostDataAppend(data, name, value);
        EXPECT_EQ(data, c.expected);
    }
}

// One server answers every case. The body comes back for 404 and 500 just as for 200, so the
// returned text alone carries no status.
TEST(BlockingRequest, GetSendsTheUserAgentAndReturnsTheBodyWhateverTheStatus) {
    LocalHttpServer server;
    // The 14 bytes put 0xC3 before '(', which is no valid UTF-8 sequence, so the call must give
    // empty text for this path.
    const std::string invalidUtf8 = std::string("ok \xC3\x28 not text", 14);
    server.ServeBytes("/page", "Hello, wörld\n");
    server.ServeBytes("/missing", "<html>gone</html>", 404);
    server.ServeBytes("/broken", "server trouble", 500);
    server.ServeBytes("/empty", "", 200);
    server.ServeBytes("/binary", invalidUtf8);

    struct Case {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/page", "Hello, wörld\n"},
        {"/missing", "<html>gone</html>"},
        {"/broken", "server trouble"},
        {"/empty", ""},
        {"/binary", ""},          // not UTF-8: no text rather than a mangled one
        {"/page?x=1", "Hello, wörld\n"},
    };
    // Each request is looked up by its exact target with the query included, so "/page?x=1" is
    // matched apart from "/page" and each path must have been requested exactly once.
    for (const auto& c : cases) {
        EXPECT_EQ(GlobalsLu::HttpGet(server.Url(c.path), 30), c.expected) << c.path;
        auto req = RequestFor(server, c.path);
        ASSERT_TRUE(req) << c.path;
        EXPECT_EQ(req->method, "GET");
        // A GET carries only the user-agent of these three: no content-type header and an empty
        // body.
        EXPECT_EQ(req->Header("user-agent"), "Calvenor");
        EXPECT_FALSE(req->HasHeader("content-type")) << c.path;
        EXPECT_EQ(req->body, "");
    }
    // Nothing of the waits stays on the screen.
    for (platform::Window* w : platform::Window::AllWindows()) EXPECT_FALSE(w->Visible());
}

// HttpPostNew and HttpPost both send POST, and the body goes out byte for byte as PostDataAppend
// built it. Percent signs are not decoded, and raw spaces, '&' and 'ö' stay as they are.
TEST(BlockingRequest, PostSendsTheFormBodyAsItWasBuilt) {
    LocalHttpServer server;
    server.ServeBytes("/form", "thanks");

    std::string body;
    GlobalsLu::PostDataAppend(body, "user", "j%C3%B6rg");
    GlobalsLu::PostDataAppend(body, "note", "x y&z=ö");
    EXPECT_EQ(GlobalsLu::HttpPostNew(server.Url("/form"), body, 30), "thanks");
    EXPECT_EQ(GlobalsLu::HttpPost(server.Url("/form?second"), "a=1", 30), "thanks");

    const auto requests = server.Requests();
    // Exactly two requests, in sending order, since the index pairs each one with its expected
    // target and body.
    ASSERT_EQ(requests.size(), 2u);
    const struct {
        std::string target, body;
    } expected[] = {{"/form", "user=j%C3%B6rg&note=x y&z=ö"}, {"/form?second", "a=1"}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, expected[i].target);
        EXPECT_EQ(requests[i].Header("user-agent"), "Calvenor");
        EXPECT_EQ(requests[i].Header("content-type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(requests[i].body, expected[i].body);
        // body.size() counts bytes, so the two-byte 'ö' makes content-length one more than the
        // number of characters.
        EXPECT_EQ(requests[i].Header("content-length"), std::to_string(expected[i].body.size()));
    }
}

// An empty body does not produce a POST: the request goes out as a GET, without content-type or
// body.
TEST(BlockingRequest, PostWithAnEmptyBodyIsAGet) {
    LocalHttpServer server;
    server.ServeBytes("/form", "as a get");
    EXPECT_EQ(GlobalsLu::HttpPostNew(server.Url("/form"), "", 30), "as a get");
    auto req = RequestFor(server, "/form");
    ASSERT_TRUE(req);
    EXPECT_EQ(req->method, "GET");
    EXPECT_EQ(req->Header("user-agent"), "Calvenor");
    EXPECT_FALSE(req->HasHeader("content-type"));
    EXPECT_EQ(req->body, "");
}

// Every case, from a silent server to an address that is no web address, must give empty text from
// both the GET and the POST.
TEST(BlockingRequest, FailuresAndTimeOutsGiveNothing) {
    LocalHttpServer server;
    server.ServeSilence("/never");
    std::string closedPort;
    {
        LocalHttpServer gone;
        closedPort = gone.Url("/nobody");
    }
    struct Case {
        std::string name;
        std::string url;
        std::int64_t seconds;
    };
    const std::vector<Case> cases = {
        {"silent server, one second", server.Url("/never"), 1},
        {"silent server, no time at all", server.Url("/never"), 0},
        {"silent server, negative time", server.Url("/never"), -5},
        {"nobody listening", closedPort, 30},
        {"not a web address", "ftp://127.0.0.1/file", 30},
        {"a local file", "file://" + testkit::WriteFile("/Users/Shared/secret.txt", "local secret"), 30},
        {"inline data", "data:text/plain,inline", 30},
        {"no address", "", 30},
        {"address not UTF-8", std::string("http://127.0.0.1/\xFF"), 30},
    };
    // Only the three silent-server cases reach this server, each with one GET and one POST, which
    // makes the six requests counted below. None of the other addresses points at it.
    for (const auto& c : cases) {
        EXPECT_EQ(GlobalsLu::HttpGet(c.url, c.seconds), "") << c.name;
        EXPECT_EQ(GlobalsLu::HttpPostNew(c.url, "a=1", c.seconds), "") << c.name;
    }
    // The time-outs did not end the calls before their requests had gone out.
    EXPECT_EQ(server.Requests().size(), 6u);
}

// A certificate that nobody vouches for is refused: the page never reaches the caller.
TEST(BlockingRequest, UntrustedCertificatesGiveNothing) {
    // The test skips rather than fails when the self-signed server could not be started.
    testkit::SelfSignedHttpsServer tls(testkit::ScratchHost() + "/tls");
    if (!tls.Running()) GTEST_SKIP() << "openssl s_server not available";
    // Answer sets the raw HTTP/1.0 reply for the "hello" target. Its Content-Length of 11 matches
    // the length of "secret body".
    tls.Answer("hello", "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 11\r\n\r\nsecret body");
    EXPECT_EQ(GlobalsLu::HttpGet(tls.Url("hello"), 30), "");
    EXPECT_EQ(GlobalsLu::HttpPostNew(tls.Url("hello"), "pin=1234", 30), "");
}

// In file mode the refusal comes back as the error text, and nothing is written.
TEST(BlockingRequest, UntrustedCertificateIsAnErrorInFileMode) {
    testkit::SelfSignedHttpsServer tls(testkit::ScratchHost() + "/tls");
    if (!tls.Running()) GTEST_SKIP() << "openssl s_server not available";
    tls.Answer("hello", "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 11\r\n\r\nsecret body");
    // The fields are set before Start, because the worker reads them when it runs.
    TLuHttpThread thread;
    thread.fURL = tls.Url("hello");
    thread.fFileDownload = true;
    thread.fFile = platform::FileItem::FromPath("/Applications/hello");
    thread.Start();
    // Wait returns once the worker has run. The request itself ends later through events, so the
    // loop pumps events 10 ms at a time, at most 3000 times, until fDone.
    ASSERT_TRUE(thread.Wait());
    ASSERT_TRUE(thread.fLuHttp);
    for (int i = 0; i < 3000 && !thread.fLuHttp->fDone; ++i) platform::Application::DoEvents(10);
    ASSERT_TRUE(thread.fLuHttp->fDone);
    // rfind with position 0 returns 0 only when the response starts with "Error=".
    EXPECT_EQ(thread.fLuHttp->fResponse.rfind("Error=", 0), 0u);
    EXPECT_NE(thread.fLuHttp->fResponse.find("SSL"), std::string::npos) << thread.fLuHttp->fResponse;
    // The refused download leaves no file at the target path.
    EXPECT_FALSE(platform::FileItem::FromPath("/Applications/hello")->Exists());
}

// The wait window is shrunk to nothing and put off the screen while the call waits.
TEST(BlockingRequest, TheWaitWindowIsNeverSeen) {
    LocalHttpServer server;
    server.ServeBytes("/page", "seen");
    // The -1 width and height stay unless the timer found the wait window, so a window that was
    // never seen fails the checks below.
    struct Seen {
        int width = -1, height = -1, left = 0, top = 0;
        std::int64_t timeout = 0;
        bool hasRequest = false;
    } seen;
    // Nobody answers the wait window, so it is looked at from a timer while it is up.
    QTimer look;
    // The test relies on this 10 ms timer firing while HttpGet waits, since the wait keeps running
    // events.
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (platform::Window* w : platform::Window::AllWindows())
            if (auto* wait = dynamic_cast<THttpProgress*>(w); wait && wait->IsModalNow() && wait->Visible()) {
                seen = {w->Width(), w->Height(), w->Left(), w->Top(), wait->fTimeout, wait->fLuHttp != nullptr};
                // Stopping after the first capture keeps later states of the window from
                // overwriting what was seen.
                look.stop();
            }
    });
    look.start();
    // The 7 passed here must show up in the wait window's fTimeout.
    EXPECT_EQ(GlobalsLu::HttpGet(server.Url("/page"), 7), "seen");
    EXPECT_EQ(seen.width, 0);
    EXPECT_EQ(seen.height, 0);
    EXPECT_EQ(seen.left, -100);
    EXPECT_EQ(seen.top, -100);
    EXPECT_EQ(seen.timeout, 7);
    // The worker's request object is there before the wait starts.
    EXPECT_TRUE(seen.hasRequest);
}

// The wait window is the system's own: under strict hooks it neither fails nor takes a queued
// answer or a script line, and the transcript does not show it.
TEST(BlockingRequest, TheWaitWindowTakesNoAnswer) {
    LocalHttpServer server;
    server.ServeBytes("/page", "seen");
    const std::string script = testkit::WriteFile("/Users/Shared/answers.txt", "accept\n");
    ::setenv("VARNO_WINDOW_SCRIPT", script.c_str(), 1);
    int answered = 0;
    // The pushed answer counts each time it is used, so any use by the wait window would show.
    platform::TestHooks::PushAnswer([&](platform::Window&) { ++answered; });
    EXPECT_EQ(GlobalsLu::HttpGet(server.Url("/page"), 30), "seen");
    EXPECT_EQ(GlobalsLu::HttpPostNew(server.Url("/page"), "a=1", 30), "seen");
    ::unsetenv("VARNO_WINDOW_SCRIPT");
    EXPECT_EQ(answered, 0);
    // The wait window did not take the queued answer: it is still pending, and it is cleared below
    // so that it cannot reach a later test.
    EXPECT_EQ(platform::TestHooks::Pending(), 1);
    EXPECT_EQ(platform::TestHooks::Transcript(), "");
    platform::TestHooks::ClearAnswers();
}
