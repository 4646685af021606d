#include "engine/InstallTransaction.h"

#include <iostream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/InstallSettling.h"
#include "engine/LongStep.h"
#include "engine/PendingInstallations.h"
#include "engine/RecordText.h"
#include "platform/app/BackgroundDelete.h"
#include "platform/app/BootId.h"
#include "platform/files/FileItem.h"
#include "platform/files/RecordFile.h"
#include "platform/files/Streams.h"
#include "support/GlobalsLu.h"
#include "support/SideBySide.h"
#include "support/ViewConst.h"

using platform::FileTree::Identity;
using platform::HeldFolder;
using Record = InstallRecord;

namespace {

constexpr int kAsideNames = InstallNames::kNumbered;
// How many items of the work folder a roll-back waits to see removed before it leaves the rest
// to go on in the background.
constexpr long kRemovalFirstItems = 2000;
// How many items of the earlier installation the end of an installation looks at for one that
// its removal would fail on.
constexpr long kLookedAtItems = 2000;

// What the installer leaves alone and why, for whoever looks into a run afterwards.
void Note(const std::string& text) { std::cerr << "varno-installer: " << text << "\n"; }

bool ItemExists(const std::string& path) { return platform::FileTree::IdentityOf(path).Known(); }

// Folder entries written through to the disk off the main thread.
using Reach = platform::RecordFile::Reach;

void SyncFolder(const std::string& folder, Reach reach = Reach::Disk) {
    if (reach == Reach::Cache) return;
    LongStep::RunToEnd([folder] { platform::RecordFile::SyncFolder(folder); });
}

bool MoveOurs(const std::string& from, const Identity& id, const std::string& to) {
    bool moved = false;
    LongStep::RunToEnd([&] { moved = platform::FileTree::MoveIfSame(from, id, to); });
    return moved;
}
bool RemoveOurs(const std::string& path, const Identity& id) {
    bool removed = false;
    LongStep::RunToEnd([&] { removed = platform::FileTree::RemoveIfSame(path, id); });
    return removed;
}

// The same for the items beside the target, named in the folder held open.
bool ExistsIn(const HeldFolder& in, const std::string& name) { return platform::FileTree::IdentityOf(in, name).Known(); }
bool MoveOursIn(const HeldFolder& in, const std::string& from, const Identity& id, const std::string& to) {
    bool moved = false;
    LongStep::RunToEnd([&] { moved = platform::FileTree::MoveIfSame(in, from, id, in, to); });
    return moved;
}
void SyncEntries(const HeldFolder& in, Reach reach = Reach::Disk) {
    if (reach == Reach::Cache) return;
    LongStep::RunToEnd([&in] { in.SyncEntries(); });
}
// A new folder `name` of ours beside the target and its token inside it, made off the main
// thread; the folder's identity, unknown when either cannot be made.
Identity MakeFolderIn(const HeldFolder& in, const std::string& name) {
    Identity id;
    LongStep::RunToEnd([&] {
        if (platform::FileTree::MakeFolder(in, name)) id = platform::FileTree::IdentityOf(in, name);
    });
    return id;
}
bool MakeEntryIn(const HeldFolder& in, const std::string& name, const Identity& id, const std::string& entry) {
    bool made = false;
    LongStep::RunToEnd([&] { made = platform::FileTree::MakeEntry(in, name, id, entry); });
    return made;
}

// New empty files of ours, made off the main thread: on a disk busy writing, making a file may
// wait for the journal.
bool MakeFiles(const std::vector<std::string>& paths) {
    bool made = true;
    LongStep::RunToEnd([&] {
        for (const std::string& path : paths) {
            auto item = GlobalsLu::MyGetFolderItem(path);
            made = made && item && platform::BinaryStream::CreateExclusive(*item, 0600);
        }
    });
    return made;
}

// A new folder of ours that only this account can enter, made off the main thread.
bool MakeFolder(const std::string& path, int mode = 0700) {
    bool made = false;
    LongStep::RunToEnd([&] {
        auto item = GlobalsLu::MyGetFolderItem(path);
        made = item && item->CreateAsFolder();
        if (made && mode) item->SetPermissions(mode);
    });
    return made;
}

using RecordText::Encode;
using RecordText::PlainPath;

using InstallNames::StashRoot;
bool InStashRoot(const std::string& path, const std::string& root) {
    return !root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0;
}
std::string IdText(const Identity& id) { return ItemIdentity::Text(id); }
// A laid item's line ends with its size when it is a file: a roll-back that finds it another size
// knows it changed, also when that came right after the list's last write.
std::string MadeLine(const std::string& path, const Identity& id, const std::string& fresh) {
    const std::int64_t size = platform::FileTree::FileSizeOf(fresh);
    return "made " + Encode(path) + " " + IdText(id) + (size >= 0 ? " " + std::to_string(size) : std::string()) + "\n";
}
std::string Holder(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Takes the record of `target` and settles what it says, so that it is free for a new run;
// a record that is not whole and ours is renamed aside as damaged, and nothing is done for it.
// nullptr when another running installer holds it.
// With `freeSpaceLater`, what a finished run set aside only to free space is removed in the
// background, which takes the record with it (nullptr is returned then too).
std::unique_ptr<platform::RecordFile> TakeAndSettle(const std::string& target, const std::shared_ptr<HeldFolder>& beside,
                                                    bool freeSpaceLater = false) {
    const std::string path = InstallNames::Record(target);
    // A record this program's start-up left to a removal in the background is free once the
    // removal is done; a run that needs it waits for that, with events running.
    if (!freeSpaceLater && platform::BackgroundDelete::HoldsRecord(path))
        LongStep::WaitFor([&path] { return !platform::BackgroundDelete::HoldsRecord(path); });
    const std::string recordName = ViewConst::ExtractFileName(path);
    platform::RecordFile::Refusal why = platform::RecordFile::Refusal::None;
    constexpr std::int64_t kMost = platform::RecordFile::kMostBytes;
    auto record = platform::RecordFile::Lock(*beside, recordName, &why, kMost);
    if (!record && why == platform::RecordFile::Refusal::NotOurs) {
        // Not a plain file of this account's within the size of a record (a FIFO, a device, a
        // link, a file another account put there, a huge one): never opened, never read, never
        // taken for another installer's lock. It goes aside by its identity, unopened.
        const Identity id = platform::FileTree::IdentityOf(*beside, recordName);
        for (int n = 1; n <= kAsideNames && id.Known(); ++n) {
            const std::string damaged = ViewConst::ExtractFileName(InstallNames::DamagedRecord(target, n));
            if (ExistsIn(*beside, damaged)) continue;
            if (!MoveOursIn(*beside, recordName, id, damaged)) break;
            Note("a record that is not whole or not this installer's was set aside: " + beside->MacPathOf(damaged));
            record = platform::RecordFile::Lock(*beside, recordName, &why, kMost);
            break;
        }
        if (!record) Note("a record that is not this installer's could not be set aside: " + beside->MacPathOf(recordName));
    }
    if (!record) return nullptr;
    // The reference for changes since: taken before anything is done under the record.
    const std::int64_t lastWrite = record->ChangedNs();
    const auto text = record->Read();
    // Never written: nothing was done under it (every step is recorded before it is taken).
    if (text && text->empty()) return record;
    if (text) {
        if (auto r = Record::Parse(*text, target)) {
            // A completion that may not have reached the disk before the machine went down (it
            // was written in an earlier boot, and the sync that comes before any deletion never
            // marked it): the new installation may hold files whose data was lost. It is undone
            // like a run that never completed, the user's changes since kept.
            if (r->state == "complete" && !r->synced && !r->undo && r->EarlierBoot(platform::BootId())) {
                Note("the installation at " + target +
                     " completed in an earlier boot before it was known to be on the disk; it is undone");
                auto judged = InstallSettling::Judge(*r, *beside, lastWrite);
                platform::RecordFile& held = *record;
                LongStep::RunToEnd([&held, &judged] { held.Write(judged.Text(), Reach::Cache); });
                InstallSettling::RollBack(judged, *beside);
            } else if (r->state == "complete" && !r->undo) {
                InstallSettling::RemoveOwn(*r, *beside);
                if (freeSpaceLater) {
                    const InstallRecord done = *r;
                    platform::RecordFile* held = record.get();
                    platform::BackgroundDelete::Run(
                        [done, beside, held](const std::atomic<bool>* stop, long* budget) {
                            return InstallSettling::RemoveReplaced(done, *beside, stop, budget, held);
                        },
                        record, 0);
                } else {
                    InstallSettling::RemoveReplaced(*r, *beside, nullptr, nullptr, record.get());
                }
            } else {
                // Judged first, before anything is changed, and said so in the record: a roll-back
                // cut short leaves its own changes, which the next run must not take for the user's.
                Record judged = r->undo ? *r : InstallSettling::Judge(*r, *beside, lastWrite);
                if (!r->undo) {
                    platform::RecordFile& held = *record;
                    LongStep::RunToEnd([&held, &judged] { held.Write(judged.Text(), Reach::Cache); });
                }
                InstallSettling::RollBack(judged, *beside);
            }
            return record;
        }
    }
    for (int n = 1; n <= kAsideNames; ++n) {
        const std::string damaged = ViewConst::ExtractFileName(InstallNames::DamagedRecord(target, n));
        if (!ExistsIn(*beside, damaged) && record->Rename(damaged)) {
            Note("a record that is not whole or not this installer's was set aside: " + beside->MacPathOf(damaged));
            record.reset();
            return platform::RecordFile::Lock(*beside, recordName, nullptr, kMost);
        }
    }
    return nullptr;
}

// Runs the calls of one step of the transaction in turn on the worker, as one step: each of them
// alone is a call or two, and when every CPU is busy each trip back to the main thread between
// them waits for a CPU twice. The steps nested in it run where they are called.
template <class Steps>
auto AsOneStep(Steps&& steps) {
    decltype(steps()) result{};
    LongStep::RunToEnd([&] { result = steps(); });
    return result;
}

void Drop(std::unique_ptr<platform::RecordFile>& record, Reach reach = Reach::Disk) {
    if (!record) return;
    // Closed on the worker too: the last descriptor of a removed file takes the file with it,
    // which on a disk busy writing waits for the journal.
    LongStep::RunToEnd([&record, reach] {
        record->Remove(reach);
        record.reset();
    });
}

}  // namespace

std::string InstallTransaction::RecordPath(const std::string& target) { return InstallNames::Record(target); }

int InstallTransaction::FinishHandedOver(std::unique_ptr<platform::RecordFile> record) {
    if (!record) return 1;
    const auto text = record->Read();
    const std::string host = record->HostPath();
    // The record names its target; it must also be the record beside that target.
    std::string target;
    if (text) {
        const std::size_t at = text->find("\ntarget ");
        const std::size_t end = at == std::string::npos ? at : text->find('\n', at + 1);
        if (end != std::string::npos) target = RecordText::Decode(text->substr(at + 8, end - at - 8)).value_or("");
    }
    auto r = text && PlainPath(target) ? Record::Parse(*text, target) : std::nullopt;
    auto recordItem = GlobalsLu::MyGetFolderItem(InstallNames::Record(target));
    if (!r || !recordItem || recordItem->HostPath() != host) return 1;
    auto beside = HeldFolder::Open(ViewConst::ExtractFilePath(target));
    if (!beside) return 1;
    // A completed run's replaced items, or what a cancelled run made (its work folder, the new
    // folder moved into it), removed to the end.
    if (r->state == "complete" && !r->undo) {
        if (!InstallSettling::RemoveReplaced(*r, *beside, nullptr, nullptr, record.get())) return 1;
    } else {
        InstallSettling::RollBack(*r, *beside);
    }
    record->Remove();
    return 0;
}

InstallTransaction::InstallTransaction(const std::string& target, std::shared_ptr<HeldFolder> beside,
                                       std::unique_ptr<platform::RecordFile> record)
    : target_(target), beside_(std::move(beside)), record_(std::move(record)), state_(std::make_unique<Record>()) {
    name_ = ViewConst::ExtractFileName(target_);
    state_->target = target_;
    state_->boot = platform::BootId();
}

void InstallTransaction::Recover(const std::string& target, bool freeSpaceLater) {
    if (ViewConst::ExtractFilePath(target).empty() || ViewConst::ExtractFileName(target).empty()) return;
    // Without a record nothing beside the target is ours to judge.
    if (!ItemExists(RecordPath(target))) return;
    auto beside = HeldFolder::Open(ViewConst::ExtractFilePath(target));
    if (!beside) return;
    auto record = TakeAndSettle(target, beside, freeSpaceLater);
    Drop(record);
}

std::unique_ptr<InstallTransaction> InstallTransaction::Begin(const std::string& target, const std::string& alsoHold) {
    if (ViewConst::ExtractFilePath(target).empty() || ViewConst::ExtractFileName(target).empty()) return nullptr;
    // Noted in the user's list first, so that the next run of any setup finds the records. A
    // fresh installation's record need not outlive a power loss, and neither does the note: it
    // is written through to the disk before the record is (Save), once the run holds anything of
    // the user's. A patch holds the installed folder's record from the start, and a replace the
    // earlier installation standing at the target: their notes reach the disk before the record
    // file is made, so that the next run after a power loss finds whatever is left of it.
    const bool usersAtTarget = ItemExists(target);
    const bool throughToDisk = !alsoHold.empty() || usersAtTarget;
    if (throughToDisk) PendingInstallations::Note(alsoHold);
    PendingInstallations::Note(target, throughToDisk);
    auto beside = HeldFolder::Open(ViewConst::ExtractFilePath(target));
    if (!beside) return nullptr;
    std::unique_ptr<platform::RecordFile> held;
    if (!alsoHold.empty()) {
        auto heldBeside = HeldFolder::Open(ViewConst::ExtractFilePath(alsoHold));
        held = heldBeside ? TakeAndSettle(alsoHold, heldBeside) : nullptr;
        if (!held) return nullptr;
    }
    auto record = TakeAndSettle(target, beside);
    if (!record) {
        if (held) {
            // Ours for a moment only: it goes, and nothing was done under it.
            Drop(held);
        }
        return nullptr;
    }
    auto tx = std::make_unique<InstallTransaction>(target, beside, std::move(record));
    tx->listedOnDisk_ = throughToDisk;
    // Whatever stands at the target already is the user's (an earlier installation the run will
    // replace): the record reaches the disk from its first version, before the first item it
    // names is made, so that after a power loss the next run finds it whole (a fresh
    // installation's record still only reaches the cache).
    tx->usersItems_ = usersAtTarget;
    if (held) {
        Record nothing;
        nothing.target = alsoHold;
        const std::string text = nothing.Text();
        platform::RecordFile& h = *held;
        LongStep::RunToEnd([&h, text] { h.Write(text); });
        tx->held_ = std::move(held);
        tx->heldTarget_ = alsoHold;
    }
    tx->Save();
    return tx;
}

InstallTransaction::~InstallTransaction() {
    try {
        if (!finished_) RollBack();
    } catch (...) {
        // The record stays; the next run settles it.
    }
    StopLettingGo();
}

void InstallTransaction::StopLettingGo() {
    stopLettingGo_ = true;
    if (lettingGo_.joinable()) lettingGo_.join();
}

Reach InstallTransaction::RecordReach() {
    usersItems_ = usersItems_ || state_->aside || !state_->replaced.empty() || state_->stash || held_ ||
                  !state_->holdings.empty() || !state_->folders.empty();
    return usersItems_ ? Reach::Disk : Reach::Cache;
}

void InstallTransaction::Save() { Save(RecordReach()); }

void InstallTransaction::Save(Reach reach) {
    if (reach == Reach::Disk && !listedOnDisk_) {
        PendingInstallations::Note(target_);
        listedOnDisk_ = true;
    }
    const std::string text = state_->Text();
    // Writing through to a busy disk may take a while: off the main thread.
    platform::RecordFile& record = *record_;
    LongStep::RunToEnd([&record, text, reach] { record.Write(text, reach); });
}

bool InstallTransaction::SetAsideExisting() {
    const Identity id = platform::FileTree::IdentityOf(*beside_, name_);
    if (!id.Known()) return true;
    std::string aside;
    for (int n = 1; n <= kAsideNames && aside.empty(); ++n)
        if (!ExistsIn(*beside_, InstallNames::Aside(name_, n))) aside = InstallNames::Aside(name_, n);
    if (aside.empty()) return false;
    // Said before it is done, so that a crash in between finds it.
    state_->aside = Record::Folder{aside, id, ""};
    Save();
    if (MoveOursIn(*beside_, name_, id, aside)) {
        SyncEntries(*beside_);
        // Its files are deleted once the new installation stands; meanwhile the new one's take
        // their place in memory, freed a moment before, rather than memory that stood unused.
        // Begun already while it stood at its place (LetGoOfExisting), the walk goes on through
        // the move: it holds the folder open.
        if (!lettingGo_.joinable()) LetGoOf(aside, id);
        return true;
    }
    state_->aside.reset();
    Save();
    return false;
}

void InstallTransaction::LetGoOfExisting() {
    existing_ = platform::FileTree::IdentityOf(*beside_, name_);
    if (existing_.Known()) LetGoOf(name_, existing_);
}

bool InstallTransaction::ExistingChanged() const {
    const Identity now = platform::FileTree::IdentityOf(*beside_, name_);
    return now.Known() && !(now == existing_);
}

void InstallTransaction::LetGoOf(const std::string& name, const Identity& id) {
    StopLettingGo();
    stopLettingGo_ = false;
    try {
        lettingGo_ = std::thread([beside = beside_, name, id, &stop = stopLettingGo_] {
            platform::FileTree::LetGoOfCache(*beside, name, id, stop);
        });
    } catch (const std::system_error&) {
        // No thread to spare: the new installation is written all the same.
    }
}

std::string InstallTransaction::MakeWorkFolder() {
    return AsOneStep([&] { return MakeWorkFolderSteps(); });
}

std::string InstallTransaction::MakeWorkFolderSteps() {
    // A folder under the work name that no record proves ours is left where it is: another name.
    std::string name;
    for (int n = 1; n <= kAsideNames && name.empty(); ++n)
        if (!ExistsIn(*beside_, InstallNames::Work(name_, n))) name = InstallNames::Work(name_, n);
    if (name.empty()) return {};
    // Recorded before it is made, by the token it will hold: a crash in between leaves at most an
    // empty folder, which the next run removes. So is the token of the new folder that will move
    // to the target: from here on, whatever stands there holding that token is the run's.
    const std::string token = ItemIdentity::NewToken();
    state_->work = Record::Folder{name, Identity{}, token};
    if (!state_->placed) state_->placed = Record::Folder{"", Identity{}, ItemIdentity::NewToken()};
    Save();
    const Identity id = MakeFolderIn(*beside_, name);
    if (!id.Known()) return {};
    state_->work->id = id;
    Save();
    if (!MakeEntryIn(*beside_, name, id, token)) return {};
    workPath_ = beside_->MacPathOf(name);
    return workPath_;
}

bool InstallTransaction::Place(const std::string& from) {
    return AsOneStep([&] { return PlaceSteps(from); });
}

bool InstallTransaction::PlaceSteps(const std::string& from) {
    StopLettingGo();
    auto holder = HeldFolder::Open(Holder(from));
    if (!holder) return false;
    const Identity id = platform::FileTree::IdentityOf(*holder, Leaf(from));
    // The token was recorded with the work folder, before the expansion (through to the disk when
    // anything of the user's was set aside): what follows need not wait for the disk, which by now
    // may be busy writing the expanded files. A kill loses none of it; after a power loss the
    // record may lack the identity, and the next run knows the folder by the token it holds.
    const std::string token =
        state_->placed && !state_->placed->id.Known() ? state_->placed->token : ItemIdentity::NewToken();
    if (!id.Known() || !MakeEntryIn(*holder, Leaf(from), id, token)) return false;
    state_->placed = Record::Folder{"", id, token};
    state_->state = "placed";
    Save(Reach::Cache);
    bool moved = false;
    LongStep::RunToEnd([&] { moved = platform::FileTree::MoveIfSame(*holder, Leaf(from), id, *beside_, name_); });
    // Written again once it stands (into the cache, a write of a few hundred bytes): the move
    // changed the folder, and a next run judging whether the user changed it since counts from
    // the record's last write.
    if (moved) Save(Reach::Cache);
    return moved;
}

bool InstallTransaction::RemovePlaced() {
    if (!state_->placed || !state_->placed->id.Known()) return false;
    bool removed = false;
    LongStep::RunToEnd([&] {
        removed = platform::FileTree::RemoveIfSame(*beside_, name_, state_->placed->id) ||
                  !platform::FileTree::Present(*beside_, name_, state_->placed->id);
    });
    return removed;
}

bool InstallTransaction::RetirePlaced() {
    if (!state_->placed || !state_->placed->id.Known() || !state_->work || !state_->work->id.Known()) return false;
    // The work folder is the run's own and goes whole, whatever it holds: nothing more to record.
    bool moved = false;
    LongStep::RunToEnd([&] {
        const auto work = platform::FileTree::OpenIfSame(*beside_, state_->work->name, state_->work->id);
        moved = work && platform::FileTree::MoveIfSame(*beside_, name_, state_->placed->id, *work, name_);
    });
    return moved;
}

bool InstallTransaction::SetAsideItem(const std::string& path) {
    if (!PlainPath(path)) return !ItemExists(path);
    const Identity id = platform::FileTree::IdentityOf(path);
    if (!id.Known()) return true;
    std::string aside;
    for (int n = 1; n <= kAsideNames && aside.empty(); ++n)
        if (!ItemExists(InstallNames::Replaced(path, n))) aside = InstallNames::Replaced(path, n);
    if (aside.empty()) return false;
    state_->replaced.push_back({path, aside, id});
    Save();
    if (MoveOurs(path, id, aside)) return true;
    state_->replaced.pop_back();
    Save();
    return false;
}

void InstallTransaction::Touch(const std::vector<std::string>& moving) {
    state_->moving = moving;
    Save();
    state_->moving.clear();
}

bool InstallTransaction::MakeFolders(const std::string& path) {
    if (!PlainPath(path)) return false;
    // The missing folders, outermost first.
    std::vector<std::string> missing;
    for (std::string at = path; !at.empty() && !ViewConst::DirectoryExists(at); at = Holder(at)) {
        if (ItemExists(at)) return false;   // something that is no folder stands in the way
        missing.insert(missing.begin(), at);
    }
    for (const std::string& folder : missing) {
        state_->folders.push_back(folder);
        Save();
        if (!MakeFolder(folder, 0)) return false;
    }
    return true;
}

std::string InstallTransaction::BeginCopy(const std::string& destination) {
    if (!PlainPath(destination)) return {};
    Record::Holding h{destination, ItemIdentity::NewToken(), std::nullopt};
    const std::string holding = InstallNames::Holding(destination, h.token);
    state_->holdings.push_back(h);
    Save();
    if (!MakeFolder(holding)) return {};
    const Identity id = platform::FileTree::IdentityOf(holding);
    if (!id.Known()) return {};
    state_->holdings.back().id = id;
    Save();
    if (!MakeFiles({holding + "/" + h.token})) return {};
    return holding + "/" + Leaf(destination);
}

namespace {

// The holder of a copy to `destination` goes, with whatever it still holds.
void DropHolding(Record& state, const std::string& destination) {
    for (auto it = state.holdings.begin(); it != state.holdings.end(); ++it) {
        if (it->destination != destination) continue;
        const std::string holding = InstallNames::Holding(destination, it->token);
        if (it->id && platform::FileTree::HoldsEntry(holding, *it->id, it->token))
            RemoveOurs(holding, *it->id);
        else if (it->id)
            LongStep::RunToEnd([&] { platform::FileTree::RemoveEmptyIfSame(holding, *it->id); });
        state.holdings.erase(it);
        return;
    }
}

}  // namespace

bool InstallTransaction::EndCopy(const std::string& destination) {
    const Record::Holding* h = nullptr;
    for (const auto& x : state_->holdings)
        if (x.destination == destination) h = &x;
    if (!h) return false;
    const std::string copy = InstallNames::Holding(destination, h->token) + "/" + Leaf(destination);
    const Identity id = platform::FileTree::IdentityOf(copy);
    bool placed = false;
    if (id.Known()) {
        // Recorded before it moves into place.
        state_->made.push_back({destination, id});
        Save();
        placed = MoveOurs(copy, id, destination);
        if (!placed) state_->made.pop_back();
    }
    DropHolding(*state_, destination);
    Save();
    return placed;
}

void InstallTransaction::AbandonCopy(const std::string& destination) {
    DropHolding(*state_, destination);
    Save();
}

void InstallTransaction::PutBack(const std::string& path) {
    for (auto it = state_->replaced.rbegin(); it != state_->replaced.rend(); ++it) {
        if (it->path != path) continue;
        if (!ItemExists(path) && MoveOurs(it->aside, it->id, path)) {
            state_->replaced.erase(std::next(it).base());
            Save();
        }
        return;
    }
}

bool InstallTransaction::MakeStash() {
    if (!stashPath_.empty()) return stashList_ != nullptr;
    const std::string stashName = InstallNames::Stash(name_);
    const std::string stash = beside_->MacPathOf(stashName);
    if (const Identity left = platform::FileTree::IdentityOf(*beside_, stashName); left.Known()) {
        // Left by an earlier run that no record settles (its record damaged, or items kept in it
        // whose places were taken): kept under a numbered name for whoever looks, never a reason
        // to leave this run's items unguarded.
        std::string kept;
        for (int n = 1; n <= kAsideNames && kept.empty(); ++n) {
            const std::string earlier = InstallNames::StashAside(name_, n);
            if (!ExistsIn(*beside_, earlier) && MoveOursIn(*beside_, stashName, left, earlier)) kept = earlier;
        }
        if (kept.empty()) return false;
        Note("items an earlier run set aside are kept at " + beside_->MacPathOf(kept));
    }
    const std::string token = ItemIdentity::NewToken();
    const std::string listPath = stash + "/list";
    // Recorded before it is made, by the token it will hold.
    state_->stash = Record::Folder{stashName, Identity{}, token};
    Save();
    const Identity sid = MakeFolderIn(*beside_, stashName);
    if (!sid.Known()) return false;
    state_->stash->id = sid;
    Save();
    if (!MakeEntryIn(*beside_, stashName, sid, token) || !MakeFiles({listPath})) return false;
    stashPath_ = stash;
    // Open for the whole run: a step of many items appends a line or two for each.
    auto list = GlobalsLu::MyGetFolderItem(listPath);
    if (list && !list->IsAlias()) stashList_ = platform::BinaryStream::Open(*list, true);
    if (!stashList_) return false;
    // The stash holds the user's items: its list and token, and the stash itself, are named on the
    // disk before anything moves into it.
    SyncFolder(stashPath_);
    SyncEntries(*beside_);
    return true;
}

bool InstallTransaction::Stashes(const std::string& path) const {
    return PlainPath(path) && InStashRoot(path, StashRoot(target_));
}

bool InstallTransaction::Stash(const std::string& path) {
    const Identity id = platform::FileTree::IdentityOf(path);
    if (!id.Known()) return true;
    if (!Stashes(path) || !MakeStash()) return false;
    const std::string slot = std::to_string(++stashCount_);
    // Noted before it is moved: a crash in between finds a line whose item is still in place.
    if (!AppendStash("replaced " + Encode(path) + " " + slot + " " + IdText(id) + "\n") || !SyncStash()) return false;
    // One rename among many of a step that runs item by item: done here, not on a worker.
    if (!platform::FileTree::MoveIfSame(path, id, stashPath_ + "/" + slot)) return false;
    stashed_[path] = {slot, id};
    return true;
}

bool InstallTransaction::StashFolders(const std::string& path) {
    std::vector<std::string> missing;
    for (std::string at = path; Stashes(at) && !ViewConst::DirectoryExists(at); at = Holder(at)) {
        if (ItemExists(at)) return false;   // something that is no folder stands in the way
        missing.insert(missing.begin(), at);
    }
    if (missing.empty()) return ViewConst::DirectoryExists(path);
    if (!MakeStash()) return false;
    // All noted, and the notes synced once, before the first is made.
    std::string lines;
    for (const std::string& folder : missing) lines += "folder " + Encode(folder) + "\n";
    if (!AppendStash(lines) || !SyncStash()) return false;
    for (const std::string& folder : missing)
        if (!MakeFolder(folder, 0)) return false;
    return true;
}

void InstallTransaction::StashMade(const std::string& path) {
    const Identity id = platform::FileTree::IdentityOf(path);
    if (!id.Known() || !Stashes(path) || !MakeStash()) return;
    AppendStash("made " + Encode(path) + " " + IdText(id) + "\n");
}

void InstallTransaction::Unstash(const std::string& path) {
    Stashed was;
    {
        std::lock_guard<std::mutex> lock(stashMutex_);
        const auto it = stashed_.find(path);
        if (it == stashed_.end()) return;
        was = it->second;
    }
    if (ItemExists(path) || !platform::FileTree::MoveIfSame(stashPath_ + "/" + was.slot, was.id, path)) return;
    std::lock_guard<std::mutex> lock(stashMutex_);
    stashed_.erase(path);
}

InstallTransaction::Laid InstallTransaction::LayInPlace(const std::string& fresh, const std::string& path) {
    return LayOne(laying_, fresh, path);
}

std::vector<InstallTransaction::Laid> InstallTransaction::LayAllInPlace(
    const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<Laid> laid(items.size(), Laid::Failed);
    if (items.empty() || !MakeStash()) return laid;
    // Every item is noted before any of them moves, and the notes go through to the disk once for
    // them all: one sync for the step, not one for each item. An item found otherwise when it is
    // laid is noted again, alone; a line for an item that never moved undoes nothing.
    std::vector<Noted> noted(items.size());
    SideBySide::ForEach(items.size(), [&](std::size_t, std::size_t i) {
        if (Stashes(items[i].second)) {
            noted[i].made = platform::FileTree::IdentityOf(items[i].first);
            noted[i].old = platform::FileTree::IdentityOf(items[i].second);
        }
        return true;
    });
    {
        // "step": what follows moves after this write, and what came before has moved.
        std::string lines = "step\n";
        std::lock_guard<std::mutex> lock(stashMutex_);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!noted[i].made.Known()) continue;
            const std::string path = Encode(items[i].second);
            if (noted[i].old.Known()) {
                noted[i].slot = std::to_string(++stashCount_);
                lines += "replaced " + path + " " + noted[i].slot + " " + IdText(noted[i].old) + "\n";
            }
            lines += MadeLine(items[i].second, noted[i].made, items[i].first);
        }
        if (lines.size() > 5 && (!AppendStash(lines) || !SyncStash())) return laid;
    }
    // Many items are laid by a few workers side by side: the renames in one folder wait for one
    // another in the file system, the reading of identities and the noting between them need
    // not. Each item is noted before it moves, whichever worker lays it, so the list undoes any
    // state a crash leaves. Each worker holds the folders of its own.
    std::vector<Holders> holders(SideBySide::kWorkers);
    holders[0] = std::move(laying_);
    SideBySide::ForEach(items.size(), [&](std::size_t worker, std::size_t i) {
        laid[i] = LayOne(holders[worker], items[i].first, items[i].second, &noted[i]);
        return true;
    });
    laying_ = std::move(holders[0]);
    return laid;
}

