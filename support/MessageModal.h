// The library's modal message window: a multiline label above three push buttons. One shared
// instance serves the one-button messages; every Yes/No question gets a new window.
#pragma once
#include <string>

#include "platform/windows/Controls.h"
#include "platform/windows/Window.h"

class MessageModal : public platform::Window {
public:
    MessageModal();   // applies the design and creates the controls

    // The shared instance, made on the first request and kept for the rest of the run.
    static MessageModal* SharedInstance();

    void Layout();
    void CreateControls();

    platform::PushButton* Btn2() const;
    platform::Label* MessageText() const;
    platform::PushButton* Btn3() const;
    platform::PushButton* Btn1() const;

    void Btn2_Action(platform::PushButton* button);
    void Btn3_Action(platform::PushButton* button);
    void Btn1_Action(platform::PushButton* button);

    std::string fBtnName;        // caption of the button whose press hid the window
    bool fIsInfoDialog = false;

    // Design geometry.
    static constexpr int kWidth = 572, kHeight = 243;
    static constexpr int kBtn1Left = 288, kBtn2Left = 380, kBtn3Left = 472, kBtnTop = 203;

private:
    void Pressed(platform::PushButton* button);
};
