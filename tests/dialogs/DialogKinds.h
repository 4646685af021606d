// The five installer dialogs seen through one shape, so that tests can walk tables of them.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/LicenseAgreementWindow.h"
#include "dialogs/TChoiceDlg.h"
#include "dialogs/TOptionsDlg.h"
#include "dialogs/TPreActivationMessageHTMLDlg.h"
#include "dialogs/YesNoDialog.h"
#include "platform/windows/Window.h"

// Type-erased handle on one dialog class. make builds a fresh instance as a base Window, and
// btnName reads the button name that instance recorded. Both steps go back to the class given to
// KindOf.
struct DialogKind {
    std::string name;
    std::function<std::unique_ptr<platform::Window>()> make;
    std::function<std::string(platform::Window&)> btnName;   // reads fBtnName
};

template <class D>
DialogKind KindOf(const std::string& name) {
    return {name, [] { return std::make_unique<D>(); },
            [](platform::Window& w) { return dynamic_cast<D&>(w).fBtnName; }};
}

inline const DialogKind& Kind(const std::string& name) {
    // The table is built once, on the first call, so the references Kind returns stay valid for
    // the rest of the run.
    static const std::vector<DialogKind> kinds = {
        KindOf<LicenseAgreementWindow>("LicenseAgreementWindow"),
        KindOf<TPreActivationMessageHTMLDlg>("TPreActivationMessageHTMLDlg"),
        KindOf<YesNoDialog>("YesNoDialog"),
        KindOf<TChoiceDlg>("TChoiceDlg"),
        KindOf<TOptionsDlg>("TOptionsDlg"),
    };
    // Linear search by exact name. An unknown name throws logic_error instead of returning
    // anything.
    for (const auto& k : kinds)
        if (k.name == name) return k;
    throw std::logic_error("no dialog " + name);
}

// Each name here must match an entry in Kind's table, or looking it up throws.
inline std::vector<std::string> AllDialogNames() {
    return {"LicenseAgreementWindow", "TPreActivationMessageHTMLDlg", "YesNoDialog", "TChoiceDlg",
            "TOptionsDlg"};
}
