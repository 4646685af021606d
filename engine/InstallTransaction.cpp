#include "engine/InstallTransaction.h"

#include <cctype>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "engine/LongStep.h"
#include "engine/PendingInstallations.h"
#include "engine/RecordText.h"
#include "platform/app/BackgroundDelete.h"
#include "platform/files/FileItem.h"
#include "platform/files/RecordFile.h"
#include "platform/files/Streams.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"

using platform::FileTree::Identity;

// What the record says, field by field. Written and read in one format only:
//   varno-install-record 2
//   target <path>
//   work <name> <device> <inode> <token>
//   aside <name> <device> <inode>
//   placed <device> <inode> <token>
//   replaced <path> <set-aside path> <device> <inode>     (any number, in order)
//   made <path> <device> <inode>                          (any number, in order)
//   state prepared|placed|complete
//   end
// Names and paths are encoded (every byte outside "!".."~", and "%", as %XX), so that no name
// can make a field or a line of its own.
struct InstallTransaction::Record {
    struct Folder {
        std::string name;
        Identity id;
        std::string token;   // the token file's name inside it, for folders the run made
    };
    struct Replaced {
        std::string path, aside;
        Identity id;
    };
    struct MadeItem {
        std::string path;
        Identity id;
    };
    std::string target;
    std::optional<Folder> work, aside, placed, stash;
    std::vector<Replaced> replaced;
    std::vector<MadeItem> made;
    std::string state = "prepared";
};

