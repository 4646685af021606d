// The choice picker: a column of ten radio buttons (one group: at most one on) above Quit and
// Continue. The caller captions and shows as many members as it has choices, hides the rest,
// may move the buttons up and shorten the window, then reads the member that is on.
#pragma once
#include <string>

#include "platform/windows/Controls.h"
#include "platform/windows/Window.h"

class TChoiceDlg : public platform::Window {
public:
    static constexpr int kMembers = 10;

    TChoiceDlg();

    // Member `index` of the ChoiceRadio array; nullptr for an index outside 0 to 9.
    platform::RadioButton* ChoiceRadio(int index) const;
    platform::PushButton* QuitBtn() const;
    platform::PushButton* ContinueBtn() const;

    // "OKBtn" after Continue, "Quit" after Quit; empty until a button is pressed.
    std::string fBtnName;

private:
    void Layout();
    void CreateControls();
    void QuitBtn_Action(platform::PushButton* sender);
    void ContinueBtn_Action(platform::PushButton* sender);
};