InstallTransaction::Laid InstallTransaction::LayOne(Holders& holders, const std::string& fresh,
                                                    const std::string& path, const Noted* noted) {
    if (!Stashes(path) || !MakeStash()) return Laid::Failed;
    // The folders of one folder's many items held once for all of them: the stash's checked to be
    // the recorded one, and nothing looked up again by its path for each item.
    if (!holders.laying || holders.from != Holder(fresh) || holders.to != Holder(path)) {
        holders.laying = std::make_unique<platform::FileTree::Laying>(Holder(fresh), Holder(path), stashPath_,
                                                                      state_->stash->id);
        holders.from = Holder(fresh);
        holders.to = Holder(path);
    }
    platform::FileTree::Laying& laying = *holders.laying;
    // Folders that cannot be held are left to the item-by-item way, which says what fails.
    if (!laying.Valid()) return Laid::NotMoved;
    Identity made, old;
    laying.Look(Leaf(fresh), Leaf(path), made, old);
    if (!made.Known()) return Laid::Failed;
    // A rename does not cross into another file system (one mounted inside the installed folder).
    if (laying.Device() != made.device) return Laid::NotMoved;
    // Both lines before anything moves: the item it replaces, then the one it puts there, whose
    // identity a rename keeps.
    std::string slot;
    if (noted && noted->made == made && noted->old.Known() == old.Known() && (!old.Known() || noted->old == old)) {
        slot = noted->slot;   // noted, and synced, before the step began
    } else {
        std::lock_guard<std::mutex> lock(stashMutex_);
        if (old.Known()) slot = std::to_string(++stashCount_);
        std::string lines = "step\n";
        if (old.Known()) lines += "replaced " + Encode(path) + " " + slot + " " + IdText(old) + "\n";
        lines += MadeLine(path, made, fresh);
        if (!AppendStash(lines) || !SyncStash()) return Laid::Failed;
    }
    const auto outcome = laying.Lay(slot);
    if (outcome == platform::FileTree::Laying::Outcome::NothingMoved) return Laid::Failed;
    if (old.Known()) {
        std::lock_guard<std::mutex> lock(stashMutex_);
        stashed_[path] = {slot, old};
    }
    if (outcome == platform::FileTree::Laying::Outcome::Laid) return Laid::Moved;
    Unstash(path);
    return Laid::Failed;
}

