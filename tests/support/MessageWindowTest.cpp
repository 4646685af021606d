// The message window, its sizing, and the one-button and Yes/No dialogs on real windows.
#include <gtest/gtest.h>

#include "platform/scripted/TestHooks.h"
#include "support/GlobalsLu.h"
#include "support/MessageModal.h"
#include "support/ViewConst.h"
#include "tests/support/SupportTestUtil.h"

using platform::TestHooks::PushAnswer;
using supporttest::Record;
using supporttest::Seen;

namespace {

// Eight numbers that together pin down a message window's layout. The defaulted == compares all
// eight, so one EXPECT_EQ checks a whole layout at once.
struct Geometry {
    int w, h, labelW, labelH, top, l1, l2, l3;
    bool operator==(const Geometry&) const = default;
};

// Reads the values in field order. The top is read from Btn2 only.
Geometry GeometryOf(MessageModal& m) {
    return {m.Width(), m.Height(), m.MessageText()->Width(), m.MessageText()->Height(),
            m.Btn2()->Top(), m.Btn1()->Left(), m.Btn2()->Left(), m.Btn3()->Left()};
}

// Lets gtest print a mismatched layout readably, for example "572x243 label 532x177 top 203 lefts
// 288,380,472".
std::ostream& operator<<(std::ostream& os, const Geometry& g) {
    return os << g.w << "x" << g.h << " label " << g.labelW << "x" << g.labelH << " top " << g.top
              << " lefts " << g.l1 << "," << g.l2 << "," << g.l3;
}

// Joins n copies of s; n of zero or less gives an empty string. "é" is two bytes in UTF-8, so
// Repeat("é", 39) is 78 bytes but 39 characters.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The designed layout. MessageModalEndSize always restores it, and texts of 200 to 400 characters
// are expected to keep it.
const Geometry kDesign{572, 243, 532, 177, 203, 288, 380, 472};

TEST(MessageWindow, NewWindowHasItsDesign) {
    MessageModal m;
    EXPECT_EQ(m.Title(), "Error Message");
    EXPECT_EQ(GeometryOf(m), kDesign);
    EXPECT_EQ(m.MessageText()->Left(), 20);
    EXPECT_EQ(m.MessageText()->Top(), 14);
    EXPECT_EQ(m.MessageText()->Text(), "Label:");
    EXPECT_EQ(m.Btn1()->Caption(), "Btn1");
    EXPECT_EQ(m.Btn2()->Caption(), "Btn2");
    EXPECT_EQ(m.Btn3()->Caption(), "Btn3");
    EXPECT_EQ(m.fBtnName, "");
    EXPECT_FALSE(m.fIsInfoDialog);
    EXPECT_EQ(MessageModal::SharedInstance(), MessageModal::SharedInstance());
}

// Every band keeps the same relations: label width is w-40, label height is h-66, the top is h-40,
// Btn3 is at w-100, and each button sits 92 to the left of the next. For 322x93 that gives 282,
// 27, 53 and lefts 38, 130, 222.
TEST(MessageWindow, SizingBandsAndTheirReversal) {
    GlobalsLu::LumenoInit();
    const std::string e39 = std::string(19, 'a') + "\n" + std::string(19, 'b');
    struct Case { std::string name; std::string text; Geometry want; };
    // Up to 39 characters is band 1 and 40 to 199 is band 2. 200 to 400 is the design size, then
    // each further 200 adds 100 to the height. The accented case expects characters, not bytes, to
    // be counted, and a line break lifts 39 characters into band 2.
    const std::vector<Case> cases = {
        {"empty", "", {322, 93, 282, 27, 53, 38, 130, 222}},
        {"39", std::string(39, 'x'), {322, 93, 282, 27, 53, 38, 130, 222}},
        {"39-accented", Repeat("é", 39), {322, 93, 282, 27, 53, 38, 130, 222}},
        {"39-break", e39, {512, 193, 472, 127, 153, 228, 320, 412}},
        {"40", std::string(40, 'x'), {512, 193, 472, 127, 153, 228, 320, 412}},
        {"199", std::string(199, 'x'), {512, 193, 472, 127, 153, 228, 320, 412}},
        {"200", std::string(200, 'x'), kDesign},
        {"400", std::string(400, 'x'), kDesign},
        {"401", std::string(401, 'x'), {572, 343, 532, 277, 303, 288, 380, 472}},
        {"600", std::string(600, 'x'), {572, 343, 532, 277, 303, 288, 380, 472}},
        {"601", std::string(601, 'x'), {572, 443, 532, 377, 403, 288, 380, 472}},
    };
    for (const auto& c : cases) {
        MessageModal m;
        ViewConst::MessageModalStartSize(&m, c.text);
        EXPECT_EQ(GeometryOf(m), c.want) << c.name;
        supporttest::Shoot(m, "sizing-" + c.name);
        // Whatever band StartSize chose, the closing resize must return to kDesign.
        ViewConst::MessageModalEndSize(&m, c.text);
        EXPECT_EQ(GeometryOf(m), kDesign) << c.name << " after the closing resize";
    }
}

// A 300-character text keeps the design width, so the expected lefts are drawn from the slots 288,
// 380 and 472. Visible buttons move right to fill the slots of hidden ones. With Btn2 hidden, Btn1
// takes 380 and Btn3 keeps 472.
TEST(MessageWindow, HiddenButtonsCloseUpToTheRight) {
    struct Case { bool b1, b2, b3; int l1, l2, l3; };
    const std::vector<Case> cases = {
        {true, true, false, 380, 472, 472},
        {true, false, true, 380, 380, 472},
        {true, false, false, 472, 472, 472},
        {false, true, true, 288, 380, 472},
    };
    for (const auto& c : cases) {
        MessageModal m;
        m.Btn1()->SetVisible(c.b1);
        m.Btn2()->SetVisible(c.b2);
        m.Btn3()->SetVisible(c.b3);
        const std::string text(300, 'x');
        ViewConst::MessageModalStartSize(&m, text);
        EXPECT_EQ(m.Btn1()->Left(), c.l1);
        EXPECT_EQ(m.Btn2()->Left(), c.l2);
        EXPECT_EQ(m.Btn3()->Left(), c.l3);
        ViewConst::MessageModalEndSize(&m, text);
        EXPECT_EQ(GeometryOf(m), kDesign);
    }
    // The Yes/No set-up in band 1: all three move together.
    MessageModal m;
    m.Btn1()->SetVisible(false);
    ViewConst::MessageModalStartSize(&m, "short");
    EXPECT_EQ(m.Btn2()->Left(), 130);
    EXPECT_EQ(m.Btn3()->Left(), 222);
    // Both entry points must reject a null window by throwing rather than dereferencing it.
    EXPECT_THROW(ViewConst::MessageModalStartSize(nullptr, ""), ViewConst::NilObjectException);
    EXPECT_THROW(ViewConst::DoShowModal(nullptr), ViewConst::NilObjectException);
}

TEST(MessageDialogs, OneButtonMessagesShareOneWindow) {
    GlobalsLu::LumenoInit();
    GlobalsLu::gConflictType = 0;
    GlobalsLu::PoseConflictDialog();   // strict hooks: showing anything would throw

    Seen first, second, unknown;
    // Code 39 has a fixed text shown at the design width. Posing the dialog leaves gConflictType
    // unchanged.
    GlobalsLu::gConflictType = 39;
    PushAnswer(Record(&first, "conflict-39", "OK"));
    GlobalsLu::PoseConflictDialog();
    EXPECT_EQ(first.title, "Error Message");
    EXPECT_EQ(first.text, "INSUFFICIENT RAM.\n\nUnable to process picture due to RAM shortage.");
    EXPECT_EQ(first.visibleButtons, "OK");
    EXPECT_EQ(first.width, 572);
    EXPECT_EQ(GlobalsLu::gConflictType, 39);

    // Code 999 shows gErrorString verbatim. The shared window then records the pressed button's
    // caption in fBtnName.
    GlobalsLu::gConflictType = 999;
    GlobalsLu::gErrorString = "second text";
    PushAnswer(Record(&second, "", "OK"));
    GlobalsLu::PoseConflictDialog();
    EXPECT_EQ(second.text, "second text");
    EXPECT_EQ(second.visibleButtons, "OK");
    EXPECT_EQ(MessageModal::SharedInstance()->fBtnName, "OK");

    // Codes with no table entry show "UNKNOWN ERROR. ", trailing space included.
    for (std::int64_t code : {13, 40}) {
        GlobalsLu::gConflictType = code;
        PushAnswer(Record(&unknown, "", "OK"));
        GlobalsLu::PoseConflictDialog();
        EXPECT_EQ(unknown.text, "UNKNOWN ERROR. ") << code;
    }

    // Return presses OK; an information message leaves its title on the shared window.
    Seen info, after;
    PushAnswer(platform::TestHooks::Inspect([&](platform::Window& w) { info.title = w.Title();
        supporttest::Shoot(w, "info-message"); }, platform::TestHooks::PressReturn()));
    // The info dialog titles the shared window, sets fIsInfoDialog and resets gConflictType to 0.
    // The next conflict dialog keeps that title but clears the flag.
    GlobalsLu::LuPoseInfoDialog("All done.");
    EXPECT_EQ(info.title, "Information Message");
    EXPECT_TRUE(MessageModal::SharedInstance()->fIsInfoDialog);
    EXPECT_EQ(GlobalsLu::gConflictType, 0);
    GlobalsLu::gConflictType = 36;
    PushAnswer(Record(&after, "", "OK"));
    GlobalsLu::PoseConflictDialog();
    EXPECT_EQ(after.title, "Information Message");
    EXPECT_FALSE(MessageModal::SharedInstance()->fIsInfoDialog);
    // Escape (and a close request) leaves a one-button message as its only button does, though
    // OK is no cancel button.
    GlobalsLu::gConflictType = 36;
    PushAnswer(platform::TestHooks::PressEscape());
    // Cleared first, so the check below proves that Escape itself wrote "OK".
    MessageModal::SharedInstance()->fBtnName.clear();
    GlobalsLu::PoseConflictDialog();
    EXPECT_EQ(MessageModal::SharedInstance()->fBtnName, "OK");
    // Every queued answer was consumed, so no dialog was expected and then skipped.
    EXPECT_EQ(platform::TestHooks::Pending(), 0);
}

// Each question must open a "Confirmation" window in band 1 (322x93) with Btn1 hidden. Return
// answers Yes and Escape answers No. Afterwards gConflictType is 0 and gErrorString holds the
// question.
TEST(MessageDialogs, QuestionsAnswerYesOrNo) {
    GlobalsLu::LumenoInit();
    struct Case { std::string question; platform::TestHooks::Answer press; bool want; };
    const std::vector<Case> cases = {
        {"Insert disc 2?", platform::TestHooks::PressButton("Yes"), true},
        {"Insert disc 2?", platform::TestHooks::PressButton("No"), false},
        {"Insert disc 3?", platform::TestHooks::PressReturn(), true},
        {"Insert disc 3?", platform::TestHooks::PressEscape(), false},
    };
    // Numbers the screenshots so that each case's file name is distinct.
    int n = 0;
    for (const auto& c : cases) {
        Seen seen;
        GlobalsLu::gConflictType = 5;
        PushAnswer(platform::TestHooks::Inspect(
            [&](platform::Window& w) {
                // A reference dynamic_cast throws std::bad_cast if the shown window is not a
                // MessageModal, which fails the case.
                auto& m = dynamic_cast<MessageModal&>(w);
                seen.title = m.Title();
                seen.width = m.Width();
                seen.height = m.Height();
                EXPECT_EQ(m.Btn2()->Left(), 130);
                EXPECT_EQ(m.Btn3()->Left(), 222);
                EXPECT_EQ(m.Btn2()->Top(), 53);
                EXPECT_FALSE(m.Btn1()->Visible());
                supporttest::Shoot(w, "question-" + std::to_string(++n));
            },
            c.press));
        EXPECT_EQ(GlobalsLu::YesNoDlg(c.question), c.want);
        EXPECT_EQ(seen.title, "Confirmation");
        EXPECT_EQ(seen.width, 322);
        EXPECT_EQ(seen.height, 93);
        EXPECT_EQ(GlobalsLu::gConflictType, 0);
        EXPECT_EQ(GlobalsLu::gErrorString, c.question);
    }

    // A long question shows on the design size; an empty one as the unknown error; the text
    // goes through Mac Roman, so a character it lacks shows as "?".
    Seen big, empty, roman;
    PushAnswer(Record(&big, "question-long", "No"));
    // 300 characters fall in the 200 to 400 band, so the question shows at the design size
    // 572x243.
    EXPECT_FALSE(GlobalsLu::YesNoDlg(std::string(300, 'q')));
    EXPECT_EQ(big.width, 572);
    EXPECT_EQ(big.height, 243);
    PushAnswer(Record(&empty, "", "Yes"));
    EXPECT_TRUE(GlobalsLu::YesNoDlg(""));
    EXPECT_EQ(empty.text, "UNKNOWN ERROR. ");
    PushAnswer(Record(&roman, "", "Yes"));
    EXPECT_TRUE(GlobalsLu::YesNoDlg("Café \xC4\x81?"));   // U+0101 is not in Mac Roman
    // The unmappable character becomes the first "?", and the second is the question's own.
    EXPECT_EQ(roman.text, "Café ??");
    Seen table;
    PushAnswer(Record(&table, "", "No"));
    // The code-based variant shares the same text table, so code 40 falls back to the unknown
    // error as well.
    EXPECT_FALSE(ViewConst::YesNoDialog(40));
    EXPECT_EQ(table.text, "UNKNOWN ERROR. ");
}

}  // namespace
