#include "engine/InstallTransaction.h"

#include <map>
#include <sstream>

#include "engine/LongStep.h"
#include "platform/FileItem.h"
#include "platform/RecordFile.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"

namespace {

bool ItemExists(const std::string& path) {
    auto item = GlobalsLu::MyGetFolderItem(path);
    return item && (item->Exists() || item->IsAlias());
}

// A rename, which waits for the file system's journal on a busy disk: off the main thread.
bool MoveItem(const std::string& from, const std::string& to) {
    bool moved = false;
    LongStep::RunToEnd([&] {
        auto source = GlobalsLu::MyGetFolderItem(from);
        auto dest = GlobalsLu::MyGetFolderItem(to);
        moved = source && dest && source->Exists() && !ItemExists(to) && source->MoveTo(*dest);
    });
    return moved;
}

// Folder entries written through to the disk off the main thread.
void SyncFolder(const std::string& folder) {
    LongStep::RunToEnd([folder] { platform::RecordFile::SyncFolder(folder); });
}

// Deleted off the main thread: a large tree takes a while.
void DeleteTree(const std::string& path) {
    if (!ItemExists(path)) return;
    LongStep::RunToEnd([path] { ViewConst::DeleteFolderOrApp(path); });
}

std::string RecordPath(const std::string& base, const std::string& name) {
    return base + "." + name + ".install-record";
}

// A name the record may hold: one item beside the target, ours by its shape.
bool OwnName(const std::string& value, const std::string& name) {
    if (value.empty() || value.find('/') != std::string::npos) return false;
    const std::string prefix = "." + name + ".";
    return value.compare(0, prefix.size(), prefix) == 0 &&
           (value == prefix + "install-work" || value.compare(prefix.size(), 9, "previous-") == 0);
}

std::map<std::string, std::string> Fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) fields[line.substr(0, space)] = line.substr(space + 1);
    }
    return fields;
}

// The names an earlier installation is set aside under: ".<name>.previous-<n>", n from 1 to 64.
constexpr int kAsideNames = 64;
std::string AsideName(const std::string& name, int n) { return "." + name + ".previous-" + std::to_string(n); }

// The first set-aside name beside the target that exists (`existing`) or is free; empty when none.
std::string FirstAside(const std::string& base, const std::string& name, bool existing) {
    for (int n = 1; n <= kAsideNames; ++n) {
        const std::string candidate = AsideName(name, n);
        if (ItemExists(base + candidate) == existing) return candidate;
    }
    return {};
}

// The one place that finishes or undoes a run by what its record says.
void Settle(const std::string& base, const std::string& name, const std::string& aside, const std::string& work,
            const std::string& state) {
    const std::string target = base + name;
    if (OwnName(work, name)) DeleteTree(base + work);
    const bool asideOurs = OwnName(aside, name) && ItemExists(base + aside);
    if (state == "complete") {
        if (asideOurs && ItemExists(target)) DeleteTree(base + aside);
        return;
    }
    // Placed: what stands at the target is this run's, not complete: it goes.
    if (state == "placed" && ItemExists(target)) DeleteTree(target);
    if (asideOurs && !ItemExists(target)) MoveItem(base + aside, target);
    SyncFolder(base);
}

}  // namespace

InstallTransaction::InstallTransaction(const std::string& target, std::unique_ptr<platform::RecordFile> record)
    : target_(target), record_(std::move(record)) {
    base_ = ViewConst::ExtractFilePath(target_);
    name_ = ViewConst::ExtractFileName(target_);
}

void InstallTransaction::Recover(const std::string& target) {
    const std::string base = ViewConst::ExtractFilePath(target);
    const std::string name = ViewConst::ExtractFileName(target);
    if (base.empty() || name.empty()) return;
    const bool recorded = ItemExists(RecordPath(base, name));
    // Without a record, an earlier installation set aside with nothing in its place still comes
    // back.
    const std::string aside = FirstAside(base, name, true);
    if (!recorded && (aside.empty() || ItemExists(target))) return;
    auto record = platform::RecordFile::Lock(RecordPath(base, name));
    if (!record) return;   // another installer is at work on it
    auto fields = Fields(record->Read());
    if (fields.empty())
        Settle(base, name, aside, "", "prepared");
    else
        Settle(base, name, fields["aside"], fields["work"], fields["state"]);
    platform::RecordFile& held = *record;
    LongStep::RunToEnd([&held] { held.Remove(); });
}

