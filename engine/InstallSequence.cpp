// Installing the main payload: target folder, an earlier installation set aside, the archive
// rebuilt and expanded by the system's zip handler, the run-after program.
#include <algorithm>
#include <string>
#include <vector>

#include "dialogs/YesNoDialog.h"
#include "engine/BundleResources.h"
#include "engine/PayloadArchive.h"
#include "installer/VarnoStubWindow.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/FileItem.h"
#include "platform/Launcher.h"
#include "platform/MacPaths.h"
#include "platform/MessageBox.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"

namespace {

bool ItemExists(const std::string& path) {
    auto item = GlobalsLu::MyGetFolderItem(path);
    return item && item->Exists();
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Folders the installation must never move or delete, whatever the target name and the picked
// folder make of the path.
bool IsProtectedFolder(const std::string& path, const std::string& picked) {
    const std::string p = WithoutTrailingSlash(path);
    if (p.empty() || p == "/") return true;
    for (const std::string& keep : {platform::MacPaths::ApplicationsFolder(), platform::MacPaths::HomeFolder(),
                                    platform::MacPaths::SystemFolder(), platform::MacPaths::DesktopFolder(),
                                    platform::MacPaths::TemporaryFolder(), std::string("/Users/"),
                                    std::string("/Volumes/"), std::string("/Library/"), picked})
        if (!keep.empty() && WithoutTrailingSlash(keep) == p) return true;
    // Every folder on the way to the home folder stays too.
    const std::string home = WithoutTrailingSlash(platform::MacPaths::HomeFolder());
    return home.rfind(p + "/", 0) == 0;
}

// A free name beside `path` for an item kept until the new one is in place.
std::string AsideName(const std::string& path) {
    const std::string folder = ViewConst::ExtractFilePath(path);
    const std::string name = ViewConst::ExtractFileName(path);
    for (int n = 1;; ++n) {
        std::string candidate = folder + "." + name + ".previous-" + std::to_string(n);
        if (!ItemExists(candidate)) return candidate;
    }
}

bool MoveItem(const std::string& from, const std::string& to) {
    auto source = GlobalsLu::MyGetFolderItem(from);
    auto dest = GlobalsLu::MyGetFolderItem(to);
    return source && dest && source->Exists() && !dest->Exists() && source->MoveTo(*dest);
}

// An item moved out of the way and put back unless the new one replaced it for good, also when
// the installation is cut short.
class SetAside {
public:
    SetAside() = default;
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;
    ~SetAside() { Restore(); }
    bool Move(const std::string& path) {
        path_ = path;
        aside_ = AsideName(path);
        if (!MoveItem(path_, aside_)) {
            aside_.clear();
            return false;
        }
        return true;
    }
    bool Holding() const { return !aside_.empty(); }
    // The new item is in place: the old one goes.
    void Discard() {
        if (Holding()) ViewConst::DeleteFolderOrApp(aside_);
        aside_.clear();
    }
    // The new item failed: whatever stands at the path now is ours, the old one comes back.
    void Restore() {
        if (!Holding()) return;
        if (ItemExists(path_)) ViewConst::DeleteFolderOrApp(path_);
        MoveItem(aside_, path_);
        aside_.clear();
    }

private:
    std::string path_, aside_;
};

// Names of the items in a folder, to tell afterwards what an expansion added.
std::vector<std::string> ItemNames(const std::string& folderPath) {
    std::vector<std::string> names;
    auto folder = GlobalsLu::MyGetFolderItem(folderPath);
    if (!folder || !folder->IsFolder()) return names;
    for (int i = 1, n = folder->Count(); i <= n; ++i)
        if (auto item = folder->TrueChildAt(i)) names.push_back(item->Name());
    return names;
}

}  // namespace

void VarnoStubWindow::ShowInstallinProgress() {
    MessageLabel()->SetText(CustomLabel("Install in Progress...", Label(19)));
    MessageLabel()->Refresh();
    Refresh();
    platform::Application::DoEvents(0);
}

void VarnoStubWindow::ZipFileDelete(const std::string& archivePath, platform::FileItemRef afterItem) {
    // The run-after program comes up in front of its own accord; raising the installer's window
    // here would put it above the program.
    if (afterItem) platform::Launcher::Launch(*afterItem);
    // A few attempts, a second apart; an archive that will not go is left where it is.
    for (int attempt = 0; attempt < 5 && ViewConst::FileExists(archivePath); ++attempt) {
        if (attempt > 0) ViewConst::Sleep(1);
        ViewConst::DeleteFile(archivePath);
    }
}

void VarnoStubWindow::ExpandFolder() {
    InfoBtn()->SetVisible(false);

    // The payload and the run-after program, both resolved before anything is installed.
    const std::string resources = BundleResources::Path();
    std::string payloadPath, firstPiecePath;
    platform::FileItemRef afterItem;
    if (!resources.empty()) {
        payloadPath = resources + "Data2";
        firstPiecePath = resources + "Data#1";
        if (!fExecuteAfterName.empty()) {
            if (SpecialPath(fExecuteAfterName)) {
                if (ViewConst::FileExists(fExecuteAfterName)) afterItem = GlobalsLu::MyGetFolderItem(fExecuteAfterName);
            } else {
                afterItem = GlobalsLu::MyGetFolderItem(resources + fExecuteAfterName);
            }
        }
    }

    if (RelocateInstaller(firstPiecePath)) {
        fTargetFolder.clear();
        return;
    }

    // The target: a plain folder name inside the Applications folder or a picked folder.
    const std::string name = fTargetFolder;
    if (!TargetFolderNameIsSafe()) {
        platform::MsgBox(CustomLabel("Installation Failed", Label(13)));
        fTargetFolder.clear();
        return;
    }
    std::string base, archivePath;
    if (fApplicationFolder) {
        base = WithoutTrailingSlash(ViewConst::MyAbsolutePath(ViewConst::GetApplicationFolder()));
    } else {
        base = SelectTargetFolder(ViewConst::GetApplicationPath(), true);
        if (base.empty()) {
            fTargetFolder.clear();
            return;
        }
    }
    archivePath = base + "/" + name + ".zip";
    fTargetFolder = base + "/" + name;
    const std::string installed = fTargetFolder;
    if (IsProtectedFolder(installed, base)) {
        platform::MsgBox(CustomLabel("Installation Failed", Label(13)));
        fTargetFolder.clear();
        return;
    }

    if (fInstallationPatch && !ViewConst::DirectoryExists(installed)) {
        platform::MsgBox(CustomLabel("Patch Failed.  No installation folder exists.", Label(18)));
        fTargetFolder.clear();
        return;
    }

    // Clear the way. An earlier installation is only moved aside here; it is deleted once the new
    // folder is in place and comes back when the installation fails.
    if (fInstallationPatch) {
        fTargetFolder = installed + "Patch";
        if (ViewConst::DirectoryExists(fTargetFolder)) {
            ShowInstallinProgress();
            ViewConst::DeleteFolderOrApp(fTargetFolder);
        }
    }
    SetAside previous;
    if (ItemExists(fTargetFolder)) {
        if (fPromptToReplace) {
            YesNoDialog ask;
            ask.SetTitle(CustomLabel(ask.Title(), Label(10)));
            ask.ConfirmLabel1()->SetText(CustomLabel(ask.ConfirmLabel1()->Text(), Label(11)));
            ask.ConfirmLabel2()->SetText(CustomLabel(ask.ConfirmLabel2()->Text(), Label(12)));
            ask.ConfirmLabel3()->SetText(fTargetFolder);
            ask.CancelBtn()->SetCaption(CustomLabel(ask.CancelBtn()->Caption(), Label(3)));
            ask.OKBtn()->SetCaption(CustomLabel(ask.OKBtn()->Caption(), Label(4)));
            ask.ShowModal();
            if (ask.fBtnName != "OKBtn") {
                fTargetFolder.clear();
                return;
            }
        }
        ShowInstallinProgress();
        bool moved = previous.Move(fTargetFolder);
        if (!moved) {
            platform::Application::DoEvents(1);
            ViewConst::Sleep(1);
            moved = previous.Move(fTargetFolder);
        }
        if (!moved) {
            ViewConst::Sleep(3);
            moved = previous.Move(fTargetFolder);
        }
        if (!moved) {
            platform::MsgBox("Install Aborted" + ViewConst::gLineBreak + ViewConst::gLineBreak +
                             "Unable to delete existing installed folder.  Reboot the computer and try again or "
                             "manually delete the previously installed application folder.");
            fTargetFolder.clear();
            return;
        }
    }

    // Rebuild the plain archive beside the target. A file of that name that is not ours is kept
    // aside and put back afterwards.
    ShowInstallinProgress();
    SetAside foreignArchive;
    if (ItemExists(archivePath) && !foreignArchive.Move(archivePath)) {
        previous.Restore();
        platform::MsgBox(CustomLabel("Installation Failed", Label(13)));
        fTargetFolder.clear();
        return;
    }
    bool built;
    // A join that failed has said why itself (or the user stopped it): no second message then.
    bool failureTold = false;
    if (ViewConst::FileExists(firstPiecePath)) {
        fSplitJoinReported = false;
        CombineSplitSetup(firstPiecePath, archivePath);
        failureTold = fSplitJoinReported;
        // The pieces were unscrambled as they were joined.
        built = ViewConst::FileExists(archivePath);
    } else {
        built = PayloadArchive::Rebuild(payloadPath, archivePath);
    }

    // Expand it with the system's handler and wait until the handler has finished.
    bool expanded = false;
    const std::vector<std::string> before = ItemNames(base);
    auto archiveItem = GlobalsLu::MyGetFolderItem(archivePath);
    if (built && archiveItem) {
        fExpansionHandle = platform::Launcher::Launch(*archiveItem);
        ZipFileProcess(archivePath, archiveItem);
        expanded = fExpansionHandle && fExpansionHandle->Started() && fExpansionHandle->Wait() == 0 &&
                   ViewConst::DirectoryExists(fTargetFolder);
        fExpansionHandle.reset();
    }
    if (!expanded) {
        // Whatever a failed expansion left beside the archive is ours to remove.
        for (const std::string& item : ItemNames(base))
            if (std::find(before.begin(), before.end(), item) == before.end())
                ViewConst::DeleteFolderOrApp(base + "/" + item);
        previous.Restore();
        ZipFileDelete(archivePath, nullptr);
        foreignArchive.Restore();
        if (!failureTold) platform::MsgBox(CustomLabel("Installation Failed", Label(13)));
        fTargetFolder.clear();
        return;
    }
    previous.Discard();

    if (fInstallationPatch) {
        ApplyInstallationPatch();
        // The patch folder is gone now; what follows adds to the installed folder.
        fTargetFolder = installed;
    }
    PostInstallCopy();
    ZipFileDelete(archivePath, afterItem);
    foreignArchive.Restore();
}