bool InstallTransaction::AppendStash(const std::string& line) {
    if (!stashList_ || !stashList_->Write(line)) return false;
    stashUnsynced_ = true;
    return true;
}

bool InstallTransaction::SyncStash() {
    if (!stashList_) return false;
    if (!stashUnsynced_) return true;
    if (!stashList_->Sync()) return false;
    stashUnsynced_ = false;
    return true;
}

void InstallTransaction::Flush() {
    // The step has ended: the folders it held go (another step may find others under their names),
    // and so does what it stashed where, which only undoing one of its own items needed. Let go
    // of now, while it is cheap: a removal begun later may fork, and every page this process
    // writes while the child lives is copied.
    laying_ = Holders();
    stashed_.clear();
    stashed_.rehash(0);
    // The list before the folder: the moves into the stash reach the disk with the folder's
    // entries, and a list that did not would leave them named nowhere after a power loss. (Each
    // step of moves synced its lines already; what is left is a copy's line noted after it.)
    if (stashList_ && RecordReach() == Reach::Disk) LongStep::RunToEnd([this] { SyncStash(); });
    if (!stashPath_.empty()) SyncFolder(stashPath_, RecordReach());
    SyncEntries(*beside_, RecordReach());
}

std::string InstallTransaction::Complete() {
    return AsOneStep([&] { return CompleteSteps(); });
}

