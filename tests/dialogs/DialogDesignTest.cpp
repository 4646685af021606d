// Each dialog as designed: window size and title, every control's kind, place, size, design
// text and order of creation, and the accessor that reaches it.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/windows/Picture.h"
#include "platform/scripted/TestHooks.h"
#include "tests/common/TestRoot.h"
#include "tests/dialogs/DialogKinds.h"

namespace {

// One expected control. name and index together identify it: index is -1 for a control outside a
// member array and 0 to 9 for a picker member. kind is compared with the control's Kind() string,
// and accessor must return the very object found at this row's position in the window's control
// list.
struct ControlRow {
    std::string name;
    int index;
    std::string kind;
    int left, top, width, height;
    // Compared with DisplayText(), except on HTMLViewer rows, where ExpectDesign skips it.
    std::string text;
    std::function<platform::Control*(platform::Window&)> accessor;
};

// Expected design of one whole dialog. dialog is the name handed to Kind(), and an empty title
// means the window must show no title at all.
struct DesignCase {
    std::string dialog;
    std::string title;
    int width, height;
    std::vector<ControlRow> controls;   // in declaration order
};

// Wraps a getter typed on dialog D into one that takes the base Window. The dynamic_cast to a
// reference throws std::bad_cast when the window is not a D, so a row paired with the wrong dialog
// fails at once instead of yielding some other control.
template <class D, class F>
std::function<platform::Control*(platform::Window&)> Acc(F f) {
    return [f](platform::Window& w) -> platform::Control* { return f(dynamic_cast<D&>(w)); };
}

// Builds the ten rows of a picker's member array, each 32 points below the last: member 0 at top
// 14 and member 9 at 14 + 32 * 9 = 302, ending at 322, above the buttons at 343. radio picks which
// dialog type and getter the accessors use.
std::vector<ControlRow> PickerMembers(const std::string& name, const std::string& kind, bool radio) {
    std::vector<ControlRow> rows;
    for (int i = 0; i < 10; ++i) {
        // Each accessor captures its own i by value, so row i still reaches member i after the
        // loop has ended.
        std::function<platform::Control*(platform::Window&)> acc;
        if (radio)
            acc = Acc<TChoiceDlg>([i](TChoiceDlg& d) { return d.ChoiceRadio(i); });
        else
            acc = Acc<TOptionsDlg>([i](TOptionsDlg& d) { return d.OptionCheckBox(i); });
        rows.push_back({name, i, kind, 20, 14 + 32 * i, 300, 20, "Untitled", acc});
    }
    return rows;
}

// Row order inside each case must be the order in which the window lists its controls, because
// ExpectDesign pairs them by position.
std::vector<DesignCase> Cases() {
    std::vector<DesignCase> cases;
    cases.push_back({"LicenseAgreementWindow", "License Agreement", 690, 410,
                     {{"AgreementEdit", -1, "TextArea", 20, 14, 650, 344, "",
                       Acc<LicenseAgreementWindow>([](auto& d) { return d.AgreementEdit(); })},
                      {"QuitBtn", -1, "PushButton", 498, 370, 80, 20, "Quit",
                       Acc<LicenseAgreementWindow>([](auto& d) { return d.QuitBtn(); })},
                      {"OKBtn", -1, "PushButton", 590, 370, 80, 20, "I Agree",
                       Acc<LicenseAgreementWindow>([](auto& d) { return d.OKBtn(); })}}});
    cases.push_back({"TPreActivationMessageHTMLDlg", "", 762, 511,
                     {{"MyHTMLViewer", -1, "HTMLViewer", 0, 0, 762, 460, "",
                       Acc<TPreActivationMessageHTMLDlg>([](auto& d) { return d.MyHTMLViewer(); })},
                      {"ContinueBtn", -1, "PushButton", 642, 472, 100, 22, "Continue",
                       Acc<TPreActivationMessageHTMLDlg>([](auto& d) { return d.ContinueBtn(); })},
                      {"QuitBtn", -1, "PushButton", 530, 472, 100, 22, "Quit",
                       Acc<TPreActivationMessageHTMLDlg>([](auto& d) { return d.QuitBtn(); })}}});
    cases.push_back({"YesNoDialog", "Confirmation", 452, 155,
                     {{"OKBtn", -1, "PushButton", 352, 115, 80, 20, "OK",
                       Acc<YesNoDialog>([](auto& d) { return d.OKBtn(); })},
                      {"CancelBtn", -1, "PushButton", 260, 115, 80, 20, "Cancel",
                       Acc<YesNoDialog>([](auto& d) { return d.CancelBtn(); })},
                      {"ConfirmLabel1", -1, "Label", 20, 14, 412, 20, "Destination folder already exists.",
                       Acc<YesNoDialog>([](auto& d) { return d.ConfirmLabel1(); })},
                      {"ConfirmLabel2", -1, "Label", 20, 37, 412, 20, "Delete folder to continue?",
                       Acc<YesNoDialog>([](auto& d) { return d.ConfirmLabel2(); })},
                      {"ConfirmLabel3", -1, "Label", 20, 61, 412, 42, "Target Folder Path",
                       Acc<YesNoDialog>([](auto& d) { return d.ConfirmLabel3(); })}}});

    // The choice picker lists its members first, so its ten radio rows come before the two
    // buttons, at positions 0 to 9.
    DesignCase choice{"TChoiceDlg", "Pick One Choice", 340, 383, PickerMembers("ChoiceRadio", "RadioButton", true)};
    choice.controls.push_back({"QuitBtn", -1, "PushButton", 148, 343, 80, 20, "Quit",
                               Acc<TChoiceDlg>([](auto& d) { return d.QuitBtn(); })});
    choice.controls.push_back({"ContinueBtn", -1, "PushButton", 240, 343, 80, 20, "Continue",
                               Acc<TChoiceDlg>([](auto& d) { return d.ContinueBtn(); })});
    cases.push_back(choice);

    // The option picker declares its buttons ahead of its members.
    DesignCase options{"TOptionsDlg", "Select Options", 340, 383,
                       {{"QuitBtn", -1, "PushButton", 148, 343, 80, 20, "Quit",
                         Acc<TOptionsDlg>([](auto& d) { return d.QuitBtn(); })},
                        {"ContinueBtn", -1, "PushButton", 240, 343, 80, 20, "Continue",
                         Acc<TOptionsDlg>([](auto& d) { return d.ContinueBtn(); })}}};
    // Appended after the buttons, so in the options list the members take positions 2 to 11.
    for (auto& row : PickerMembers("OptionCheckBox", "CheckBox", false)) options.controls.push_back(row);
    cases.push_back(options);
    return cases;
}

// Compares a window with its expected design position by position. It is called both before and
// during the show, so the design must hold either way.
void ExpectDesign(platform::Window& w, const DesignCase& c) {
    EXPECT_EQ(w.Title(), c.title);
    EXPECT_EQ(w.Width(), c.width);
    EXPECT_EQ(w.Height(), c.height);
    // ASSERT leaves this helper on a count mismatch before the loop can index past the end of the
    // window's control list.
    ASSERT_EQ(w.Controls().size(), c.controls.size());
    for (size_t i = 0; i < c.controls.size(); ++i) {
        const ControlRow& row = c.controls[i];
        // Labels failures with the row, e.g. "ChoiceRadio(3)" or "QuitBtn(-1)".
        SCOPED_TRACE(row.name + "(" + std::to_string(row.index) + ")");
        platform::Control* ctl = w.Controls()[i].get();
        EXPECT_EQ(ctl->Name(), row.name) << "declaration order";
        EXPECT_EQ(ctl->Index(), row.index);
        EXPECT_EQ(std::string(ctl->Kind()), row.kind);
        EXPECT_EQ(ctl->Left(), row.left);
        EXPECT_EQ(ctl->Top(), row.top);
        EXPECT_EQ(ctl->Width(), row.width);
        EXPECT_EQ(ctl->Height(), row.height);
        EXPECT_TRUE(ctl->Visible());
        EXPECT_TRUE(ctl->Enabled());
        if (row.kind != "HTMLViewer") EXPECT_EQ(ctl->DisplayText(), row.text);
        // Pointer identity: the dialog's getter must return the same object that sits at position
        // i.
        EXPECT_EQ(row.accessor(w), ctl) << "accessor reaches the control";
    }
}

// Each dialog is checked twice: right after construction while hidden, then from inside ShowModal
// while it is on screen.
TEST(DialogDesign, EveryDialogAsDesignedBeforeAndDuringItsShow) {
    for (const DesignCase& c : Cases()) {
        SCOPED_TRACE(c.dialog);
        const DialogKind& kind = Kind(c.dialog);
        auto w = kind.make();
        ExpectDesign(*w, c);
        // No button has been recorded before any show, so fBtnName starts out empty.
        EXPECT_EQ(kind.btnName(*w), "");
        EXPECT_FALSE(w->Visible());
        EXPECT_EQ(w->Design().frame, platform::FrameKind::MovableModal);

        // On screen the same; the window disappears again when the accept button is pressed.
        bool inspected = false;
        // The answer is queued before ShowModal. Its callback runs while the window is up, and
        // then Return closes the window. The pointer comparison shows the callback got this very
        // window.
        platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
            [&](platform::Window& shown) {
                inspected = true;
                EXPECT_EQ(&shown, w.get());
                EXPECT_TRUE(shown.Visible());
                ExpectDesign(shown, c);
            },
            platform::TestHooks::PressReturn()));
        w->ShowModal();
        EXPECT_TRUE(inspected);
        EXPECT_FALSE(w->Visible());
        // A Pending() count of 0 shows the queued answer was used up, so none carries over into
        // the next dialog's show.
        EXPECT_EQ(platform::TestHooks::Pending(), 0);
    }
}

