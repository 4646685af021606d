// Laying a patch folder over the installed folder: its files replace their installed
// counterparts, names carrying the delete marker remove installed items, and the patch folder
// goes afterwards.
#include <cctype>
#include <string>
#include <vector>

#include "engine/InstallTransaction.h"
#include "engine/LongStep.h"
#include "installer/VarnoStubWindow.h"
#include "platform/files/FileItem.h"
#include "platform/files/FileTree.h"
#include "platform/windows/MessageBox.h"
#include "platform/app/Ticks.h"
#include "support/GlobalsLu.h"
#include "support/SideBySide.h"
#include "support/ViewConst.h"

namespace {

const std::string kDeleteMarker = "*Delete*";
const std::string kPatchSuffix = "Patch";

// Removes the first occurrence of the delete marker (any letter case) from `name`; true when
// there was one. The marker is plain ASCII, so a byte-wise search finds what a character search
// would.
bool TakeDeleteMarker(std::string& name) {
    if (ViewConst::Pos(kDeleteMarker, name) == 0) return false;
    for (std::size_t at = 0; at + kDeleteMarker.size() <= name.size(); ++at) {
        bool same = true;
        for (std::size_t k = 0; k < kDeleteMarker.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(name[at + k])) ==
                   std::tolower(static_cast<unsigned char>(kDeleteMarker[k]));
        if (same) {
            name.erase(at, kDeleteMarker.size());
            return true;
        }
    }
    return false;
}

// A name that stands for one item inside its folder. Taking the marker out of "*Delete*" or
// "..*Delete*" leaves "" or "..", which would name the installed folder itself or the folder
// that holds it.
bool NamesOneItem(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// True when a folder on the way from `base` down to base/relative is a link: the patch must
// neither write nor delete through one into another place on the disk.
bool PassesThroughLink(const std::string& base, const std::string& relative) {
    return !platform::FileTree::StaysBeneath(base, relative);
}

}  // namespace

void VarnoStubWindow::ApplyInstallationPatch() {
    const std::string patchPath = fTargetFolder;
    if (!ViewConst::DirectoryExists(patchPath)) {
        platform::MsgBox("Patch Not Found" + ViewConst::gLineBreak + ViewConst::gLineBreak +
                         "Patch folder not created at specified location.");
        return;
    }

    // The installed folder is the patch folder's path without the "Patch" the installation
    // sequence appended. Anything else gives no folder to patch.
    std::string base;
    if (patchPath.size() > kPatchSuffix.size() &&
        patchPath.compare(patchPath.size() - kPatchSuffix.size(), kPatchSuffix.size(), kPatchSuffix) == 0)
        base = patchPath.substr(0, patchPath.size() - kPatchSuffix.size());
    if (base.empty() || base == "/" || base.back() == '/' || !ViewConst::DirectoryExists(base)) {
        platform::MsgBox(CustomLabel("Patch Failed.  No installation folder exists.", Label(18)));
        return;
    }

    ViewConst::SetInvisible(patchPath);
    auto patchFolder = GlobalsLu::MyGetFolderItem(patchPath);
    if (!patchFolder) return;
    // The walk goes through many items: on a worker, while the window runs its events (a quit
    // meanwhile is seen once the step has ended, and undoes it whole). Its messages wait for it.
    fPatchMessages.clear();
    if (!fTransaction || fTransaction->PrepareStash())
        LongStep::RunToEnd([&] { ApplyPatchFolder(patchFolder, "", base); });
    else
        fPatchMessages.push_back("Patch Failed: " + base);
    for (const std::string& message : fPatchMessages) platform::MsgBox(message);
    fPatchMessages.clear();
    if (fTransaction) fTransaction->Flush();

    // Under an installation under way, the patch folder goes into the run's work folder (one
    // rename, by its identity), which is removed once the installation stands: removing a folder
    // that held many items waits for the file system to write down what was done in it, and by
    // then that has been written.
    if (fTransaction && fTransaction->RetirePlaced()) return;
    // A patch folder that will not go after a few attempts, two seconds apart, is left where it
    // is. The first attempt comes at once: nothing of ours holds it any more. Under an
    // installation it is the folder the installation placed, removed by what it is.
    for (int attempt = 0; attempt < 5 && ViewConst::DirectoryExists(patchPath); ++attempt) {
        if (attempt > 0) ViewConst::Sleep(2);
        if (fTransaction) {
            if (fTransaction->RemovePlaced()) break;
        } else {
            ViewConst::AllUsersFullAccess(patchPath);
            ViewConst::DeleteFolderOrApp(patchPath);
        }
        platform::YieldThread();
    }
}

void VarnoStubWindow::RemovePatched(const std::string& target, bool folder) {
    // Under an installation under way, set aside rather than deleted: undoing it puts it back.
    // What cannot be set aside stays.
    if (fTransaction) {
        if (!fTransaction->Stash(target)) fPatchMessages.push_back("Patch Failed: " + target);
        return;
    }
    if (folder)
        ViewConst::DeleteFolderOrApp(target);
    else
        ViewConst::DeleteFile(target);
}

void VarnoStubWindow::LayPatchFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    auto failed = [this](const std::string& target) { fPatchMessages.push_back("Patch Failed: " + target); };
    // The copy takes the installed file's place only once it is complete: a failed copy keeps the
    // installed file.
    if (!fTransaction) {
        for (const auto& [source, target] : files)
            if (!ViewConst::CopyFileB(source, target)) failed(target);
        return;
    }
    // Under an installation under way, each patch file itself is moved into place (the patch
    // folder goes afterwards anyway): one rename instead of a copy of its bytes. The installed
    // file is set aside first, so that undoing the installation puts it back.
    const std::vector<InstallTransaction::Laid> laid = fTransaction->LayAllInPlace(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [source, target] = files[i];
        if (laid[i] == InstallTransaction::Laid::Moved) continue;
        if (laid[i] == InstallTransaction::Laid::Failed) {
            failed(target);
            continue;
        }
        // Another file system inside the installed folder: copied, and a failed copy puts the
        // installed file back at once.
        if (!fTransaction->Stash(target)) {
            failed(target);
        } else if (!ViewConst::CopyFileB(source, target)) {
            fTransaction->Unstash(target);
            failed(target);
        } else {
            fTransaction->StashMade(target);
        }
    }
}