std::string InstallTransaction::CompleteSteps() {
    StopLettingGo();
    if (finished_) return {};
    state_->state = "complete";
    // Not waited for either: nothing of the user's goes before the removal below has synced the
    // file system, this record with it. A power loss before that finds the run unfinished, and
    // the earlier installation comes back.
    Save(Reach::Cache);
    finished_ = true;
    InstallSettling::RemoveOwn(*state_, *beside_);
    std::string leftOver;
    // An earlier installation that its removal would fail on is shown under a visible name now,
    // while the user is there to be told. It is only looked at, so this waits for nothing the disk
    // has yet to write.
    if (state_->aside) {
        LongStep::RunToEnd(
            [&] { leftOver = InstallSettling::KeepIfUndeletable(*state_, *beside_, kLookedAtItems); });
        if (!leftOver.empty()) {
            state_->aside.reset();
            Save();
        }
    }
    // What the new installation replaced goes off the waiting path, each item only once the new
    // installation is on the disk: on a worker and, at the program's end, in a process of its own
    // that holds the record until it is done. Nobody waits for it: the sync it begins with can
    // take seconds while the disk writes what was just installed.
    const Record done = *state_;
    if (state_->aside || state_->stash || !state_->replaced.empty()) {
        platform::RecordFile* held = record_.get();
        platform::BackgroundDelete::Run(
            [done, beside = beside_, held](const std::atomic<bool>* stop, long* budget) {
                return InstallSettling::RemoveReplaced(done, *beside, stop, budget, held);
            },
            record_, 0);
    }
    const auto reach = RecordReach();
    Drop(record_, reach);
    // The installed folder's record names nothing (it only kept other runs away from the folder):
    // its removal need not wait for the disk, busy with the sync the removal above begins with.
    // One that a crash leaves is read by the next run as nothing to do.
    Drop(held_, Reach::Cache);
    PendingInstallations::Forget(target_);
    if (!heldTarget_.empty()) PendingInstallations::Forget(heldTarget_);
    return leftOver;
}

