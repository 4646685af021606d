// The plain-text notes window: one long read-only text above an accept button and a Quit
// button. Used for the pre-installation notes, the licence agreement, the information text and
// the release notes; the caller sets the title, the captions (or hides QuitBtn) and the text.
#pragma once
#include <string>

#include "platform/windows/Controls.h"
#include "platform/windows/Window.h"

class LicenseAgreementWindow : public platform::Window {
public:
    LicenseAgreementWindow();

    platform::TextArea* AgreementEdit() const;
    platform::PushButton* QuitBtn() const;
    platform::PushButton* OKBtn() const;

    // The Name of the button that hid the window ("OKBtn" or "QuitBtn"); empty until then.
    std::string fBtnName;

private:
    void Layout();
    void CreateControls();
    void QuitBtn_Action(platform::PushButton* sender);
    void OKBtn_Action(platform::PushButton* sender);
};
