/*
 * Builds the replace-folder confirmation: the constructor applies the design and then creates OK,
 * Cancel and three labels. Each button stores its own Name in fBtnName and hides the window, so
 * the caller learns the answer from fBtnName ("OKBtn" or "CancelBtn") after the window is hidden.
 * A close request counts as Cancel.
 */
#include "dialogs/YesNoDialog.h"

#include "platform/app/Application.h"

YesNoDialog::YesNoDialog() {
    Layout();
    CreateControls();
}

void YesNoDialog::Layout() {
    platform::WindowDesign d;
    d.title = "Confirmation";
    d.width = 452;
    d.height = 155;
    ApplyDesign(d);
    if (auto* app = platform::Application::Registered()) SetMenuBar(app->GetMenuBar());
}

namespace {
// Every label starts 20 pixels from the left and is 412 wide, so 20 + 412 + 20 matches the
// window's width of 452. The labels are not selectable and use the default alignment.
platform::Label* MakeLabel(platform::Window& w, const std::string& name, int top, int height,
                           const std::string& text, bool multiline, platform::Color colour) {
    auto* l = w.AddControl<platform::Label>(name, 20, top, 412, height);
    l->SetMultiline(multiline);
    l->SetText(text);
    l->SetAlignment(platform::TextAlign::Default);
    l->SetTextColor(colour);
    l->SetSelectable(false);
    return l;
}
}  // namespace

void YesNoDialog::CreateControls() {
    // OK spans 352 to 432 and Cancel spans 260 to 340, leaving a 12-pixel gap. Both are 20 high
    // from 115, ending at 135 within the 155-high window.
    auto* ok = AddControl<platform::PushButton>("OKBtn", 352, 115, 80, 20);
    ok->SetCaption("OK");
    ok->SetDefault(true);
    ok->SetCancel(false);
    ok->OnAction([this](platform::PushButton* b) { OKBtn_Action(b); });

    auto* cancel = AddControl<platform::PushButton>("CancelBtn", 260, 115, 80, 20);
    cancel->SetCaption("Cancel");
    cancel->SetDefault(false);
    // Cancel is not flagged as the cancel button. Escape and close requests reach it only through
    // SetCloseButtons below.
    cancel->SetCancel(false);
    cancel->OnAction([this](platform::PushButton* b) { CancelBtn_Action(b); });

    const platform::Color black{0, 0, 0, 255};
    const platform::Color blue{0, 0, 255, 255};
    // The labels stand at tops 14, 37 and 61. The third is 42 high and ends at 103, above the
    // buttons at 115.
    MakeLabel(*this, "ConfirmLabel1", 14, 20, "Destination folder already exists.", false, black);
    MakeLabel(*this, "ConfirmLabel2", 37, 20, "Delete folder to continue?", false, black);
    // The path wraps onto further lines inside its own area; the window never grows.
    MakeLabel(*this, "ConfirmLabel3", 61, 42, "Target Folder Path", true, blue);
    // A close request or Escape answers Cancel: nothing is replaced.
    SetCloseButtons({"CancelBtn"});
}

platform::PushButton* YesNoDialog::OKBtn() const { return Find<platform::PushButton>("OKBtn"); }
platform::PushButton* YesNoDialog::CancelBtn() const { return Find<platform::PushButton>("CancelBtn"); }
platform::Label* YesNoDialog::ConfirmLabel1() const { return Find<platform::Label>("ConfirmLabel1"); }
platform::Label* YesNoDialog::ConfirmLabel2() const { return Find<platform::Label>("ConfirmLabel2"); }
platform::Label* YesNoDialog::ConfirmLabel3() const { return Find<platform::Label>("ConfirmLabel3"); }

void YesNoDialog::OKBtn_Action(platform::PushButton* sender) {
    fBtnName = sender->Name();
    Hide();
}

void YesNoDialog::CancelBtn_Action(platform::PushButton* sender) {
    fBtnName = sender->Name();
    Hide();
}
