// Program names that point outside the bundle: "UserAccount/", "InstallFolder/", "FixedPath/"
// and "SetupFolder/" at the very start of the name, any letter case.
#include "installer/VarnoStubWindow.h"
#include "platform/files/FileItem.h"
#include "support/ViewConst.h"

bool VarnoStubWindow::SpecialPath(std::string& name) {
    bool result = false;
    auto rest = [&name](std::size_t prefixLength) { return name.substr(prefixLength); };

    if (ViewConst::Pos("UserAccount/", name) == 1) {
        auto home = platform::FileItem::HomeFolder();
        name = (home ? home->Path() : std::string()) + "/" + rest(12);
        result = true;
    }
    if (ViewConst::Pos("InstallFolder/", name) == 1) {
        name = "/Applications/" + fTargetFolder + "/" + rest(14);
        result = true;
    }
    if (ViewConst::Pos("FixedPath/", name) == 1) {
        name = rest(10);
        result = true;
    }
    if (ViewConst::Pos("SetupFolder/", name) == 1) {
        name = ViewConst::GetApplicationPath() + rest(12);
        result = true;
    }
    return result;
}