// For each dialog, checks the design's resize flag and limits, then asks for a size and reads the
// size taken. For example, a 300x200 request on the license window, whose minimum is 690x410,
// gives 690x410, while 900x700 lies between the limits and is taken as asked.
TEST(DialogDesign, SizeLimits) {
    struct Case {
        std::string dialog;
        bool resizable;
        int minW, minH;
        int askW, askH;       // a size a caller or the user asks for
        int gotW, gotH;       // the size the window takes
    };
    // The dialogs that are not resizable still take the asked size: the pickers go from 383 down
    // to 120 high. The flag does not stop SetHeight.
    const std::vector<Case> cases = {
        // The notes window grows but never shrinks below its design size.
        {"LicenseAgreementWindow", true, 690, 410, 300, 200, 690, 410},
        {"LicenseAgreementWindow", true, 690, 410, 900, 700, 900, 700},
        {"TPreActivationMessageHTMLDlg", true, 64, 64, 10, 10, 64, 64},
        {"TPreActivationMessageHTMLDlg", true, 64, 64, 1200, 900, 1200, 900},
        {"YesNoDialog", false, 64, 64, 452, 155, 452, 155},
        // The pickers are shortened by the installation when the list is short.
        {"TChoiceDlg", false, 64, 64, 340, 120, 340, 120},
        {"TOptionsDlg", false, 64, 64, 340, 120, 340, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog + " " + std::to_string(c.askW) + "x" + std::to_string(c.askH));
        auto w = Kind(c.dialog).make();
        EXPECT_EQ(w->Design().resizable, c.resizable);
        EXPECT_EQ(w->Design().minWidth, c.minW);
        EXPECT_EQ(w->Design().minHeight, c.minH);
        EXPECT_EQ(w->Design().maxWidth, 32000);
        EXPECT_EQ(w->Design().maxHeight, 32000);
        w->SetWidth(c.askW);
        w->SetHeight(c.askH);
        EXPECT_EQ(w->Width(), c.gotW);
        EXPECT_EQ(w->Height(), c.gotH);
    }
}

