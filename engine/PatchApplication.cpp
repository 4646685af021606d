// Laying a patch folder over the installed folder: its files replace their installed
// counterparts, names carrying the delete marker remove installed items, and the patch folder
// goes afterwards.
#include <cctype>
#include <string>

#include "engine/InstallTransaction.h"
#include "installer/VarnoStubWindow.h"
#include "platform/files/FileItem.h"
#include "platform/files/FileTree.h"
#include "platform/windows/MessageBox.h"
#include "platform/app/Ticks.h"
#include "support/GlobalsLu.h"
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
    ApplyPatchFolder(patchFolder, "", base);
    if (fTransaction) fTransaction->Flush();

    // A patch folder that will not go after a few attempts is left where it is.
    for (int attempt = 0; attempt < 5 && ViewConst::DirectoryExists(patchPath); ++attempt) {
        ViewConst::Sleep(2);
        ViewConst::AllUsersFullAccess(patchPath);
        ViewConst::DeleteFolderOrApp(patchPath);
        platform::YieldThread();
    }
}

void VarnoStubWindow::RemovePatched(const std::string& target, bool folder) {
    // Under an installation under way, set aside rather than deleted: undoing it puts it back.
    if (fTransaction && fTransaction->Stash(target)) return;
    if (folder)
        ViewConst::DeleteFolderOrApp(target);
    else
        ViewConst::DeleteFile(target);
}

void VarnoStubWindow::ApplyPatchFolder(platform::FileItemRef folder, const std::string& relative,
                                       const std::string& base) {
    if (!folder) return;
    const std::string folderPath = ViewConst::MyAbsolutePath(folder);
    const int count = folder->Count();
    for (int i = 1; i <= count; ++i) {
        platform::YieldThread();
        auto item = folder->TrueChildAt(i);   // an alias is taken as itself
        if (!item) continue;
        std::string name = item->Name();
        const bool remove = TakeDeleteMarker(name);
        if (!NamesOneItem(name)) continue;
        const std::string place = relative.empty() ? name : relative + "/" + name;
        const std::string target = base + "/" + place;
        // Nothing is written or deleted behind a link in the installed folder.
        const bool throughLink = PassesThroughLink(base, relative);

        if (item->IsFolder() && !item->IsAlias()) {
            if (remove) {
                if (!throughLink && ViewConst::DirectoryExists(target)) RemovePatched(target, true);
            } else {
                ApplyPatchFolder(item, place, base);
            }
            continue;
        }

        if (name[0] == '.' || !item->Visible()) continue;
        if (remove) {
            if (!throughLink && ViewConst::FileExists(target)) RemovePatched(target, false);
            continue;
        }
        if (throughLink) {
            platform::MsgBox("Patch Failed: " + target);
            continue;
        }
        // The folder that will hold the file itself (also when it is a bundle ending in ".app").
        std::string holder = ViewConst::ExtractFilePath(target);
        ViewConst::DropTrailingPathSeparator(holder);
        if (!ViewConst::DirectoryExists(holder)) ViewConst::ForceDirectories(holder, false);
        // The copy takes the installed file's place only once it is complete: a failed copy
        // keeps the installed file.
        // Under an installation under way, the installed file is set aside first so that undoing
        // the installation puts it back; a failed copy puts it back at once.
        if (fTransaction && !fTransaction->Stash(target)) {
            platform::MsgBox("Patch Failed: " + target);
            continue;
        }
        if (!ViewConst::CopyFileB(folderPath + item->Name(), target)) {
            if (fTransaction) fTransaction->Unstash(target);
            platform::MsgBox("Patch Failed: " + target);
        } else if (fTransaction) {
            fTransaction->StashMade(target);
        }
    }
}
