/*
 * Builds the choice picker: the constructor applies the window design and then creates ten radio
 * buttons sharing the name "ChoiceRadio" (indices 0 to 9) above Quit and Continue. Each button
 * only records a result in fBtnName and hides the window, so the caller reads fBtnName and the
 * radio states after the window is hidden.
 */
#include "dialogs/TChoiceDlg.h"

#include "platform/app/Application.h"

TChoiceDlg::TChoiceDlg() {
    Layout();
    CreateControls();
}

void TChoiceDlg::Layout() {
    platform::WindowDesign d;
    d.title = "Pick One Choice";
    d.width = 340;
    d.height = 383;
    ApplyDesign(d);
    if (auto* app = platform::Application::Registered()) SetMenuBar(app->GetMenuBar());
}

void TChoiceDlg::CreateControls() {
    for (int i = 0; i < kMembers; ++i) {
        // Members stand 32 pixels apart: member 0 at top 14, member 9 at 14 + 32 × 9 = 302, ending
        // at 322, clear of the buttons at 343.
        auto* radio = AddControl<platform::RadioButton>("ChoiceRadio", 20, 14 + 32 * i, 300, 20, i);
        radio->SetCaption("Untitled");
        radio->SetValue(false);
        radio->SetHelpTag("");
        radio->SetVisible(true);
    }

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
    // A close request or Escape quits, as the Quit button does.
    SetCloseButtons({"QuitBtn"});
}

platform::RadioButton* TChoiceDlg::ChoiceRadio(int index) const {
    // The array holds ten members and never more: any other index names nothing.
    if (index < 0 || index >= kMembers) return nullptr;
    // The index passed to AddControl is the lookup key here, so Find returns the member created
    // with that index.
    return Find<platform::RadioButton>("ChoiceRadio", index);
}
platform::PushButton* TChoiceDlg::QuitBtn() const { return Find<platform::PushButton>("QuitBtn"); }
platform::PushButton* TChoiceDlg::ContinueBtn() const { return Find<platform::PushButton>("ContinueBtn"); }

void TChoiceDlg::QuitBtn_Action(platform::PushButton*) {
    fBtnName = "Quit";
    Hide();
}

void TChoiceDlg::ContinueBtn_Action(platform::PushButton*) {
    // Stores "OKBtn" rather than this button's Name ("ContinueBtn"), unlike the other dialogs,
    // which store the Name of the button pressed.
    fBtnName = "OKBtn";
    Hide();
}