namespace {

using Record = InstallTransaction::Record;
const char* const kHeader = "varno-install-record 2";
constexpr int kAsideNames = 64;
// How many items of the earlier installation the end of an installation waits to see removed
// before it leaves the rest to go on in the background.
constexpr long kRemovalFirstItems = 2000;

// What the installer leaves alone and why, for whoever looks into a run afterwards.
void Note(const std::string& text) { std::cerr << "varno-installer: " << text << "\n"; }

bool ItemExists(const std::string& path) { return platform::FileTree::IdentityOf(path).Known(); }

// Folder entries written through to the disk off the main thread.
using Reach = platform::RecordFile::Reach;

void SyncFolder(const std::string& folder, Reach reach = Reach::Disk) {
    if (reach == Reach::Cache) return;
    LongStep::RunToEnd([folder] { platform::RecordFile::SyncFolder(folder); });
}

// Removals and renames on the strength of the record, each only of the item the record names;
// off the main thread (a large tree takes a while, a rename may wait for the journal).
bool RemoveOurs(const std::string& path, const Identity& id) {
    bool removed = false;
    LongStep::RunToEnd([&] { removed = platform::FileTree::RemoveIfSame(path, id); });
    return removed;
}
bool MoveOurs(const std::string& from, const Identity& id, const std::string& to) {
    bool moved = false;
    LongStep::RunToEnd([&] { moved = platform::FileTree::MoveIfSame(from, id, to); });
    return moved;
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
bool MakeFolder(const std::string& path) {
    bool made = false;
    LongStep::RunToEnd([&] {
        auto item = GlobalsLu::MyGetFolderItem(path);
        made = item && item->CreateAsFolder();
        if (made) item->SetPermissions(0700);
    });
    return made;
}

using RecordText::Decode;
using RecordText::Encode;

std::optional<std::uint64_t> Number(const std::string& text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

std::optional<Identity> IdentityFrom(const std::string& device, const std::string& inode) {
    auto d = Number(device), i = Number(inode);
    if (!d || !i || *i == 0) return std::nullopt;
    return Identity{*d, *i};
}

std::string IdText(const Identity& id) { return std::to_string(id.device) + " " + std::to_string(id.inode); }

// A token of this run: the name of a file it writes inside each folder it makes.
std::string NewToken() {
    std::random_device random;
    static const char* hex = "0123456789abcdef";
    std::string token = ".varno-install-";
    for (int i = 0; i < 32; ++i) token += hex[random() & 15];
    return token;
}
bool IsToken(const std::string& text) {
    const std::string prefix = ".varno-install-";
    if (text.size() != prefix.size() + 32 || text.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || std::isupper(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

bool AllDigits(const std::string& text) {
    if (text.empty() || text.size() > 3) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string WorkName(const std::string& name) { return "." + name + ".install-work"; }
std::string StashName(const std::string& name) { return "." + name + ".install-replaced"; }
const char* const kStashList = "list";
std::string AsideName(const std::string& name, int n) { return "." + name + ".previous-" + std::to_string(n); }
bool IsAsideName(const std::string& value, const std::string& name) {
    const std::string prefix = "." + name + ".previous-";
    return value.compare(0, prefix.size(), prefix) == 0 && AllDigits(value.substr(prefix.size()));
}
bool IsWorkName(const std::string& value, const std::string& name) {
    const std::string plain = WorkName(name);
    return value == plain || (value.compare(0, plain.size() + 1, plain + "-") == 0 &&
                              AllDigits(value.substr(plain.size() + 1)));
}

using RecordText::PlainPath;
std::string Holder(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string ReplacedName(const std::string& path, int n) {
    return Holder(path) + "/." + Leaf(path) + ".install-replaced-" + std::to_string(n);
}
bool IsReplacedName(const std::string& aside, const std::string& path) {
    const std::string prefix = Holder(path) + "/." + Leaf(path) + ".install-replaced-";
    return aside.compare(0, prefix.size(), prefix) == 0 && AllDigits(aside.substr(prefix.size()));
}

std::string Text(const Record& r) {
    std::string text = std::string(kHeader) + "\ntarget " + Encode(r.target) + "\n";
    if (r.work) text += "work " + Encode(r.work->name) + " " + IdText(r.work->id) + " " + r.work->token + "\n";
    if (r.aside) text += "aside " + Encode(r.aside->name) + " " + IdText(r.aside->id) + "\n";
    if (r.placed) text += "placed " + IdText(r.placed->id) + " " + r.placed->token + "\n";
    if (r.stash) text += "stash " + Encode(r.stash->name) + " " + IdText(r.stash->id) + " " + r.stash->token + "\n";
    for (const auto& x : r.replaced)
        text += "replaced " + Encode(x.path) + " " + Encode(x.aside) + " " + IdText(x.id) + "\n";
    for (const auto& x : r.made) text += "made " + Encode(x.path) + " " + IdText(x.id) + "\n";
    text += "state " + r.state + "\nend\n";
    return text;
}

// The record in `text` when it is whole, in the one format, and for `target`; nothing otherwise.
std::optional<Record> Parse(const std::string& text, const std::string& target) {
    const std::string name = ViewConst::ExtractFileName(target);
    if (text.size() < 5 || text.compare(text.size() - 5, 5, "\nend\n") != 0) return std::nullopt;
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            const std::size_t space = line.find(' ', start);
            fields.push_back(line.substr(start, space == std::string::npos ? std::string::npos : space - start));
            if (space == std::string::npos) break;
            start = space + 1;
        }
        lines.push_back(std::move(fields));
    }
    if (lines.size() < 4 || lines.front() != std::vector<std::string>{"varno-install-record", "2"} ||
        lines.back() != std::vector<std::string>{"end"})
        return std::nullopt;
    Record r;
    bool haveTarget = false, haveState = false;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const auto& f = lines[i];
        const std::string& key = f[0];
        if (haveState) return std::nullopt;   // the state is the last field
        if (key == "target" && f.size() == 2 && i == 1) {
            auto t = Decode(f[1]);
            if (!t || *t != target) return std::nullopt;
            r.target = *t;
            haveTarget = true;
        } else if (key == "work" && f.size() == 5 && !r.work) {
            auto n = Decode(f[1]);
            auto id = IdentityFrom(f[2], f[3]);
            if (!n || !IsWorkName(*n, name) || !id || !IsToken(f[4])) return std::nullopt;
            r.work = Record::Folder{*n, *id, f[4]};
        } else if (key == "aside" && f.size() == 4 && !r.aside) {
            auto n = Decode(f[1]);
            auto id = IdentityFrom(f[2], f[3]);
            if (!n || !IsAsideName(*n, name) || !id) return std::nullopt;
            r.aside = Record::Folder{*n, *id, ""};
        } else if (key == "stash" && f.size() == 5 && !r.stash) {
            auto n = Decode(f[1]);
            auto id = IdentityFrom(f[2], f[3]);
            if (!n || *n != StashName(name) || !id || !IsToken(f[4])) return std::nullopt;
            r.stash = Record::Folder{*n, *id, f[4]};
        } else if (key == "placed" && f.size() == 4 && !r.placed) {
            auto id = IdentityFrom(f[1], f[2]);
            if (!id || !IsToken(f[3])) return std::nullopt;
            r.placed = Record::Folder{"", *id, f[3]};
        } else if (key == "replaced" && f.size() == 5) {
            auto p = Decode(f[1]), a = Decode(f[2]);
            auto id = IdentityFrom(f[3], f[4]);
            if (!p || !a || !id || !PlainPath(*p) || !IsReplacedName(*a, *p)) return std::nullopt;
            r.replaced.push_back({*p, *a, *id});
        } else if (key == "made" && f.size() == 4) {
            auto p = Decode(f[1]);
            auto id = IdentityFrom(f[2], f[3]);
            if (!p || !id || !PlainPath(*p)) return std::nullopt;
            r.made.push_back({*p, *id});
        } else if (key == "state" && f.size() == 2 &&
                   (f[1] == "prepared" || f[1] == "placed" || f[1] == "complete")) {
            r.state = f[1];
            haveState = true;
        } else {
            return std::nullopt;
        }
    }
    if (!haveTarget || !haveState) return std::nullopt;
    return r;
}

std::string RecordPath(const std::string& target) {
    return ViewConst::ExtractFilePath(target) + "." + ViewConst::ExtractFileName(target) + ".install-record";
}

// A visible name beside the target for an earlier installation that cannot go back or go away:
// the user is told where it is and can remove it.
std::string KeepVisible(const std::string& base, const std::string& name, const std::string& from,
                        const Identity& id) {
    for (int n = 1; n <= kAsideNames; ++n) {
        const std::string visible =
            base + name + " (previous" + (n > 1 ? " " + std::to_string(n) : std::string()) + ")";
        if (!ItemExists(visible) && MoveOurs(from, id, visible)) return visible;
    }
    return from;
}

// The stash's list, line by line: "replaced <path> <n> <device> <inode>" (the item stashed as
// <n>) and "made <path> <device> <inode>". Read up to the first line that is not whole and
// right: the list is only ever appended to, so only its end can be torn.
struct StashEntry {
    bool made = false;
    std::string path, slot;
    Identity id;
};
std::vector<StashEntry> ReadStashList(const std::string& stash, const std::string& base) {
    std::vector<StashEntry> entries;
    auto item = GlobalsLu::MyGetFolderItem(stash + "/" + kStashList);
    if (!item || item->IsAlias()) return entries;
    std::string text;
    if (auto in = platform::BinaryStream::Open(*item)) text = in->Read(in->Length());
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::istringstream line(text.substr(start, end - start));
        std::string key, path, a, b, c;
        line >> key >> path >> a >> b;
        const bool more = static_cast<bool>(line >> c);
        StashEntry e;
        auto p = Decode(path);
        if (!p || !PlainPath(*p) || p->compare(0, base.size(), base) != 0) break;
        e.path = *p;
        if (key == "made" && !more) {
            auto id = IdentityFrom(a, b);
            if (!id) break;
            e.made = true;
            e.id = *id;
        } else if (key == "replaced" && more && !a.empty() && a.size() <= 9 &&
                   a.find_first_not_of("0123456789") == std::string::npos) {
            auto id = IdentityFrom(b, c);
            if (!id) break;
            e.slot = a;
            e.id = *id;
        } else {
            break;
        }
        entries.push_back(e);
    }
    return entries;
}

// The one place that finishes (complete) or undoes a run by its record, touching only the items
// whose identity matches it.
void Settle(const std::string& target, const Record& r, Reach reach = Reach::Disk) {
    const std::string base = ViewConst::ExtractFilePath(target);
    const std::string name = ViewConst::ExtractFileName(target);
    auto leftAlone = [](const std::string& path, const std::string& why) {
        if (ItemExists(path)) Note("left alone, not the item this installer recorded (" + why + "): " + path);
    };
    if (r.work) {
        const std::string work = base + r.work->name;
        if (platform::FileTree::HoldsEntry(work, r.work->id, r.work->token))
            RemoveOurs(work, r.work->id);
        else
            leftAlone(work, "work folder");
    }
    const bool stashOurs = r.stash && platform::FileTree::HoldsEntry(base + r.stash->name, r.stash->id, r.stash->token);
    if (r.stash && !stashOurs) leftAlone(base + r.stash->name, "set-aside items");
    if (r.state == "complete") {
        if (stashOurs) RemoveOurs(base + r.stash->name, r.stash->id);
        if (r.placed && platform::FileTree::HoldsEntry(target, r.placed->id, r.placed->token))
            LongStep::RunToEnd([&] { ViewConst::DeleteFile(target + "/" + r.placed->token); });
        for (const auto& x : r.replaced)
            if (!RemoveOurs(x.aside, x.id)) leftAlone(x.aside, "replaced item");
        if (r.aside) {
            const std::string aside = base + r.aside->name;
            if (platform::FileTree::IdentityOf(aside) != r.aside->id)
                leftAlone(aside, "earlier installation");
            else if (!RemoveOurs(aside, r.aside->id) && platform::FileTree::IdentityOf(aside) == r.aside->id)
                Note("the earlier installation could not be deleted; it is kept at " +
                     KeepVisible(base, name, aside, r.aside->id));
        }
        SyncFolder(base, reach);
        return;
    }
    if (stashOurs) {
        const std::string stash = base + r.stash->name;
        const auto entries = ReadStashList(stash, base);
        // Item by item, many of them: the whole list in one pass off the main thread.
        std::vector<std::string> notes;
        LongStep::RunToEnd([&] {
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                if (it->made) {
                    if (!platform::FileTree::RemoveIfSame(it->path, it->id) && ItemExists(it->path))
                        notes.push_back("left alone, not the item this installer recorded (item made): " + it->path);
                } else if (ItemExists(it->path) ||
                           !platform::FileTree::MoveIfSame(stash + "/" + it->slot, it->id, it->path)) {
                    notes.push_back("kept in " + stash + ", its place is taken: " + it->path);
                }
            }
        });
        for (const std::string& n : notes) Note(n);
        // Whatever could not go back stays in it for the user to find: it goes only when it holds
        // nothing but its token and its list.
        auto folder = GlobalsLu::MyGetFolderItem(stash);
        if (folder && folder->Count() <= 2) RemoveOurs(stash, r.stash->id);
    }
    for (auto it = r.made.rbegin(); it != r.made.rend(); ++it)
        if (!RemoveOurs(it->path, it->id)) leftAlone(it->path, "copy made");
    if (r.placed) {
        if (platform::FileTree::HoldsEntry(target, r.placed->id, r.placed->token))
            RemoveOurs(target, r.placed->id);
        else
            leftAlone(target, "new folder");
    }
    for (auto it = r.replaced.rbegin(); it != r.replaced.rend(); ++it) {
        if (platform::FileTree::IdentityOf(it->aside) != it->id) {
            leftAlone(it->aside, "replaced item");
        } else if (ItemExists(it->path) || !MoveOurs(it->aside, it->id, it->path)) {
            Note("kept under its set-aside name, its place is taken: " + it->aside);
        }
    }
    if (r.aside) {
        const std::string aside = base + r.aside->name;
        if (platform::FileTree::IdentityOf(aside) != r.aside->id) {
            leftAlone(aside, "earlier installation");
        } else if (ItemExists(target) || !MoveOurs(aside, r.aside->id, target)) {
            Note("the earlier installation is kept at " + KeepVisible(base, name, aside, r.aside->id) +
                 ", something else stands at " + target);
        }
    }
    SyncFolder(base);
}

// Takes the record of `target` and settles what it says, so that it is free for a new run;
// a record that is not whole and ours is renamed aside as damaged, and nothing is done for it.
// nullptr when another running installer holds it.
std::unique_ptr<platform::RecordFile> TakeAndSettle(const std::string& target) {
    const std::string path = RecordPath(target);
    auto record = platform::RecordFile::Lock(path);
    if (!record) return nullptr;
    const std::string text = record->Read();
    if (text.empty()) return record;
    if (auto r = Parse(text, target)) {
        Settle(target, *r);
        return record;
    }
    for (int n = 1; n <= kAsideNames; ++n) {
        const std::string damaged = path + ".damaged-" + std::to_string(n);
        if (!ItemExists(damaged) && record->MoveTo(damaged)) {
            Note("a record that is not whole or not this installer's was set aside: " + damaged);
            record.reset();
            return platform::RecordFile::Lock(path);
        }
    }
    return nullptr;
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

InstallTransaction::InstallTransaction(const std::string& target, std::unique_ptr<platform::RecordFile> record)
    : target_(target), record_(std::move(record)), state_(std::make_unique<Record>()) {
    base_ = ViewConst::ExtractFilePath(target_);
    name_ = ViewConst::ExtractFileName(target_);
    state_->target = target_;
}

void InstallTransaction::Recover(const std::string& target) {
    if (ViewConst::ExtractFilePath(target).empty() || ViewConst::ExtractFileName(target).empty()) return;
    // Without a record nothing beside the target is ours to judge.
    if (!ItemExists(RecordPath(target))) return;
    auto record = TakeAndSettle(target);
    Drop(record);
}

std::unique_ptr<InstallTransaction> InstallTransaction::Begin(const std::string& target, const std::string& alsoHold) {
    if (ViewConst::ExtractFilePath(target).empty() || ViewConst::ExtractFileName(target).empty()) return nullptr;
    // Noted in the user's list first, so that the next run of any setup finds the record.
    PendingInstallations::Note(target);
    std::unique_ptr<platform::RecordFile> held;
    if (!alsoHold.empty()) {
        held = TakeAndSettle(alsoHold);
        if (!held) return nullptr;
    }
    auto record = TakeAndSettle(target);
    if (!record) {
        if (held) {
            // Ours for a moment only: it goes, and nothing was done under it.
            Drop(held);
        }
        return nullptr;
    }
    auto tx = std::make_unique<InstallTransaction>(target, std::move(record));
    if (held) {
        Record nothing;
        nothing.target = alsoHold;
        const std::string text = Text(nothing);
        platform::RecordFile& h = *held;
        LongStep::RunToEnd([&h, text] { h.Write(text); });
        tx->held_ = std::move(held);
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
}

Reach InstallTransaction::RecordReach() {
    usersItems_ = usersItems_ || state_->aside || !state_->replaced.empty() || state_->stash || held_;
    return usersItems_ ? Reach::Disk : Reach::Cache;
}

void InstallTransaction::Save() {
    const std::string text = Text(*state_);
    // Writing through to a busy disk may take a while: off the main thread.
    platform::RecordFile& record = *record_;
    const auto reach = RecordReach();
    LongStep::RunToEnd([&record, text, reach] { record.Write(text, reach); });
}

bool InstallTransaction::SetAsideExisting() {
    const Identity id = platform::FileTree::IdentityOf(target_);
    if (!id.Known()) return true;
    std::string aside;
    for (int n = 1; n <= kAsideNames && aside.empty(); ++n)
        if (!ItemExists(base_ + AsideName(name_, n))) aside = AsideName(name_, n);
    if (aside.empty()) return false;
    // Said before it is done, so that a crash in between finds it.
    state_->aside = Record::Folder{aside, id, ""};
    Save();
    if (MoveOurs(target_, id, base_ + aside)) {
        SyncFolder(base_);
        return true;
    }
    state_->aside.reset();
    Save();
    return false;
}

std::string InstallTransaction::MakeWorkFolder() {
    // A folder under the work name that no record proves ours is left where it is: another name.
    std::string name;
    for (int n = 1; n <= kAsideNames && name.empty(); ++n) {
        const std::string candidate = n == 1 ? WorkName(name_) : WorkName(name_) + "-" + std::to_string(n);
        if (!ItemExists(base_ + candidate)) name = candidate;
    }
    if (name.empty()) return {};
    const std::string work = base_ + name;
    if (!MakeFolder(work)) return {};
    const Identity id = platform::FileTree::IdentityOf(work);
    const std::string token = NewToken();
    if (!id.Known() || !MakeFiles({work + "/" + token})) return {};
    state_->work = Record::Folder{name, id, token};
    Save();
    workPath_ = work;
    return work;
}

bool InstallTransaction::Place(const std::string& from) {
    const Identity id = platform::FileTree::IdentityOf(from);
    const std::string token = NewToken();
    if (!id.Known() || !MakeFiles({from + "/" + token})) return false;
    state_->placed = Record::Folder{"", id, token};
    state_->state = "placed";
    Save();
    if (!MoveOurs(from, id, target_)) return false;
    SyncFolder(base_, RecordReach());
    return true;
}

bool InstallTransaction::SetAsideItem(const std::string& path) {
    if (!PlainPath(path)) return !ItemExists(path);
    const Identity id = platform::FileTree::IdentityOf(path);
    if (!id.Known()) return true;
    std::string aside;
    for (int n = 1; n <= kAsideNames && aside.empty(); ++n)
        if (!ItemExists(ReplacedName(path, n))) aside = ReplacedName(path, n);
    if (aside.empty()) return false;
    state_->replaced.push_back({path, aside, id});
    Save();
    if (MoveOurs(path, id, aside)) return true;
    state_->replaced.pop_back();
    Save();
    return false;
}

void InstallTransaction::Made(const std::string& path) {
    const Identity id = platform::FileTree::IdentityOf(path);
    if (!id.Known() || !PlainPath(path)) return;
    state_->made.push_back({path, id});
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
    if (!stashPath_.empty()) return true;
    const std::string stash = base_ + StashName(name_);
    if (ItemExists(stash)) return false;   // not ours: nothing is put into it
    if (!MakeFolder(stash)) return false;
    const Identity sid = platform::FileTree::IdentityOf(stash);
    const std::string token = NewToken();
    if (!sid.Known() || !MakeFiles({stash + "/" + token, stash + "/" + std::string(kStashList)})) return false;
    state_->stash = Record::Folder{StashName(name_), sid, token};
    Save();
    stashPath_ = stash;
    return true;
}

bool InstallTransaction::Stash(const std::string& path) {
    const Identity id = platform::FileTree::IdentityOf(path);
    if (!id.Known()) return true;
    if (!PlainPath(path) || path.compare(0, base_.size(), base_) != 0 || !MakeStash()) return false;
    const std::string slot = std::to_string(++stashCount_);
    // Noted before it is moved: a crash in between finds a line whose item is still in place.
    if (!AppendStash("replaced " + Encode(path) + " " + slot + " " + IdText(id) + "\n")) return false;
    // One rename among many of a step that runs item by item: done here, not on a worker.
    return platform::FileTree::MoveIfSame(path, id, stashPath_ + "/" + slot);
}

void InstallTransaction::StashMade(const std::string& path) {
    const Identity id = platform::FileTree::IdentityOf(path);
    if (!id.Known() || !PlainPath(path) || path.compare(0, base_.size(), base_) != 0 || !MakeStash()) return;
    AppendStash("made " + Encode(path) + " " + IdText(id) + "\n");
}

void InstallTransaction::Unstash(const std::string& path) {
    if (stashPath_.empty() || ItemExists(path)) return;
    const auto entries = ReadStashList(stashPath_, base_);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (!it->made && it->path == path) {
            platform::FileTree::MoveIfSame(stashPath_ + "/" + it->slot, it->id, path);
            return;
        }
}

bool InstallTransaction::AppendStash(const std::string& line) {
    auto list = GlobalsLu::MyGetFolderItem(stashPath_ + "/" + kStashList);
    auto out = list && !list->IsAlias() ? platform::BinaryStream::Open(*list, true) : nullptr;
    if (!out) return false;
    out->SetPosition(out->Length());
    return out->Write(line) && out->Close();
}

void InstallTransaction::Flush() {
    if (!stashPath_.empty()) SyncFolder(stashPath_, RecordReach());
    SyncFolder(base_, RecordReach());
}

std::string InstallTransaction::Complete() {
    if (finished_) return {};
    state_->state = "complete";
    Save();
    finished_ = true;
    Record done = *state_;
    // The earlier installation is settled here by itself, so that one that cannot be deleted is
    // shown rather than left hidden.
    done.aside.reset();
    Settle(target_, done, RecordReach());
    std::string leftOver;
    if (state_->aside) {
        // The earlier installation goes off the waiting path: a small one at once, a large one on
        // a worker and, at the program's end, in a process of its own that holds the record
        // until it is done. One that cannot be deleted is shown rather than left hidden.
        const std::string aside = base_ + state_->aside->name;
        const Identity id = state_->aside->id;
        if (platform::FileTree::IdentityOf(aside) == id) {
            const auto outcome = platform::BackgroundDelete::Tree(aside, id, record_, kRemovalFirstItems);
            if (outcome.finished && !outcome.removed && platform::FileTree::IdentityOf(aside) == id)
                leftOver = KeepVisible(base_, name_, aside, id);
        }
    }
    const auto reach = RecordReach();
    Drop(record_, reach);
    Drop(held_, reach);
    PendingInstallations::Forget(target_);
    return leftOver;
}

void InstallTransaction::RollBack() {
    if (finished_) return;
    finished_ = true;
    // Putting back what was set aside is a few renames; removing what the run made (a rebuilt
    // archive, a half-expanded or a whole new folder) can take seconds on a disk busy writing it.
    // So the new folder goes into the work folder, what was set aside goes back, and the work
    // folder is removed last, off the waiting path as the earlier installation is after a
    // completed run: its record goes with it, and the next run finishes a removal cut short.
    Record undo = *state_;
    std::optional<Record::Folder> work;
    if (undo.work && platform::FileTree::HoldsEntry(base_ + undo.work->name, undo.work->id, undo.work->token)) {
        work = undo.work;
        undo.work.reset();
        if (undo.placed && platform::FileTree::HoldsEntry(target_, undo.placed->id, undo.placed->token) &&
            MoveOurs(target_, undo.placed->id, base_ + work->name + "/" + undo.placed->token))
            undo.placed.reset();
    }
    Settle(target_, undo);
    if (work) platform::BackgroundDelete::Tree(base_ + work->name, work->id, record_, kRemovalFirstItems);
    Drop(record_);
    Drop(held_);
    PendingInstallations::Forget(target_);
}
