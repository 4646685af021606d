// The quarantine prompt: asks for the application's real path and an administrator password so
// that the quarantine attribute can be removed before the user starts the application again.
#pragma once
#include <string>

#include "platform/windows/Controls.h"
#include "platform/windows/Window.h"

class TGatekeeperTranslocationDlg : public platform::Window {
public:
    TGatekeeperTranslocationDlg();   // applies the design and creates the controls

    void Layout();
    void CreateControls();

    platform::Label* Label1() const;
    platform::Label* Label2() const;
    platform::Label* Label3() const;
    platform::TextField* AppPathEdit() const;
    platform::TextField* AdminPasswordEdit() const;
    platform::PushButton* CancelBtn() const;
    platform::PushButton* OKBtn() const;

    void CancelBtn_Action(platform::PushButton* button);
    void OKBtn_Action(platform::PushButton* button);

    std::string fBtnName;   // "OKBtn" or "CancelBtn"

    // Removes the quarantine attribute from the typed path through sudo, the typed password
    // going to its standard input only; clears the password field. True on exit status 0.
    bool RemoveQuarantine();
};
