// The Install press: notes, licence agreement and pickers up to the hand-over to the engine.
#include "installer/VarnoStubWindow.h"

#include "dialogs/LicenseAgreementWindow.h"
#include "dialogs/TPreActivationMessageHTMLDlg.h"
#include "platform/app/Application.h"
#include "platform/windows/Controls.h"
#include "support/ViewConst.h"

// ---------------------------------------------------------------------------------------------
// Install press and notes

bool VarnoStubWindow::ShowNotes(const std::string& text, const std::string& titleDefault,
                                std::size_t titleEntry, const std::string& acceptDefault,
                                std::size_t acceptEntry, bool withQuit) {
    // Text with "<HTML>" anywhere in it is shown as a page; other text goes to the plain agreement
    // window. Each path returns true only when the accept button closed the dialog, so closing it
    // any other way counts as declining.
    if (ViewConst::Pos("<HTML>", text) > 0) {
        TPreActivationMessageHTMLDlg dlg;
        dlg.SetTitle(CustomLabel(titleDefault, Label(titleEntry)));
        if (withQuit)
            dlg.QuitBtn()->SetCaption(CustomLabel(dlg.QuitBtn()->Caption(), Label(1)));
        else
            dlg.QuitBtn()->SetVisible(false);
        dlg.ContinueBtn()->SetCaption(CustomLabel(acceptDefault, Label(acceptEntry)));
        // The page is loaded by way of a fresh temporary file.
        dlg.LoadPage(text, platform::FileItem::NewTemporaryFile());
        dlg.ShowModal();
        return dlg.fBtnName == "ContinueBtn";
    }
    LicenseAgreementWindow dlg;
    dlg.SetTitle(CustomLabel(titleDefault, Label(titleEntry)));
    if (withQuit)
        dlg.QuitBtn()->SetCaption(CustomLabel(dlg.QuitBtn()->Caption(), Label(1)));
    else
        dlg.QuitBtn()->SetVisible(false);
    dlg.OKBtn()->SetCaption(CustomLabel(acceptDefault, Label(acceptEntry)));
    dlg.AgreementEdit()->SetText(text);
    dlg.ShowModal();
    return dlg.fBtnName == "OKBtn";
}

void VarnoStubWindow::OKBtnClicked() {
    bool accepted = true;
    // Empty texts are skipped. The notes come before the agreement, and declining either one ends
    // the press with the window left open.
    if (!fPreInstallNotes.empty())
        accepted = ShowNotes(fPreInstallNotes, "Pre-Installation Notes", 25, "OK", 4, true);
    if (accepted && !fAgreement.empty())
        accepted = ShowNotes(fAgreement, "License Agreement", 7, "I Agree", 5, true);
    if (!accepted) return;

    std::string choice, options;
    // A cancelled choice picker likewise leaves the window open.
    accepted = SelectChoiceAndOptions(choice, options);
    if (accepted) {
        InstallChosen(choice, options);
        // Once InstallChosen returns, the installer quits with status 0.
        platform::Application::Quit(0);
    }
}

void VarnoStubWindow::InfoBtnClicked() {
    // The result is ignored: the dialog has no Quit button and decides nothing.
    ShowNotes(fInfo, "Information", 8, "OK", 4, false);
}
