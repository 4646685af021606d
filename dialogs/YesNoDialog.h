// The replace-folder confirmation: two question lines, the existing folder's path below them
// (wrapped within its label), and OK / Cancel. Not the support library's Yes/No question.
#pragma once
#include <string>

#include "platform/windows/Controls.h"
#include "platform/windows/Window.h"

class YesNoDialog : public platform::Window {
public:
    YesNoDialog();

    platform::PushButton* OKBtn() const;
    platform::PushButton* CancelBtn() const;
    platform::Label* ConfirmLabel1() const;
    platform::Label* ConfirmLabel2() const;
    platform::Label* ConfirmLabel3() const;

    // The Name of the button that hid the window ("OKBtn" or "CancelBtn"); empty until then.
    std::string fBtnName;

private:
    void Layout();
    void CreateControls();
    void OKBtn_Action(platform::PushButton* sender);
    void CancelBtn_Action(platform::PushButton* sender);
};
