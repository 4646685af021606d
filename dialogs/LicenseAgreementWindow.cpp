#include "dialogs/LicenseAgreementWindow.h"

#include "platform/app/Application.h"

LicenseAgreementWindow::LicenseAgreementWindow() {
    Layout();
    CreateControls();
}

void LicenseAgreementWindow::Layout() {
    platform::WindowDesign d;
    d.title = "License Agreement";
    d.width = 690;
    d.height = 410;
    // It may grow, never shrink below its design size.
    d.minWidth = 690;
    d.minHeight = 410;
    d.resizable = true;
    ApplyDesign(d);
    if (auto* app = platform::Application::Registered()) SetMenuBar(app->GetMenuBar());
}

void LicenseAgreementWindow::CreateControls() {
    auto* edit = AddControl<platform::TextArea>("AgreementEdit", 20, 14, 650, 344);
    edit->SetText("");
    edit->SetReadOnly(true);
    edit->SetScrollbarVertical(true);
    edit->SetHasBorder(true);
    edit->SetLocks(true, true, true, true);   // grows and shrinks with the window

    auto* quit = AddControl<platform::PushButton>("QuitBtn", 498, 370, 80, 20);
    quit->SetCaption("Quit");
    quit->SetDefault(false);
    quit->SetCancel(false);
    quit->SetLocks(false, false, true, true);   // keeps its place by the bottom-right corner
    quit->OnAction([this](platform::PushButton* b) { QuitBtn_Action(b); });

    auto* ok = AddControl<platform::PushButton>("OKBtn", 590, 370, 80, 20);
    ok->SetCaption("I Agree");
    ok->SetDefault(true);
    ok->SetCancel(false);
    ok->SetLocks(false, false, true, true);
    ok->OnAction([this](platform::PushButton* b) { OKBtn_Action(b); });
    // Neither button is the cancel button, but a close request or Escape leaves as Quit does,
    // or as the accept button does where Quit is hidden (the information and release notes).
    SetCloseButtons({"QuitBtn", "OKBtn"});
}

platform::TextArea* LicenseAgreementWindow::AgreementEdit() const {
    return Find<platform::TextArea>("AgreementEdit");
}
platform::PushButton* LicenseAgreementWindow::QuitBtn() const { return Find<platform::PushButton>("QuitBtn"); }
platform::PushButton* LicenseAgreementWindow::OKBtn() const { return Find<platform::PushButton>("OKBtn"); }

void LicenseAgreementWindow::QuitBtn_Action(platform::PushButton* sender) {
    fBtnName = sender->Name();
    Hide();
}

void LicenseAgreementWindow::OKBtn_Action(platform::PushButton* sender) {
    fBtnName = sender->Name();
    Hide();
}
