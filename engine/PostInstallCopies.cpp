// Copies out of the freshly installed folder to places the publisher names, one entry of the
// list at a time; every failure is reported for its entry and the list goes on.
#include <string>
#include <vector>

#include "engine/InstallTransaction.h"
#include "engine/LongStep.h"
#include "installer/VarnoStubWindow.h"
#include "platform/files/FileItem.h"
#include "platform/files/FileTree.h"
#include "platform/mac/MacPaths.h"
#include "platform/windows/MessageBox.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"

namespace {

const std::string kHomePrefix = "UserAccount/";

std::vector<std::string> SplitAll(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

bool HasParentStep(const std::string& path) {
    for (const std::string& part : SplitAll(path, '/'))
        if (part == "..") return true;
    return false;
}

// True when `inner` is `outer` itself or lies inside it.
bool WithinOrSame(const std::string& inner, const std::string& outer) {
    std::string i = platform::MacPaths::Normalise(inner), o = platform::MacPaths::Normalise(outer);
    ViewConst::DropTrailingPathSeparator(i);
    ViewConst::DropTrailingPathSeparator(o);
    return i == o || i.rfind(o + "/", 0) == 0;
}

void InstallError(const std::string& detail) {
    platform::MsgBox("Install Error" + ViewConst::gLineBreak + ViewConst::gLineBreak + detail);
}

}  // namespace

void VarnoStubWindow::PostInstallCopy() {
    if (fPostCopy.empty()) return;
    for (const std::string& entry : SplitAll(fPostCopy, '|')) {
        // A quit between two copies ends the installation there; what was copied is undone.
        LongStep::CheckQuit();
        const std::vector<std::string> fields = SplitAll(entry, '=');
        const std::string source = fields[0];
        std::string destination = fields.size() > 1 ? fields[1] : std::string();
        // A source must stay inside the installed folder, a home-folder destination inside the
        // home folder.
        if (source.empty() || destination.empty() || HasParentStep(source)) {
            InstallError("Contact Publisher");
            continue;
        }
        const std::string sourcePath = fTargetFolder + "/" + source;

        if (destination[0] == '[') {
            const std::string rest = destination.substr(1);
            const std::size_t close = rest.find(']');
            const std::string condition = rest.substr(0, close);
            if (close == std::string::npos) {
                destination.clear();
            } else {
                const std::string after = rest.substr(close + 1);
                destination = after.substr(0, after.find(']'));
            }
            if (!ViewConst::DirectoryExists(condition)) continue;
        }

        if (ViewConst::Pos(kHomePrefix, destination) == 1) {
            const std::string rest = destination.substr(kHomePrefix.size());
            if (HasParentStep(rest)) {
                InstallError("Contact Publisher");
                continue;
            }
            auto home = platform::FileItem::HomeFolder();
            destination = (home ? home->Path() : std::string()) + "/" + rest;
        }

        if (!ViewConst::FileExists(sourcePath)) {
            InstallError("Missing File: " + ViewConst::ExtractFileName(sourcePath));
            continue;
        }

        // The source is read where it lies in the installed folder, never through a link to
        // wherever that points: not on the way to it, and not inside it, where the copy takes a
        // link as what it points to.
        if (!platform::FileTree::LinksStayBeneath(fTargetFolder, source)) {
            InstallError("Copy Failed: " + ViewConst::ExtractFileName(sourcePath));
            continue;
        }

        // A folder copied into itself would never end.
        if (!destination.empty() && destination[0] == '/' && ViewConst::DirectoryExists(sourcePath) &&
            WithinOrSame(destination, sourcePath) && !WithinOrSame(sourcePath, destination)) {
            InstallError("Copy Failed: " + ViewConst::ExtractFileName(sourcePath));
            continue;
        }

        // The folder that will hold the copy itself, also when it is a bundle ending in ".app".
        // Only an absolute path can be made; anything else fails at the copy.
        // Made under the installation under way, which records each folder before making it.
        std::string parent = ViewConst::ExtractFilePath(destination);
        ViewConst::DropTrailingPathSeparator(parent);
        if (!parent.empty() && parent[0] == '/' && !ViewConst::DirectoryExists(parent)) {
            if (fTransaction)
                fTransaction->MakeFolders(parent);
            else
                ViewConst::ForceDirectories(parent, true);
        }

        // What the copy replaces is set aside first, beside itself, so that an installation that
        // is undone later puts it back; a failed copy puts it back at once. A folder is laid
        // over, not replaced: it stays where it is.
        const bool absolute =
            !destination.empty() && destination[0] == '/' && !ViewConst::DirectoryExists(destination);
        if (absolute && fTransaction && !fTransaction->SetAsideItem(destination)) {
            InstallError("Copy Failed: " + ViewConst::ExtractFileName(sourcePath));
            continue;
        }
        // Made in a folder of the installation's beside the destination, recorded, then moved into
        // place: a crash at any moment leaves nothing of it that the next run cannot find. A folder
        // of many items takes a while: copied on a worker while the window runs its events (a quit
        // meanwhile is seen at the next entry, and undoes the copy whole).
        const bool held = absolute && fTransaction;
        const std::string copyTo = held ? fTransaction->BeginCopy(destination) : destination;
        bool copied = false;
        if (!copyTo.empty()) LongStep::RunToEnd([&] { copied = ViewConst::CopyFile(sourcePath, copyTo); });
        if (!copied || (held && !fTransaction->EndCopy(destination))) {
            if (held) {
                fTransaction->AbandonCopy(destination);
                fTransaction->PutBack(destination);
            }
            InstallError("Copy Failed: " + ViewConst::ExtractFileName(sourcePath));
            continue;
        }
    }
}