std::unique_ptr<InstallTransaction> InstallTransaction::Begin(const std::string& target) {
    const std::string base = ViewConst::ExtractFilePath(target);
    const std::string name = ViewConst::ExtractFileName(target);
    if (base.empty() || name.empty()) return nullptr;
    auto record = platform::RecordFile::Lock(RecordPath(base, name));
    if (!record) return nullptr;
    // A record left by a run that ended without its recovery: settle it first.
    auto fields = Fields(record->Read());
    if (!fields.empty()) Settle(base, name, fields["aside"], fields["work"], fields["state"]);
    auto tx = std::make_unique<InstallTransaction>(target, std::move(record));
    tx->work_ = "." + name + ".install-work";
    tx->Save();
    return tx;
}

InstallTransaction::~InstallTransaction() {
    try {
        if (!finished_) RollBack();
    } catch (...) {
        // The record stays; the next run settles it.
    }
}

void InstallTransaction::Save() {
    std::string text = "target " + name_ + "\n";
    if (!aside_.empty()) text += "aside " + aside_ + "\n";
    if (!work_.empty()) text += "work " + work_ + "\n";
    text += "state " + state_ + "\n";
    // Written through to the disk, which may take a while on a busy one: off the main thread.
    platform::RecordFile& record = *record_;
    LongStep::RunToEnd([&record, text] { record.Write(text); });
}

bool InstallTransaction::SetAsideExisting() {
    if (!ItemExists(target_)) return true;
    const std::string aside = FirstAside(base_, name_, false);
    if (aside.empty()) return false;
    // Said before it is done, so that a crash in between finds it.
    aside_ = aside;
    Save();
    if (MoveItem(target_, base_ + aside_)) {
        SyncFolder(base_);
        return true;
    }
    aside_.clear();
    Save();
    return false;
}

std::string InstallTransaction::MakeWorkFolder() {
    const std::string work = base_ + work_;
    DeleteTree(work);
    auto item = GlobalsLu::MyGetFolderItem(work);
    if (!item || !item->CreateAsFolder()) return {};
    item->SetPermissions(0700);
    return work;
}

bool InstallTransaction::Place(const std::string& from) {
    state_ = "placed";
    Save();
    if (!MoveItem(from, target_)) return false;
    SyncFolder(base_);
    return true;
}

std::string InstallTransaction::Complete() {
    if (finished_) return {};
    state_ = "complete";
    Save();
    DeleteTree(base_ + work_);
    std::string leftOver;
    if (!aside_.empty() && ItemExists(base_ + aside_)) {
        DeleteTree(base_ + aside_);
        if (ItemExists(base_ + aside_)) {
            // Not hidden under a dot-name: the user is told where it is and can remove it.
            for (int n = 1; n <= 64 && leftOver.empty(); ++n) {
                const std::string visible =
                    base_ + name_ + " (previous" + (n > 1 ? " " + std::to_string(n) : std::string()) + ")";
                if (!ItemExists(visible) && MoveItem(base_ + aside_, visible)) leftOver = visible;
            }
            if (leftOver.empty()) leftOver = base_ + aside_;
        }
    }
    platform::RecordFile& record = *record_;
    LongStep::RunToEnd([&record] { record.Remove(); });
    finished_ = true;
    return leftOver;
}

void InstallTransaction::RollBack() {
    if (finished_) return;
    finished_ = true;
    Settle(base_, name_, aside_, work_, state_);
    platform::RecordFile& record = *record_;
    LongStep::RunToEnd([&record] { record.Remove(); });
}
