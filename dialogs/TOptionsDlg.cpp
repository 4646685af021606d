#include "dialogs/TOptionsDlg.h"

#include "platform/app/Application.h"

TOptionsDlg::TOptionsDlg() {
    Layout();
    CreateControls();
}

void TOptionsDlg::Layout() {
    platform::WindowDesign d;
    d.title = "Select Options";
    d.width = 340;
    d.height = 383;
    ApplyDesign(d);
    if (auto* app = platform::Application::Registered()) SetMenuBar(app->GetMenuBar());
}

void TOptionsDlg::CreateControls() {
    // Buttons first: they come first in the tab order here, unlike the choice picker.
    auto* quit = AddControl<platform::PushButton>("QuitBtn", 148, 343, 80, 20);
    quit->SetCaption("Quit");
    quit->SetDefault(false);
    quit->SetCancel(false);
    quit->OnAction([this](platform::PushButton* b) { QuitBtn_Action(b); });

    auto* cont = AddControl<platform::PushButton>("ContinueBtn", 240, 343, 80, 20);
    cont->SetCaption("Continue");
    cont->SetDefault(true);
    cont->SetCancel(false);
    cont->OnAction([this](platform::PushButton* b) { ContinueBtn_Action(b); });

    for (int i = 0; i < kMembers; ++i) {
        auto* box = AddControl<platform::CheckBox>("OptionCheckBox", 20, 14 + 32 * i, 300, 20, i);
        box->SetCaption("Untitled");
        box->SetValue(false);
        box->SetHelpTag("");
        box->SetVisible(true);
    }
    // A close request or Escape quits, as the Quit button does.
    SetCloseButtons({"QuitBtn"});
}

platform::PushButton* TOptionsDlg::QuitBtn() const { return Find<platform::PushButton>("QuitBtn"); }
platform::PushButton* TOptionsDlg::ContinueBtn() const { return Find<platform::PushButton>("ContinueBtn"); }
platform::CheckBox* TOptionsDlg::OptionCheckBox(int index) const {
    // The array holds ten members and never more: any other index names nothing.
    if (index < 0 || index >= kMembers) return nullptr;
    return Find<platform::CheckBox>("OptionCheckBox", index);
}

void TOptionsDlg::QuitBtn_Action(platform::PushButton*) {
    fBtnName = "Quit";
    Hide();
}

void TOptionsDlg::ContinueBtn_Action(platform::PushButton*) {
    fBtnName = "OKBtn";
    Hide();
}
