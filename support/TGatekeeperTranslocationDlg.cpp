/*
 * Builds the quarantine prompt: an explanation, a path field, a masked password field, and Cancel
 * and OK buttons. Both buttons only record their own name in fBtnName and hide the window.
 * Removing the attribute is a separate call, RemoveQuarantine, which reads both fields as they are
 * when it is called and then clears the password field.
 */
#include "support/TGatekeeperTranslocationDlg.h"

#include "platform/mac/Shell.h"
#include "support/ViewConst.h"

using platform::Label;
using platform::PushButton;
using platform::TextField;

namespace {
// Paragraphs are separated by carriage returns, which the label keeps as they were set.
const char* const kExplanation =
    "Gatekeeper is blocking this application due to the process in which it was downloaded to "
    "your computer, because it was launched from within the Downloads folder or because of a "
    "GateKeeper OS bug.  \r\r"
    "To correct the issue, first click Cancel and move this app to the Applications folder.  If "
    "this dialog is presented again, carefully enter the exact path to the Application including "
    "the suffix .app and your Admin account password below, then click OK.";

// This works like MessageModal's helper but accepts any window: a missing window or control throws
// instead of giving nullptr.
template <class C>
C* Need(const platform::Window* w, const char* name) {
    if (!w) throw ViewConst::NilObjectException(std::string("no window for control ") + name);
    C* c = w->Find<C>(name);
    if (!c) throw ViewConst::NilObjectException(std::string("no control ") + name);
    return c;
}
}  // namespace

TGatekeeperTranslocationDlg::TGatekeeperTranslocationDlg() {
    Layout();
    CreateControls();
}

void TGatekeeperTranslocationDlg::Layout() {
    platform::WindowDesign d;
    d.title = "Gatekeeper Translocation Issue";
    d.width = 600;
    d.height = 237;
    ApplyDesign(d);
}

void TGatekeeperTranslocationDlg::CreateControls() {
    auto* l1 = AddControl<Label>("Label1", 20, 19, 560, 127);
    l1->SetText(kExplanation);
    l1->SetMultiline(true);
    l1->SetSelectable(false);

    // The labels end at 120, and the fields start at 139. Each field is 22 pixels tall and starts
    // one pixel above its 20-pixel label, so the two line up on the same centre.
    auto* l2 = AddControl<Label>("Label2", 20, 164, 100, 20);
    l2->SetText("Application Path:");
    l2->SetMultiline(false);
    l2->SetSelectable(false);

    auto* l3 = AddControl<Label>("Label3", 20, 196, 100, 20);
    l3->SetText("Admin Password:");
    l3->SetMultiline(false);
    l3->SetSelectable(false);

    auto* path = AddControl<TextField>("AppPathEdit", 139, 163, 441, 22);
    path->SetCueText("/Applications/AppFolder/AppName.app");

    // The password never shows on screen.
    auto* password = AddControl<TextField>("AdminPasswordEdit", 139, 195, 147, 22);
    password->SetMasked(true);

    // Cancel spans 408 to 488 and OK spans 500 to 580, a 12-pixel gap. OK's right edge at 580
    // matches Label1's (20 + 560), 20 pixels in from the 600-pixel width.
    auto* cancel = AddControl<PushButton>("CancelBtn", 408, 196, 80, 20);
    cancel->SetCaption("Cancel");
    cancel->SetCancel(true);
    cancel->SetDefault(false);
    cancel->OnAction([this](PushButton* b) { CancelBtn_Action(b); });

    // Return presses OK, Escape presses Cancel: OK is the default button only.
    auto* ok = AddControl<PushButton>("OKBtn", 500, 196, 80, 20);
    ok->SetCaption("OK");
    ok->SetDefault(true);
    ok->SetCancel(false);
    ok->OnAction([this](PushButton* b) { OKBtn_Action(b); });
}

Label* TGatekeeperTranslocationDlg::Label1() const { return Need<Label>(this, "Label1"); }
Label* TGatekeeperTranslocationDlg::Label2() const { return Need<Label>(this, "Label2"); }
Label* TGatekeeperTranslocationDlg::Label3() const { return Need<Label>(this, "Label3"); }
TextField* TGatekeeperTranslocationDlg::AppPathEdit() const { return Need<TextField>(this, "AppPathEdit"); }
TextField* TGatekeeperTranslocationDlg::AdminPasswordEdit() const {
    return Need<TextField>(this, "AdminPasswordEdit");
}
PushButton* TGatekeeperTranslocationDlg::CancelBtn() const { return Need<PushButton>(this, "CancelBtn"); }
PushButton* TGatekeeperTranslocationDlg::OKBtn() const { return Need<PushButton>(this, "OKBtn"); }

// Unlike MessageModal, this records the control's name rather than its caption, so a caller
// compares against "CancelBtn" or "OKBtn".
void TGatekeeperTranslocationDlg::CancelBtn_Action(PushButton* button) {
    fBtnName = button->Name();
    Hide();
}

void TGatekeeperTranslocationDlg::OKBtn_Action(PushButton* button) {
    fBtnName = button->Name();
    Hide();
}

bool TGatekeeperTranslocationDlg::RemoveQuarantine() {
    const std::string path = AppPathEdit()->Text();
    // The password goes to sudo's standard input only: never on a command line, in a log or in a
    // message. Both typed texts reach their programs as single arguments, untouched by any shell.
    std::string input = AdminPasswordEdit()->Text();
    // The field is cleared before sudo runs, so it is empty whatever the result. From here the
    // only copy of the password is `input`.
    AdminPasswordEdit()->ClearSecret();
    // sudo -S reads the password as one line from standard input, so it needs the line feed that
    // ends it.
    input += '\n';
    // -p "" makes sudo's prompt empty and "--" ends sudo's own options. xattr -r -d then deletes
    // the attribute from the path and everything below it.
    platform::ShellResult r = platform::Shell::RunArgs(
        {"sudo", "-S", "-p", "", "--", "xattr", "-r", "-d", "com.apple.quarantine", path}, input);
    // Scrub our copy of the secret before it goes back to the allocator.
    for (char& c : input) const_cast<volatile char&>(c) = 0;
    // Only the exit status is checked, so a wrong password and a failing xattr both give false,
    // with no reason reported.
    return r.exitStatus == 0;
}
