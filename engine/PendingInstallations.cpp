#include "engine/PendingInstallations.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <unordered_set>

#include "engine/InstallTransaction.h"
#include "engine/LongStep.h"
#include "engine/RecordText.h"
#include "platform/files/FileItem.h"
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

// How much of a list is read: far more targets than one user's installations ever leave. A larger
// list is no list of ours; it is set aside as damaged rather than read.
constexpr std::size_t kMostTargets = 4096;
constexpr std::int64_t kMostBytes = 1 << 20;

// The targets of the list's text, each once, in their order; nothing when there are more than
// kMostTargets.
std::optional<std::vector<std::string>> Parse(const std::string& text) {
    std::vector<std::string> targets;
    std::unordered_set<std::string> seen;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string target = Decode(text.substr(start, end - start));
        start = end + 1;
        if (!PlainPath(target) || !seen.insert(target).second) continue;
        if (targets.size() == kMostTargets) return std::nullopt;
        targets.push_back(target);
    }
    return targets;
}

std::string Text(const std::vector<std::string>& targets) {
    std::string text;
    for (const std::string& t : targets) text += Encode(t) + "\n";
    return text;
}

// Sets the list at `path` aside as damaged, by its identity (also when it was never opened): it is
// kept for whoever looks, and nothing is done for what it names.
bool SetAside(const std::string& path, const char* why) {
    const auto id = platform::FileTree::IdentityOf(path);
    if (!id.Known()) return false;
    for (int n = 1; n <= 64; ++n) {
        const std::string damaged = path + ".damaged-" + std::to_string(n);
        if (platform::FileTree::IdentityOf(damaged).Known()) continue;
        if (!platform::FileTree::MoveIfSame(path, id, damaged)) return false;
        std::cerr << "varno-installer: a list of pending installations " << why << " was set aside: " << damaged << "\n";
        return true;
    }
    return false;
}

// The list, locked; another run holds it only for a moment, so a few tries a tick apart.
std::unique_ptr<platform::RecordFile> TryLock(const std::string& path) {
    for (int attempt = 0; attempt < 30; ++attempt) {
        platform::RecordFile::Refusal why = platform::RecordFile::Refusal::None;
        auto list = platform::RecordFile::Lock(path, &why, platform::RecordFile::kMostBytes);
        if (!list) {
            // Not a plain file of this account's within a list's size: never opened, never waited
            // for as if another run held it.
            if (why == platform::RecordFile::Refusal::NotOurs) {
                if (!SetAside(path, "that is not this installer's")) return nullptr;
                continue;
            }
            if (why != platform::RecordFile::Refusal::Busy) return nullptr;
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

// The list, locked, and its targets. One too large to be ours is renamed
// "Pending Installations.damaged-<n>" beside it, with nothing done for what it names, and a new
// empty list takes its place.
std::unique_ptr<platform::RecordFile> LockList(std::vector<std::string>& targets) {
    targets.clear();
    const std::string path = ListPath();
    if (path.empty()) return nullptr;
    if (!ViewConst::DirectoryExists(Folder())) ViewConst::ForceDirectories(Folder(), false);
    auto list = TryLock(path);
    if (!list) return nullptr;
    // Measured before it is read: a huge file is never read whole.
    auto item = platform::FileItem::FromPath(path);
    std::optional<std::vector<std::string>> parsed;
    // The file holds up to two versions of the list.
    if (item && item->Length() <= 2 * kMostBytes + 256) {
        const auto text = list->Read();
        if (text && static_cast<std::int64_t>(text->size()) <= kMostBytes) parsed = Parse(*text);
    }
    if (parsed) {
        targets = std::move(*parsed);
        return list;
    }
    for (int n = 1; n <= 64; ++n) {
        const std::string damaged = path + ".damaged-" + std::to_string(n);
        if (platform::FileTree::IdentityOf(damaged).Known() || !list->MoveTo(damaged)) continue;
        std::cerr << "varno-installer: a list of pending installations too large to be this installer's was set "
                     "aside: "
                  << damaged << "\n";
        list.reset();
        return TryLock(path);
    }
    return nullptr;
}

std::string RecordPathOf(const std::string& target) { return InstallTransaction::RecordPath(target); }

// Off the main thread: writing through to a busy disk may take a while.
void Save(platform::RecordFile& list, const std::string& text, platform::RecordFile::Reach reach) {
    LongStep::RunToEnd([&list, &text, reach] { list.Write(text, reach); });
}

}  // namespace

void Note(const std::string& target, bool throughToDisk) {
    if (!PlainPath(target)) return;
    std::vector<std::string> targets;
    auto list = LockList(targets);
    if (!list) return;
    const bool listed = std::find(targets.begin(), targets.end(), target) != targets.end();
    // A full list takes no more: this run's record is still settled by the next run of this setup.
    if (!listed && targets.size() >= kMostTargets) return;
    if (listed && !throughToDisk) return;
    if (!listed) targets.push_back(target);
    Save(*list, Text(targets), throughToDisk ? platform::RecordFile::Reach::Disk : platform::RecordFile::Reach::Cache);
}

void Forget(const std::string& target) {
    if (platform::FileTree::IdentityOf(RecordPathOf(target)).Known()) return;
    // All of it off the main thread, the list's closing too: it comes at the end of an
    // installation, when the disk may still be busy writing it.
    LongStep::RunToEnd([&target] {
        std::vector<std::string> targets;
        auto list = LockList(targets);
        if (!list) return;
        const auto it = std::find(targets.begin(), targets.end(), target);
        if (it == targets.end()) return;
        targets.erase(it);
        // A target forgotten need not reach the disk: a next run that still finds it listed
        // finds no record and forgets it.
        list->Write(Text(targets), platform::RecordFile::Reach::Cache);
    });
}

std::vector<std::string> Listed() {
    std::vector<std::string> targets;
    LockList(targets);
    return targets;
}

void SettleAll() {
    // No list yet: nothing was ever left to settle, and nothing is made for it.
    const std::string path = ListPath();
    if (path.empty() || !ViewConst::FileExists(path)) return;
    // Settled without the list's lock: a settling may take a while, and other runs note theirs.
    // A finished run's earlier installation that is still there only takes up space: it goes in
    // the background.
    for (const std::string& target : Listed()) InstallTransaction::Recover(target, true);
    std::vector<std::string> listed;
    auto list = LockList(listed);
    if (!list) return;
    std::vector<std::string> keep;
    for (const std::string& target : listed)
        if (platform::FileTree::IdentityOf(RecordPathOf(target)).Known()) keep.push_back(target);
    // Written only when it changes: most runs find nothing to settle. Only targets are dropped
    // here, which need not reach the disk (a next run that still finds one listed finds no record
    // and drops it again): the first window does not wait for a disk busy with other writes.
    if (keep != listed) list->Write(Text(keep), platform::RecordFile::Reach::Cache);
}

}  // namespace PendingInstallations
