// The one gate for addresses: a table of texts handed to Launcher::OpenURL, each with what the
// opener receives (or "refused"), read back from the journal; and the same table against a real
// opener program that records what it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/launch/Launcher.h"
#include "platform/launch/WebAddress.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;
using platform::Launcher::OpenURL;

namespace {

struct AddressCase {
    std::string text;
    std::string opened;   // what reaches the opener; "" when refused
};

// Every kind of text a publisher (or an attacker writing a setup) may put in the completion
// address or the main window's link.
const std::vector<AddressCase>& Cases() {
    static const std::vector<AddressCase> cases = {
        {"http://example.com", "http://example.com"},
        {"https://example.com/done?product=a b&x=1", "https://example.com/done?product=a b&x=1"},
        {"HTTP://Example.com", "HTTP://Example.com"},
        {"HTTPS://EXAMPLE.COM", "HTTPS://EXAMPLE.COM"},
        {"https://user@example.com:8443/x#top", "https://user@example.com:8443/x#top"},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
        {"www.example.com", "http://www.example.com"},                // no scheme: as a browser loads it
        {"example.com/a?b=c", "http://example.com/a?b=c"},
        {"example.com/http/page", "http://example.com/http/page"},
        {"example.com:8080/page", "http://example.com:8080/page"},
        {"localhost:8080", "http://localhost:8080"},
        {"file:///etc/passwd", ""},
        {"file:///Users/me/Desktop/notes.txt", ""},
        {"FILE:///etc/passwd", ""},
        {"javascript:alert(document.cookie)", ""},
        {"javascript:1", ""},
        {"data:text/html,<script>alert(1)</script>", ""},
        {"vbscript:msgbox(1)", ""},
        {"mailto:support@example.com", ""},
        {"smb://server/share", ""},
        {"apt:firefox", ""},
        {"ftp://example.com/file", ""},
        {"C:/Windows", ""},
        {"-https://example.com", ""},                                 // a leading dash: an option
        {"--help", ""},
        {"https://example.com/\nopen /bin/sh", ""},                   // control characters
        {"https://example.com/\x01", ""},
        {"https://example.com/\x7f", ""},
        {"", ""},
        {"/usr/bin/xterm", ""},                                       // a path: no host
        {"http:example.com", ""},                                     // no "//"
        {"https://", ""},
        {"https:///path", ""},
        {"http://exa mple.com/", ""},
        {"http://example.com:port/", ""},
        {"http://javascript:alert(1)", ""},
        {"1http://example.com", ""},
        {"ht tp://example.com", ""},
    };
    return cases;
}

std::vector<std::string> Lines(const std::string& host) {
    std::vector<std::string> lines;
    std::ifstream in(host);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class WebAddressTest : public ::testing::Test {
protected:
    void SetUp() override {
        journal_ = testkit::ScratchHost() + "/journal.txt";
        setenv("VARNO_JOURNAL", journal_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VARNO_JOURNAL");
        unsetenv("VARNO_NO_BROWSER");
    }
    std::string journal_;
};

}  // namespace

// What the gate decides and what it writes: "open <address as handed over>" or "refused <text as
// given>" (line breaks in the journal made blanks).
TEST_F(WebAddressTest, OnlyWebAddressesReachTheOpener) {
    setenv("VARNO_NO_BROWSER", "1", 1);
    std::vector<std::string> expected;
    for (const AddressCase& c : Cases()) {
        SCOPED_TRACE(c.text);
        const platform::WebAddress::Verdict v = platform::WebAddress::ForBrowser(c.text);
        EXPECT_EQ(v.ok, !c.opened.empty());
        EXPECT_EQ(v.ok ? v.address : std::string(), c.opened);
        if (!v.ok) EXPECT_FALSE(v.reason.empty());
        EXPECT_EQ(OpenURL(c.text), !c.opened.empty());
        std::string journalled = c.text;
        for (char& ch : journalled)
            if (ch == '\n' || ch == '\r') ch = ' ';
        expected.push_back(c.opened.empty() ? "refused " + journalled : "open " + c.opened);
    }
    EXPECT_EQ(Lines(journal_), expected);
}

// With the browser not held back, a real opener program (first on PATH, as xdg-open is) receives
// the web addresses, one argument each, and nothing else.
TEST_F(WebAddressTest, TheRealOpenerReceivesOnlyWebAddresses) {
    const std::string bin = testkit::ScratchHost() + "/bin";
    const std::string record = testkit::ScratchHost() + "/opened.txt";
    fs::create_directories(bin);
    {
        std::ofstream opener(bin + "/xdg-open");
        opener << "#!/bin/sh\n[ $# -eq 1 ] || echo \"argc $#\" >> '" << record << "'\nprintf '%s\\n' \"$1\" >> '"
               << record << "'\n";
    }
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    std::vector<std::string> expected;
    for (const AddressCase& c : Cases()) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OpenURL(c.text), !c.opened.empty());
        if (!c.opened.empty()) expected.push_back(c.opened);
    }
    setenv("PATH", oldPath.c_str(), 1);
    // The opener runs detached: wait until it has written every line it was given.
    for (int i = 0; i < 3000 && Lines(record).size() < expected.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> got = Lines(record);
    std::sort(got.begin(), got.end());   // detached openers may finish in any order
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

// Each refusal says what is wrong in words of its own: a blank or a byte-order mark in front is
// no "port", a port has at most the 16 bits of a TCP port, and an address has a size.
TEST(WebAddress, EachRefusalGivesItsOwnReason) {
    struct Case {
        std::string text;
        std::string reason;   // "" when it passes
    };
    const std::string longPath(200u << 10, 'a');
    const std::string longest = "http://example.com/" +
                                std::string(platform::WebAddress::kLongestAddress - std::string("http://example.com/").size(), 'a');
    const std::vector<Case> cases = {
        {" http://example.com/", "it begins with a blank"},
        {"\xEF\xBB\xBFhttp://example.com/", "it begins with a byte-order mark"},
        {"\xEF\xBB\xBF" "example.com", "it begins with a byte-order mark"},
        {"\thttp://example.com/", "it holds a control character"},
        {"http://example.com:65535/", ""},
        {"http://example.com:00080/", ""},
        {"http://example.com:65536/", "it is no web address (a port above 65535)"},
        {"http://example.com:99999/", "it is no web address (a port above 65535)"},
        {"http://[::1]:65535/", ""},
        {"http://[::1]:123456/", "it is no web address (a port above 65535)"},
        {"http://[::1]:99999999/", "it is no web address (a port above 65535)"},
        {"http://[::1]:8x/", "it is no web address (a port that is not a number)"},
        {"http://example.com:/", "it is no web address (a port that is not a number)"},
        {longest, ""},
        {longest + "a", "it is longer than 8192 bytes"},
        {"http://example.com/" + longPath, "it is longer than 8192 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        const platform::WebAddress::Verdict v = platform::WebAddress::ForBrowser(c.text);
        EXPECT_EQ(v.ok, c.reason.empty());
        EXPECT_EQ(v.reason, c.reason);
        // The downloads' gate is no wider.
        if (!c.reason.empty()) EXPECT_FALSE(platform::WebAddress::ForDownload(c.text).ok);
    }
}