void InstallTransaction::RollBack() {
    StopLettingGo();
    if (finished_) return;
    finished_ = true;
    // Said first: what the roll-back changes from here on is its own, for a next run that finds it
    // cut short. Into the cache only: lost with the power, the record is judged again, and what
    // changed since is kept (never deleted).
    state_->undo = true;
    Save(Reach::Cache);
    // Putting back what was set aside is a few renames; removing what the run made (a rebuilt
    // archive, a half-expanded or a whole new folder) can take seconds on a disk busy writing it.
    // So the new folder goes into the work folder, what was set aside goes back, and the work
    // folder is removed last, off the waiting path as the earlier installation is after a
    // completed run: the record goes with it, and the next run finishes a removal cut short.
    Record undo = *state_;
    std::optional<Record::Folder> work;
    if (undo.work && undo.work->id.Known() &&
        platform::FileTree::HoldsEntry(*beside_, undo.work->name, undo.work->id, undo.work->token)) {
        work = undo.work;
        undo.work.reset();
        if (undo.placed && platform::FileTree::HoldsEntry(*beside_, name_, undo.placed->id, undo.placed->token)) {
            bool moved = false;
            LongStep::RunToEnd([&] {
                auto into = platform::FileTree::OpenIfSame(*beside_, work->name, work->id);
                moved = into && platform::FileTree::MoveIfSame(*beside_, name_, undo.placed->id, *into, undo.placed->token);
            });
            if (moved) undo.placed.reset();
        }
    }
    InstallSettling::RollBack(undo, *beside_);
    if (work) {
        const std::string name = work->name;
        const Identity id = work->id;
        platform::BackgroundDelete::Run(
            [beside = beside_, name, id](const std::atomic<bool>* stop, long* budget) {
                return platform::FileTree::RemoveIfSame(*beside, name, id, stop, budget) ||
                       !platform::FileTree::Present(*beside, name, id);
            },
            record_, kRemovalFirstItems);
    }
    Drop(record_);
    Drop(held_);
    PendingInstallations::Forget(target_);
    if (!heldTarget_.empty()) PendingInstallations::Forget(heldTarget_);
}

bool InstallTransaction::PlaceMade(const std::string& fresh, const std::string& destination) {
    if (!PlainPath(destination) || ItemExists(destination)) return false;
    if (Stashes(destination)) {
        const Laid laid = LayInPlace(fresh, destination);
        Flush();
        return laid == Laid::Moved;
    }
    const Identity id = platform::FileTree::IdentityOf(fresh);
    if (!id.Known()) return false;
    // Inside the folder this run placed, which a roll-back takes away whole with what it holds,
    // the item is the placed folder's: not noted on its own (a roll-back that removed it first
    // would change the placed folder as a user would). The record is written just before the
    // move and again after it, so that the change comes right after the record's last write.
    const bool inPlaced = state_->placed && destination.compare(0, target_.size() + 1, target_ + "/") == 0;
    if (!inPlaced) state_->made.push_back({destination, id});
    // Said as moving: the move changes it and the folder it lands in after this write.
    Touch({destination.substr(0, destination.rfind('/')), destination});
    if (MoveOurs(fresh, id, destination)) {
        Save();
        return true;
    }
    if (!inPlaced) state_->made.pop_back();
    Save();
    return false;
}