void VarnoStubWindow::ApplyPatchFolder(platform::FileItemRef folder, const std::string& relative,
                                       const std::string& base) {
    if (!folder) return;
    const std::string folderPath = ViewConst::MyAbsolutePath(folder);
    // The folder is listed once: a patch of many files in one folder costs what its files do.
    const std::vector<platform::FileItemRef> items = folder->TrueChildren();   // aliases as themselves
    // Nothing is written or deleted behind a link in the installed folder. The way down to this
    // folder's place is the same for all its items.
    const bool throughLink = PassesThroughLink(base, relative);
    // What each item is, looked at side by side for a folder of many.
    struct Kind {
        bool folder = false, alias = false, visible = false;
    };
    std::vector<Kind> kinds(items.size());
    SideBySide::ForEach(items.size(), [&](std::size_t, std::size_t i) {
        if (const platform::FileItemRef& item = items[i]) {
            kinds[i].folder = item->IsFolder();
            kinds[i].alias = kinds[i].folder && item->IsAlias();
            kinds[i].visible = (!kinds[i].folder || kinds[i].alias) && item->Visible();
        }
        return true;
    });
    bool holderChecked = false;
    // Files to lay are gathered and laid together, before anything else happens in between (a
    // deletion, a sub-folder), so that the items change in the order they are listed.
    std::vector<std::pair<std::string, std::string>> toLay;
    auto layGathered = [&] {
        if (!toLay.empty()) LayPatchFiles(toLay);
        toLay.clear();
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const platform::FileItemRef& item = items[i];
        if (!item) continue;
        std::string name = item->Name();
        const bool remove = TakeDeleteMarker(name);
        if (!NamesOneItem(name)) continue;
        const std::string place = relative.empty() ? name : relative + "/" + name;
        const std::string target = base + "/" + place;

        if (kinds[i].folder && !kinds[i].alias) {
            layGathered();
            if (remove) {
                if (!throughLink && ViewConst::DirectoryExists(target)) RemovePatched(target, true);
            } else {
                ApplyPatchFolder(item, place, base);
            }
            continue;
        }

        if (name[0] == '.' || !kinds[i].visible) continue;
        if (remove) {
            layGathered();
            if (!throughLink && ViewConst::FileExists(target)) RemovePatched(target, false);
            continue;
        }
        if (throughLink) {
            fPatchMessages.push_back("Patch Failed: " + target);
            continue;
        }
        // The folder that will hold the file itself (also when it is a bundle ending in ".app"),
        // made once for all the files of this folder.
        if (!holderChecked) {
            std::string holder = ViewConst::ExtractFilePath(target);
            ViewConst::DropTrailingPathSeparator(holder);
            if (!ViewConst::DirectoryExists(holder)) {
                // Under an installation under way, each folder is noted before it is made.
                if (fTransaction && fTransaction->Stashes(holder))
                    fTransaction->StashFolders(holder);
                else
                    ViewConst::ForceDirectories(holder, false);
            }
            holderChecked = true;
        }
        toLay.emplace_back(folderPath + item->Name(), target);
    }
    layGathered();
}