// A picture of each dialog, filled as the installer fills it, for the eye and for review.
TEST(DialogDesign, Screenshots) {
    const std::string folder = testkit::ScreenshotFolder();
    for (const std::string& name : AllDialogNames()) {
        SCOPED_TRACE(name);
        auto w = Kind(name).make();
        // Only YesNoDialog keeps its design title. Every other dialog gets a title that names it.
        w->SetTitle(name == "YesNoDialog" ? "Confirmation" : "Screenshot of " + name);
        if (auto* d = dynamic_cast<LicenseAgreementWindow*>(w.get()))
            d->AgreementEdit()->SetText("Licence terms.\n\nYou may install this product on one machine.");
        if (auto* d = dynamic_cast<TPreActivationMessageHTMLDlg*>(w.get()))
            d->LoadPage("<HTML><body><h1>Read me</h1><p>Notes <b>in HTML</b>.</p></body></HTML>");
        if (auto* d = dynamic_cast<YesNoDialog*>(w.get()))
            d->ConfirmLabel3()->SetText("/Applications/Example Product/");
        if (auto* d = dynamic_cast<TChoiceDlg*>(w.get())) {
            d->ChoiceRadio(0)->SetCaption("Full");
            d->ChoiceRadio(0)->SetValue(true);
        }
        if (auto* d = dynamic_cast<TOptionsDlg*>(w.get())) d->OptionCheckBox(1)->SetCaption("Extras");

        const std::string png = folder + "/" + name + ".png";
        // Removing an earlier picture first means a stale file cannot pass the LoadPng check below
        // when Screenshot failed to write.
        std::filesystem::remove(png);
        bool saved = false;
        // The picture is taken inside the show, while the window is on screen, and then Return
        // closes the window.
        platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
            [&](platform::Window& shown) { saved = platform::TestHooks::Screenshot(shown, png); },
            platform::TestHooks::PressReturn()));
        w->ShowModal();
        // ASSERT ends the test at the first dialog whose picture could not be saved or read.
        ASSERT_TRUE(saved);
        auto pic = platform::Picture::LoadPng(png);
        ASSERT_TRUE(pic);
        // The picture may take in more than the window's content area, so it is only required to
        // be at least the window's size.
        EXPECT_GE(pic->Width(), w->Width());
        EXPECT_GE(pic->Height(), w->Height());
    }
}

}  // namespace
