#include "engine/PendingInstallations.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include "engine/InstallTransaction.h"
#include "engine/LongStep.h"
#include "engine/RecordText.h"
#include "platform/files/FileTree.h"
#include "platform/mac/MacPaths.h"
#include "platform/files/RecordFile.h"
#include "platform/app/Ticks.h"
#include "support/ViewConst.h"

namespace PendingInstallations {
namespace {

std::string Folder() {
    const std::string home = platform::MacPaths::HomeFolder();
    if (home.empty()) return {};
    return home + (home.back() == '/' ? "" : "/") + "Library/Application Support/Varno Installer";
}

std::string ListPath() {
    const std::string folder = Folder();
    return folder.empty() ? std::string() : folder + "/Pending Installations";
}

using RecordText::Encode;

// A line that is not one encoded path gives nothing, which no path check passes.
std::string Decode(const std::string& text) { return RecordText::Decode(text).value_or(std::string()); }

// An absolute path that climbs nowhere is the only kind of line acted on.
using RecordText::PlainPath;

std::vector<std::string> Parse(const std::string& text) {
    std::vector<std::string> targets;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::string target = Decode(line);
        if (PlainPath(target) && std::find(targets.begin(), targets.end(), target) == targets.end())
            targets.push_back(target);
    }
    return targets;
}

std::string Text(const std::vector<std::string>& targets) {
    std::string text;
    for (const std::string& t : targets) text += Encode(t) + "\n";
    return text;
}

// The list, locked; another run holds it only for a moment, so a few tries a tick apart.
std::unique_ptr<platform::RecordFile> LockList() {
    const std::string path = ListPath();
    if (path.empty()) return nullptr;
    if (!ViewConst::DirectoryExists(Folder())) ViewConst::ForceDirectories(Folder(), false);
    for (int attempt = 0; attempt < 30; ++attempt) {
        auto list = platform::RecordFile::Lock(path);
        if (!list) {
            platform::SleepUntilTick(platform::Ticks() + 1);
            continue;
        }
        if (list->Read()) return list;
        // Not a list of ours, or damaged: kept aside for whoever looks, and a new one begun.
        for (int n = 1; n <= 64; ++n) {
            const std::string damaged = path + ".damaged-" + std::to_string(n);
            if (!platform::FileTree::IdentityOf(damaged).Known() && list->MoveTo(damaged)) break;
        }
    }
    return nullptr;
}

std::vector<std::string> Parse(const std::optional<std::string>& text) { return Parse(text.value_or(std::string())); }

std::string RecordPathOf(const std::string& target) { return InstallTransaction::RecordPath(target); }

// Off the main thread: writing through to a busy disk may take a while.
void Save(platform::RecordFile& list, const std::string& text) {
    LongStep::RunToEnd([&list, &text] { list.Write(text); });
}

}  // namespace

void Note(const std::string& target) {
    if (!PlainPath(target)) return;
    auto list = LockList();
    if (!list) return;
    auto targets = Parse(list->Read());
    if (std::find(targets.begin(), targets.end(), target) != targets.end()) return;
    targets.push_back(target);
    Save(*list, Text(targets));
}

void Forget(const std::string& target) {
    if (platform::FileTree::IdentityOf(RecordPathOf(target)).Known()) return;
    // All of it off the main thread, the list's closing too: it comes at the end of an
    // installation, when the disk may still be busy writing it.
    LongStep::RunToEnd([&target] {
        auto list = LockList();
        if (!list) return;
        auto targets = Parse(list->Read());
        const auto it = std::find(targets.begin(), targets.end(), target);
        if (it == targets.end()) return;
        targets.erase(it);
        // A target forgotten need not reach the disk: a next run that still finds it listed
        // finds no record and forgets it.
        list->Write(Text(targets), platform::RecordFile::Reach::Cache);
    });
}

std::vector<std::string> Listed() {
    auto list = LockList();
    return list ? Parse(list->Read()) : std::vector<std::string>{};
}

void SettleAll() {
    // No list yet: nothing was ever left to settle, and nothing is made for it.
    const std::string path = ListPath();
    if (path.empty() || !ViewConst::FileExists(path)) return;
    // Settled without the list's lock: a settling may take a while, and other runs note theirs.
    for (const std::string& target : Listed()) InstallTransaction::Recover(target);
    auto list = LockList();
    if (!list) return;
    const std::vector<std::string> listed = Parse(list->Read());
    std::vector<std::string> keep;
    for (const std::string& target : listed)
        if (platform::FileTree::IdentityOf(RecordPathOf(target)).Known()) keep.push_back(target);
    // Written only when it changes: most runs find nothing to settle.
    if (keep != listed) list->Write(Text(keep));
}

}  // namespace PendingInstallations
