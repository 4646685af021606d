// The option picker: a column of ten independent check boxes above Quit and Continue, built
// like TChoiceDlg. The caller captions and shows as many members as it has options, hides the
// rest, then reads the ticked ones.
#pragma once
#include <string>

#include "platform/windows/Controls.h"
#include "platform/windows/Window.h"

class TOptionsDlg : public platform::Window {
public:
    static constexpr int kMembers = 10;

    TOptionsDlg();

    platform::PushButton* QuitBtn() const;
    platform::PushButton* ContinueBtn() const;
    // Member `index` of the OptionCheckBox array; nullptr for an index outside 0 to 9.
    platform::CheckBox* OptionCheckBox(int index) const;

    // "OKBtn" after Continue, "Quit" after Quit; empty until a button is pressed.
    std::string fBtnName;

private:
    void Layout();
    void CreateControls();
    void QuitBtn_Action(platform::PushButton* sender);
    void ContinueBtn_Action(platform::PushButton* sender);
};
