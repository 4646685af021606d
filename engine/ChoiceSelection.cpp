// The choice and option pickers shown before anything is installed.
#include <algorithm>

#include "dialogs/TChoiceDlg.h"
#include "dialogs/TOptionsDlg.h"
#include "engine/ChoiceList.h"
#include "installer/VarnoStubWindow.h"
#include "platform/windows/Controls.h"

namespace {

// Fewer entries than members: the buttons move up to the first hidden member and the window
// shortens with them. With all ten members in use the design layout stays.
template <class Dialog, class Member>
void FitPicker(Dialog& dlg, Member* firstHidden) {
    // A null member means all members are in use and the design layout stays.
    if (!firstHidden) return;
    dlg.QuitBtn()->SetTop(firstHidden->Top());
    dlg.ContinueBtn()->SetTop(dlg.QuitBtn()->Top());
    dlg.SetHeight(dlg.QuitBtn()->Top() + 40);
}

}  // namespace

// Shows the choice picker and then the options picker, each only when its list is not empty. It
// returns false when either picker is closed by any button other than "OKBtn", and true when
// neither list exists. `choice` receives the selected radio's caption, and `options` receives the
// checked captions joined by ",".
bool VarnoStubWindow::SelectChoiceAndOptions(std::string& choice, std::string& options) {
    if (!fInstallChoices.empty()) {
        const auto entries = ChoiceList::Pickable(fInstallChoices);
        const int n = static_cast<int>(entries.size());
        TChoiceDlg dlg;
        dlg.SetTitle(CustomLabel("Pick One Choice", Label(23)));
        for (int i = 0; i < n; ++i) {
            dlg.ChoiceRadio(i)->SetCaption(entries[i].name);
            dlg.ChoiceRadio(i)->SetHelpTag(entries[i].description);
        }
        for (int i = n; i < TChoiceDlg::kMembers; ++i) dlg.ChoiceRadio(i)->SetVisible(false);
        // The list is not empty here, so Parse yields at least one entry and radio 0 is a shown
        // member, preselected so one choice is always set.
        dlg.ChoiceRadio(0)->SetValue(true);
        FitPicker(dlg, n < TChoiceDlg::kMembers ? dlg.ChoiceRadio(n) : nullptr);
        dlg.ShowModal();
        // The selection is read before the button check, so `choice` is set even when the picker
        // is left another way.
        for (int i = 0; i < n; ++i)
            if (dlg.ChoiceRadio(i)->Value()) choice = dlg.ChoiceRadio(i)->Caption();
        // Leaving the choice picker other than by OK skips the options picker entirely.
        if (dlg.fBtnName != "OKBtn") return false;
    }
    if (!fInstallOptions.empty()) {
        const auto entries = ChoiceList::Pickable(fInstallOptions);
        const int n = static_cast<int>(entries.size());
        TOptionsDlg dlg;
        dlg.SetTitle(CustomLabel("Select Options", Label(24)));
        for (int i = 0; i < n; ++i) {
            dlg.OptionCheckBox(i)->SetCaption(entries[i].name);
            dlg.OptionCheckBox(i)->SetHelpTag(entries[i].description);
        }
        for (int i = n; i < TOptionsDlg::kMembers; ++i) dlg.OptionCheckBox(i)->SetVisible(false);
        FitPicker(dlg, n < TOptionsDlg::kMembers ? dlg.OptionCheckBox(n) : nullptr);
        dlg.ShowModal();
        // `options` is emptied even when this picker is then cancelled.
        options.clear();
        for (int i = 0; i < n; ++i) {
            if (!dlg.OptionCheckBox(i)->Value()) continue;
            // Checked "A" and "C" give "A,C".
            if (!options.empty()) options += ",";
            options += dlg.OptionCheckBox(i)->Caption();
        }
        return dlg.fBtnName == "OKBtn";
    }
    return true;
}
