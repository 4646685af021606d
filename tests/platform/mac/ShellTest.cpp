#include <gtest/gtest.h>

#include <filesystem>

#include "platform/mac/MacPaths.h"
#include "platform/mac/Shell.h"
#include "platform/app/Ticks.h"
#include "tests/common/TestRoot.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(Shell, ExitStatusAndOutput) {
    struct Case {
        std::string command;
        int status;
        std::string output;
    };
    // Output from both streams arrives in the order it was written. "kill -9 $$" kills the shell
    // itself, so the status is 128 + 9 = 137. "$0" shows that commands run under /bin/sh.
    std::vector<Case> cases = {
        {"echo out; echo err >&2", 0, "out\nerr\n"},
        {"exit 3", 3, ""},
        {"kill -9 $$", 128 + 9, ""},
        {"no-such-command-here 2>/dev/null", 127, ""},
        {"printf %s \"$0\"", 0, "/bin/sh"},
    };
    for (const auto& c : cases) {
        auto r = Shell::Run(c.command);
        EXPECT_EQ(r.exitStatus, c.status) << c.command;
        EXPECT_EQ(r.output, c.output) << c.command;
    }
}

TEST(Shell, QuoteKeepsEveryWordWhole) {
    std::vector<std::string> words = {"", "a b", "it's", "$(echo no)", "`echo no`", "a\nb",
                                      "\\", "'", "''", "*", "~", "-n"};
    for (const auto& w : words) {
        // Each quoted word must reach printf as one argument, with no expansion, substitution,
        // globbing or tilde; "-n" is safe here because it comes after the format.
        auto r = Shell::Run("printf '%s|' " + Shell::Quote(w));
        EXPECT_EQ(r.output, w + "|") << w;
    }
}

TEST(Shell, StandInsComeFirstAndTheRootIsPassedOn) {
    EXPECT_EQ(Shell::SearchPath().rfind(Shell::StandInFolder() + ":", 0), 0u);
    for (const char* tool : {"ditto", "drutil", "xattr"}) {
        auto r = Shell::Run(std::string("command -v ") + tool);
        EXPECT_EQ(r.output, Shell::StandInFolder() + "/" + tool + "\n") << tool;
    }
    EXPECT_EQ(Shell::Run("printf %s \"$VARNO_MAC_ROOT\"").output, MacPaths::Root());
    // The commands the installer sends as on a Mac.
    EXPECT_EQ(Shell::Run("/usr/bin/drutil tray eject -drive internal").exitStatus, 0);
    EXPECT_EQ(Shell::Run("xattr -r -d com.apple.quarantine /Applications/X.app").exitStatus, 0);
    testkit::WriteFile("/Applications/f", "x", 0600);
    // The host path is quoted, so it reaches chmod as one word.
    EXPECT_EQ(Shell::Run("chmod ugo+rwx " + Shell::Quote(testkit::Host("/Applications/f"))).exitStatus, 0);
    EXPECT_EQ(fs::status(testkit::Host("/Applications/f")).permissions() & fs::perms::all, fs::perms::all);
    // ditto accepts nothing but expansion.
    auto bad = Shell::Run("ditto -c a b");
    // Asking ditto to create an archive with -c is refused with status 1 and a message.
    EXPECT_EQ(bad.exitStatus, 1);
    EXPECT_FALSE(bad.output.empty());
}

TEST(Shell, RunArgsFeedsInputWithoutAShell) {
    // The 3 MiB input is more than a pipe holds; the call must still finish, and wc must count
    // every byte.
    std::string big(3 * 1024 * 1024, 'x');  // larger than a pipe holds
    auto r = Shell::RunArgs({"wc", "-c"}, big);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(std::stoul(r.output), big.size());
    auto e = Shell::RunArgs({"printf", "%s", "$(echo no)"});
    // With no shell in between, "$(echo no)" arrives literally.
    EXPECT_EQ(e.output, "$(echo no)");
    EXPECT_EQ(Shell::RunArgs({"no-such-program-anywhere"}).exitStatus, 127);
    // A missing program gives 127, as from the shell; an empty argument list gives -1.
    EXPECT_EQ(Shell::RunArgs({}).exitStatus, -1);
}

TEST(Ticks, CountUpAndRandomStaysInRange) {
    std::int64_t a = Ticks();
    SleepUntilTick(a + 2);
    std::int64_t b = Ticks();
    EXPECT_GE(b, a + 2);
    // A target already passed makes SleepUntilTick return at once.
    SleepUntilTick(b - 100);  // already passed: returns at once
    EXPECT_GE(Ticks(), b);

    Random r;
    std::vector<int> seen(10, 0);
    // With 2000 draws over ten values (about 200 each on average), every value is expected at
    // least once.
    for (int i = 0; i < 2000; ++i) {
        auto v = r.InRange(1000, 1009);
        ASSERT_GE(v, 1000);
        ASSERT_LE(v, 1009);
        ++seen[static_cast<std::size_t>(v - 1000)];
    }
    for (int s : seen) EXPECT_GT(s, 0);
    EXPECT_EQ(r.InRange(5, 5), 5);
    // When low is above high, InRange returns low: InRange(7, 3) gives 7.
    EXPECT_EQ(r.InRange(7, 3), 7);
    // The full int64 range is only run, to see that the call completes; its value is not checked.
    auto full = r.InRange(INT64_MIN, INT64_MAX);
    (void)full;
    auto neg = r.InRange(-3, -1);
    EXPECT_GE(neg, -3);
    EXPECT_LE(neg, -1);
}
