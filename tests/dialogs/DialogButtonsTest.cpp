// What each dialog reports in fBtnName: every button by mouse, the Return and Escape keys, and
// hidden buttons that neither key nor press may reach.
#include <gtest/gtest.h>

#include "platform/scripted/TestHooks.h"
#include "tests/common/TestRoot.h"
#include "tests/dialogs/DialogKinds.h"

namespace {

using platform::TestHooks::Answer;

void Hide(platform::Window& w, const std::string& control) {
    auto* c = w.FindControl(control);
    ASSERT_NE(c, nullptr) << control;
    c->SetVisible(false);
}

// Captions a publisher may give: the stored Name never follows them.
void Recaption(platform::Window& w, const std::string& control, const std::string& caption) {
    auto* b = w.Find<platform::PushButton>(control);
    ASSERT_NE(b, nullptr) << control;
    b->SetCaption(caption);
}

TEST(DialogButtons, EachButtonStoresItsExactName) {
    struct Case {
        std::string dialog;
        std::string press;      // control name
        std::string caption;    // replaced caption, or empty to keep the design one
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"LicenseAgreementWindow", "OKBtn", "", "OKBtn"},
        {"LicenseAgreementWindow", "OKBtn", "OK", "OKBtn"},
        {"LicenseAgreementWindow", "OKBtn", "Akzeptieren", "OKBtn"},
        {"LicenseAgreementWindow", "QuitBtn", "", "QuitBtn"},
        {"LicenseAgreementWindow", "QuitBtn", "Beenden", "QuitBtn"},
        {"TPreActivationMessageHTMLDlg", "ContinueBtn", "", "ContinueBtn"},
        {"TPreActivationMessageHTMLDlg", "ContinueBtn", "I Agree", "ContinueBtn"},
        {"TPreActivationMessageHTMLDlg", "QuitBtn", "", "QuitBtn"},
        {"TPreActivationMessageHTMLDlg", "QuitBtn", "Stop", "QuitBtn"},
        {"YesNoDialog", "OKBtn", "", "OKBtn"},
        {"YesNoDialog", "OKBtn", "Replace", "OKBtn"},
        {"YesNoDialog", "CancelBtn", "", "CancelBtn"},
        {"YesNoDialog", "CancelBtn", "Keep", "CancelBtn"},
        // The pickers store fixed texts, not their buttons' names.
        {"TChoiceDlg", "ContinueBtn", "", "OKBtn"},
        {"TChoiceDlg", "QuitBtn", "", "Quit"},
        {"TOptionsDlg", "ContinueBtn", "", "OKBtn"},
        {"TOptionsDlg", "QuitBtn", "", "Quit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog + " " + c.press + " '" + c.caption + "'");
        const DialogKind& kind = Kind(c.dialog);
        auto w = kind.make();
        if (!c.caption.empty()) Recaption(*w, c.press, c.caption);
        platform::TestHooks::PushAnswer(platform::TestHooks::PressButton(c.press));
        w->ShowModal();
        EXPECT_EQ(kind.btnName(*w), c.expected);
        EXPECT_FALSE(w->Visible()) << "the handler hides the window";
        EXPECT_NE(w->FindControl(c.press), nullptr) << "hidden, not closed: the controls stay readable";
    }
}

// A key is sent while the window is up; when it pressed nothing, the window is still up and
// reports nothing, and the fallback button ends the show. Escape presses the cancel-like
// button: the cancel button, else Quit, else the accept button where it is the only way out.
TEST(DialogButtons, ReturnReachesTheVisibleDefaultAndEscapeTheCancelLikeButton) {
    struct Case {
        std::string dialog;
        std::vector<std::string> hidden;
        std::string key;          // "Return" or "Escape"
        std::string expected;     // fBtnName right after the key; empty: the key pressed nothing
        std::string fallback;     // pressed when the key did nothing
    };
    const std::vector<Case> cases = {
        {"LicenseAgreementWindow", {}, "Return", "OKBtn", ""},
        {"LicenseAgreementWindow", {}, "Escape", "QuitBtn", ""},
        {"LicenseAgreementWindow", {"QuitBtn"}, "Return", "OKBtn", ""},
        {"LicenseAgreementWindow", {"QuitBtn"}, "Escape", "OKBtn", ""},
        {"TPreActivationMessageHTMLDlg", {}, "Return", "ContinueBtn", ""},
        {"TPreActivationMessageHTMLDlg", {}, "Escape", "QuitBtn", ""},
        {"TPreActivationMessageHTMLDlg", {"QuitBtn"}, "Escape", "ContinueBtn", ""},
        {"TPreActivationMessageHTMLDlg", {"QuitBtn"}, "Return", "ContinueBtn", ""},
        {"TPreActivationMessageHTMLDlg", {"ContinueBtn"}, "Return", "", "QuitBtn"},
        {"YesNoDialog", {}, "Return", "OKBtn", ""},
        {"YesNoDialog", {}, "Escape", "CancelBtn", ""},
        {"YesNoDialog", {"OKBtn"}, "Return", "", "CancelBtn"},
        {"YesNoDialog", {"CancelBtn"}, "Escape", "", "OKBtn"},
        {"TChoiceDlg", {}, "Return", "OKBtn", ""},
        {"TChoiceDlg", {}, "Escape", "Quit", ""},
        {"TOptionsDlg", {}, "Return", "OKBtn", ""},
        {"TOptionsDlg", {}, "Escape", "Quit", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog + " " + c.key + " hidden:" + (c.hidden.empty() ? "-" : c.hidden[0]));
        const DialogKind& kind = Kind(c.dialog);
        auto w = kind.make();
        for (const auto& h : c.hidden) Hide(*w, h);

        std::string afterKey = "(not reached)";
        bool upAfterKey = false;
        platform::TestHooks::PushAnswer([&](platform::Window& shown) {
            bool pressed = c.key == "Return" ? shown.PressReturn() : shown.PressEscape();
            afterKey = kind.btnName(shown);
            upAfterKey = shown.Visible();
            EXPECT_EQ(pressed, !c.expected.empty());
            if (!pressed) platform::TestHooks::PressButton(c.fallback)(shown);
        });
        w->ShowModal();
        EXPECT_EQ(afterKey, c.expected);
        EXPECT_EQ(upAfterKey, c.expected.empty()) << "a key that pressed nothing leaves the window up";
        EXPECT_FALSE(w->Visible());
        if (c.expected.empty()) {
            // The fallback's own answer.
            std::string want = c.fallback;
            if (c.dialog == "TChoiceDlg" || c.dialog == "TOptionsDlg")
                want = c.fallback == "QuitBtn" ? "Quit" : "OKBtn";
            EXPECT_EQ(kind.btnName(*w), want);
        }
    }
}

// The test hooks' own Return/Escape answers, the way the installer's scripts answer windows.
TEST(DialogButtons, KeyAnswersThroughTheHooks) {
    struct Case {
        std::string dialog;
        Answer answer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"LicenseAgreementWindow", platform::TestHooks::PressReturn(), "OKBtn"},
        {"TPreActivationMessageHTMLDlg", platform::TestHooks::PressReturn(), "ContinueBtn"},
        {"TPreActivationMessageHTMLDlg", platform::TestHooks::PressEscape(), "QuitBtn"},
        {"YesNoDialog", platform::TestHooks::PressReturn(), "OKBtn"},
        {"TChoiceDlg", platform::TestHooks::PressReturn(), "OKBtn"},
        {"TOptionsDlg", platform::TestHooks::PressReturn(), "OKBtn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        const DialogKind& kind = Kind(c.dialog);
        auto w = kind.make();
        platform::TestHooks::PushAnswer(c.answer);
        w->ShowModal();
        EXPECT_EQ(kind.btnName(*w), c.expected);
    }
}

// The information and release-notes windows hide Quit: nothing can press it, and the window
// reports nothing until the accept button is pressed.
TEST(DialogButtons, HiddenButtonCannotBePressed) {
    struct Case {
        std::string dialog;
        std::string hidden;
    };
    const std::vector<Case> cases = {
        {"LicenseAgreementWindow", "QuitBtn"},
        {"TPreActivationMessageHTMLDlg", "QuitBtn"},
        {"YesNoDialog", "CancelBtn"},
        {"TChoiceDlg", "QuitBtn"},
        {"TOptionsDlg", "QuitBtn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        const DialogKind& kind = Kind(c.dialog);
        auto w = kind.make();
        Hide(*w, c.hidden);
        platform::TestHooks::PushAnswer(platform::TestHooks::PressButton(c.hidden));
        EXPECT_THROW(w->ShowModal(), platform::ModalUnanswered);
        EXPECT_EQ(kind.btnName(*w), "");
    }
}

}  // namespace
