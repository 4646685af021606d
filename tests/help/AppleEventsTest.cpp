// The Linux stand-ins for Apple events (a line a delivered event) and for the keyboard state.
#include <gtest/gtest.h>

#include "platform/launch/AppleEvents.h"
#include "platform/app/Keyboard.h"
#include "tests/help/HelpFixture.h"

using namespace helptest;
using platform::AppleEvent;

// A parameter set again takes the new value in its first place, so "----" stays ahead of "kwd2".
// The timeout comes before the parameters, and tab, newline, backslash and carriage return are
// escaped so each event stays one line. An event with neither is just its three fields.
TEST_F(HelpTest, AppleEventsAreLinesThatCannotBeForged) {
    AppleEvent event("Help", "TPID", "tmvw");
    event.SetStringParam("----", "first");
    event.SetStringParam("kwd2", "a\tb\nc\\d\re");
    event.SetStringParam("----", "replaced");
    event.SetTimeout(10);
    EXPECT_TRUE(event.Send());
    AppleEvent plain("Help", "CMDS", "tmvw");
    EXPECT_TRUE(plain.Send());
    EXPECT_EQ(Lines(events_), (std::vector<std::string>{
                                  "tmvw\tHelp\tTPID\ttimeout=10\t----=replaced\tkwd2=a\\tb\\nc\\\\d\\re",
                                  "tmvw\tHelp\tCMDS"}));
}

TEST_F(HelpTest, AppleEventsThatCannotBeDeliveredReportFailure) {
    struct Case {
        std::string cls, id, target, keyword;
    };
    // Each case breaks one rule: a three-letter class, a five-letter id, an empty target or a
    // three-letter keyword.
    const std::vector<Case> bad = {
        {"Hel", "TPID", "tmvw", "----"},
        {"Help", "TPIDX", "tmvw", "----"},
        {"Help", "TPID", "", "----"},
        {"Help", "TPID", "tmvw", "---"},
    };
    for (const auto& c : bad) {
        AppleEvent event(c.cls, c.id, c.target);
        event.SetStringParam(c.keyword, "x");
        EXPECT_FALSE(event.Send()) << c.cls << c.id << c.target << c.keyword;
    }
    // No refused event may leave a line behind.
    EXPECT_TRUE(Lines(events_).empty());

    // Send also fails when the events variable is unset or names a file whose folder does not
    // exist.
    unsetenv("VARNO_APPLE_EVENTS");
    EXPECT_FALSE(AppleEvent("Help", "CMDS", "tmvw").Send());
    setenv("VARNO_APPLE_EVENTS", (testkit::ScratchHost() + "/no/such/folder/events").c_str(), 1);
    EXPECT_FALSE(AppleEvent("Help", "CMDS", "tmvw").Send());
}

TEST_F(HelpTest, KeyboardAnswersHeldKeysOnly) {
    using namespace platform::Keyboard;
    // After the fixture releases all keys, F1 and the other codes all answer as up.
    for (int code : {kF1, 0, 36, 53})
        EXPECT_FALSE(AsyncKeyDown(code)) << code;
    SetKeyDownForTests(kF1, true);
    EXPECT_TRUE(AsyncKeyDown(kF1));
    // Holding F1 marks only F1, not the neighbouring code.
    EXPECT_FALSE(AsyncKeyDown(kF1 + 1));
    SetKeyDownForTests(kF1, false);
    EXPECT_FALSE(AsyncKeyDown(kF1));
}
