#include "engine/InstallSettling.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "engine/LongStep.h"
#include "engine/RecordText.h"
#include "platform/app/BootId.h"
#include "platform/files/FileItem.h"
#include "platform/files/HiddenName.h"
#include "platform/files/Streams.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"

using platform::FileTree::Identity;
using platform::HeldFolder;

namespace InstallSettling {
namespace {

// What the installer leaves alone and why, for whoever looks into a run afterwards.
void Note(const std::string& text) { std::cerr << "varno-installer: " << text << "\n"; }

bool ItemExists(const std::string& path) { return platform::FileTree::IdentityOf(path).Known(); }

void LeftAlone(const std::string& path, const std::string& why) {
    if (ItemExists(path)) Note("left alone, not the item this installer recorded (" + why + "): " + path);
}

// Removals and renames on the strength of the record, each only of the item the record names;
// off the main thread (a large tree takes a while, a rename may wait for the journal).
bool RemoveOurs(const std::string& path, const Identity& id, const std::atomic<bool>* stop = nullptr,
                long* budget = nullptr) {
    bool removed = false;
    LongStep::RunToEnd([&] {
        removed = platform::FileTree::RemoveIfSame(path, id, stop, budget);
    });
    return removed;
}
bool MoveOurs(const std::string& from, const Identity& id, const std::string& to) {
    bool moved = false;
    LongStep::RunToEnd([&] { moved = platform::FileTree::MoveIfSame(from, id, to); });
    return moved;
}

// The same for the items beside the target, named in the folder held open.
bool ExistsIn(const HeldFolder& in, const std::string& name) { return platform::FileTree::IdentityOf(in, name).Known(); }
void LeftAloneIn(const HeldFolder& in, const std::string& name, const std::string& why) {
    if (ExistsIn(in, name)) Note("left alone, not the item this installer recorded (" + why + "): " + in.MacPathOf(name));
}
bool RemoveOursIn(const HeldFolder& in, const std::string& name, const Identity& id,
                  const std::atomic<bool>* stop = nullptr, long* budget = nullptr) {
    bool removed = false;
    LongStep::RunToEnd([&] { removed = platform::FileTree::RemoveIfSame(in, name, id, stop, budget); });
    return removed;
}
bool MoveOursIn(const HeldFolder& in, const std::string& from, const Identity& id, const std::string& to) {
    bool moved = false;
    LongStep::RunToEnd([&] { moved = platform::FileTree::MoveIfSame(in, from, id, in, to); });
    return moved;
}

void SyncEntries(const HeldFolder& in) {
    LongStep::RunToEnd([&in] { in.SyncEntries(); });
}

// The stash's list, line by line: "replaced <path> <n> <device> <inode> <birth>" (the item
// stashed as <n>), "made <path> <device> <inode> <birth>" and "folder <path>" (made on the way). Read up to the first line that is
// not whole and right: the list is only ever appended to, so only its end can be torn. Every path
// lies in the folder `root` (with its "/").
// More than the list of any patch holds (a line of about 150 bytes an item: some 400,000 items).
constexpr std::int64_t kMostStashBytes = 64ll << 20;

struct StashEntry {
    bool made = false, folder = false;
    bool lastStep = false;   // noted in the list's last step: it may have moved after the list's last write
    std::int64_t size = -1;  // a laid file's, when noted
    std::string path, slot;
    Identity id;
};
std::vector<StashEntry> ReadStashList(const std::string& stash, const std::string& root) {
    std::vector<StashEntry> entries;
    // A list no run of ours wrote (not a plain file of this account's, or larger than any patch's)
    // is not read: nothing is done by it, and the stash stays for the user to find.
    const auto read = platform::RecordFile::ReadOwn(stash + "/list", kMostStashBytes);
    if (!read) {
        if (ItemExists(stash + "/list")) Note("a list of set-aside items that is not this installer's was not read: " + stash + "/list");
        return entries;
    }
    const std::string& text = *read;
    const std::string& prefix = root;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::vector<std::string> f;
        for (std::size_t a = start, b; a <= end; a = b + 1) {
            b = text.find(' ', a);
            if (b == std::string::npos || b > end) b = end;
            f.push_back(text.substr(a, b - a));
        }
        if (f.size() == 1 && f[0] == "step") {
            for (auto& before : entries) before.lastStep = false;
            continue;
        }
        StashEntry e;
        e.lastStep = true;
        auto p = f.size() >= 2 ? RecordText::Decode(f[1]) : std::nullopt;
        if (!p || !RecordText::PlainPath(*p) || prefix.empty() || p->size() <= prefix.size() ||
            p->compare(0, prefix.size(), prefix) != 0)
            break;
        e.path = *p;
        if (f[0] == "folder" && f.size() == 2) {
            e.folder = true;
        } else if (f[0] == "made" && (f.size() == 5 || f.size() == 6)) {
            auto id = ItemIdentity::From(f[2], f[3], f[4]);
            if (!id) break;
            if (f.size() == 6) {
                if (f[5].empty() || f[5].size() > 18 || f[5].find_first_not_of("0123456789") != std::string::npos) break;
                e.size = std::stoll(f[5]);
            }
            e.made = true;
            e.id = *id;
        } else if (f[0] == "replaced" && f.size() == 6 && !f[2].empty() && f[2].size() <= 9 &&
                   f[2].find_first_not_of("0123456789") == std::string::npos) {
            auto id = ItemIdentity::From(f[3], f[4], f[5]);
            if (!id) break;
            e.slot = f[2];
            e.id = *id;
        } else {
            break;
        }
        entries.push_back(e);
    }
    return entries;
}

// A hidden folder the run made, named in the record by its token and, once made, its identity:
// by its identity it is removed with what it holds (also when a removal cut short has already
// taken its token); said before it was made, it is ours only while it holds the token, or empty
// (made, the token not yet written).
void RemoveMadeFolder(const HeldFolder& in, const std::string& name, const Identity& recorded,
                      const std::string& token, const std::string& what) {
    bool gone = false;
    LongStep::RunToEnd([&] {
        if (recorded.Known()) {
            gone = !platform::FileTree::Present(in, name, recorded) ||
                   platform::FileTree::RemoveIfSame(in, name, recorded);
            return;
        }
        const Identity now = platform::FileTree::IdentityOf(in, name);
        if (!now.Known())
            gone = true;
        else if (platform::FileTree::HoldsEntry(in, name, now, token))
            gone = platform::FileTree::RemoveIfSame(in, name, now);
        else
            gone = platform::FileTree::RemoveIfEmptyFolder(in, name);
    });
    if (!gone) LeftAloneIn(in, name, what);
}

// A holder a copy was made in, beside the copy's destination.
void RemoveHolding(const InstallRecord::Holding& h) {
    const std::string holding = InstallNames::Holding(h.destination, h.token);
    const std::size_t slash = holding.rfind('/');
    auto in = HeldFolder::Open(slash == 0 ? "/" : holding.substr(0, slash));
    if (in) RemoveMadeFolder(*in, holding.substr(slash + 1), h.id ? *h.id : Identity{}, h.token, "copy holder");
}

void RemoveWork(const InstallRecord& r, const HeldFolder& beside) {
    if (r.work) RemoveMadeFolder(beside, r.work->name, r.work->id, r.work->token, "work folder");
}

// The stash, by its identity (its token may have gone with a removal cut short); one said before
// it was made only while it holds the token.
bool StashOurs(const InstallRecord& r, const HeldFolder& beside) {
    return r.stash && r.stash->id.Known() && platform::FileTree::Present(beside, r.stash->name, r.stash->id);
}

std::string TargetName(const InstallRecord& r) { return ViewConst::ExtractFileName(r.target); }

// The folder the run placed at the target. A placement is recorded by its token before the new
// folder moves in, and by its identity only after: the writes in between need not reach the disk
// before the move, so a power loss can leave the move done and the record without the identity.
// Such a folder is the run's when it holds the token; nothing otherwise.
// A completed run's placed folder has lost its token (the completion removes it): known by its
// identity, which the record holds from the placement on.
bool PlacedOurs(const InstallRecord& r, const HeldFolder& beside, const InstallRecord::Folder& placed) {
    if (platform::FileTree::HoldsEntry(beside, TargetName(r), placed.id, placed.token)) return true;
    return r.state == "complete" && placed.id.Known() && platform::FileTree::Present(beside, TargetName(r), placed.id);
}

std::optional<InstallRecord::Folder> Placed(const InstallRecord& r, const HeldFolder& beside) {
    if (!r.placed || r.placed->id.Known()) return r.placed;
    InstallRecord::Folder placed = *r.placed;
    placed.id = platform::FileTree::IdentityOf(beside, TargetName(r));
    if (!placed.id.Known() || !platform::FileTree::HoldsEntry(beside, TargetName(r), placed.id, placed.token))
        return std::nullopt;
    return placed;
}

// An item the run replaced, set aside as `aside`, whose place at `path` is taken (by the run's own
// item that the user changed since, or by anything else): it comes back beside it under a visible
// name, "Name (previous).ext" ("Name (previous 2).ext" and on), for the user to find. Its new
// path, or empty when none could be given.
std::string PutBeside(const std::string& aside, const Identity& id, const std::string& path) {
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string leaf = path.substr(path.rfind('/') + 1);
    bool isFolder = false;
    if (auto item = GlobalsLu::MyGetFolderItem(aside)) isFolder = !item->IsAlias() && item->IsFolder();
    // A file keeps its extension last; a folder (an application too) gets the words at its end.
    std::size_t dot = isFolder ? std::string::npos : leaf.rfind('.');
    if (dot == 0) dot = std::string::npos;
    const std::string stem = dot == std::string::npos ? leaf : leaf.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : leaf.substr(dot);
    for (int n = 1; n <= InstallNames::kNumbered; ++n) {
        const std::string words = " (previous" + (n > 1 ? " " + std::to_string(n) : std::string()) + ")";
        std::size_t keep = stem.size();
        if (keep + words.size() + ext.size() > platform::HiddenName::kNameMax)
            keep = platform::HiddenName::kNameMax > words.size() + ext.size()
                       ? platform::HiddenName::kNameMax - words.size() - ext.size()
                       : 0;
        while (keep > 0 && keep < stem.size() && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
        if (keep == 0) break;
        const std::string visible = folder + "/" + stem.substr(0, keep) + words + ext;
        if (!ItemExists(visible) && MoveOurs(aside, id, visible)) return visible;
    }
    return {};
}

// Whether the path below `root` (a folder the run made or placed) is one of the run's copy
// holders: the run's own folders, in which a copy was made item by item, passed over when what
// holds them is judged.
bool IsHolding(const InstallRecord& r, const std::string& root, const std::string& relative) {
    for (const auto& h : r.holdings)
        if (InstallNames::Holding(h.destination, h.token) == root + "/" + relative) return true;
    return false;
}

}  // namespace

std::string KeepVisible(const InstallRecord& r, const HeldFolder& beside, const std::string& from, const Identity& id) {
    const std::string name = TargetName(r);
    for (int n = 1; n <= InstallNames::kNumbered; ++n) {
        const std::string suffix = " (previous" + (n > 1 ? " " + std::to_string(n) : std::string()) + ")";
        // A name at the file system's limit gives up its end to the words, never half a character.
        std::size_t keep = name.size();
        if (keep + suffix.size() > platform::HiddenName::kNameMax) keep = platform::HiddenName::kNameMax - suffix.size();
        while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        const std::string visible = name.substr(0, keep) + suffix;
        if (!ExistsIn(beside, visible) && MoveOursIn(beside, from, id, visible)) return beside.MacPathOf(visible);
    }
    return beside.MacPathOf(from);
}

void RemoveOwn(const InstallRecord& r, const HeldFolder& beside) {
    RemoveWork(r, beside);
    for (auto it = r.holdings.rbegin(); it != r.holdings.rend(); ++it) RemoveHolding(*it);
    if (const auto placed = Placed(r, beside))
        LongStep::RunToEnd([&] { platform::FileTree::RemoveEntry(beside, TargetName(r), placed->id, placed->token); });
}

std::string KeepIfUndeletable(const InstallRecord& r, const HeldFolder& beside, long items) {
    if (!r.aside || !platform::FileTree::HoldsUndeletable(beside, r.aside->name, r.aside->id, items)) return {};
    const std::string visible = KeepVisible(r, beside, r.aside->name, r.aside->id);
    if (visible == beside.MacPathOf(r.aside->name)) return {};
    Note("the earlier installation cannot be deleted; it is kept at " + visible);
    return visible;
}

bool RemoveReplaced(const InstallRecord& r, const HeldFolder& beside, const std::atomic<bool>* stop, long* budget,
                    platform::RecordFile* record) {
    const bool stashOurs = StashOurs(r, beside);
    if (r.stash && !stashOurs) LeftAloneIn(beside, r.stash->name, "set-aside items");
    const bool asideThere = r.aside && platform::FileTree::Present(beside, r.aside->name, r.aside->id);
    if (r.aside && !asideThere) LeftAloneIn(beside, r.aside->name, "earlier installation");
    bool any = stashOurs || asideThere;
    for (const auto& x : r.replaced) any = any || platform::FileTree::Present(x.aside, x.id);
    if (!any) return true;
    // What the new installation replaced goes only once the new installation is on the disk: a
    // power loss meanwhile must not leave new files without their blocks and no old ones. Every
    // file system that holds a new item (the target's, each copy's) or an item to be deleted
    // (each replaced file's) is synced, once each; the mark in the record then tells a run after
    // a power loss that the completion it reads was on the disk before anything was deleted.
    if (!r.synced) {
        std::vector<std::string> paths;
        for (const auto& m : r.made) paths.push_back(m.path);
        for (const auto& x : r.replaced) paths.push_back(x.aside);
        std::vector<std::string> failed;
        bool synced = false;
        LongStep::RunToEnd([&] { synced = platform::FileTree::SyncFileSystems(beside, paths, stop, &failed); });
        if (!synced) {
            if (stop && stop->load()) return false;
            for (const std::string& f : failed) Note("the disk could not be synced; nothing is deleted for " + f);
            if (asideThere) Note("not deleted, the disk could not be synced: " + beside.MacPathOf(r.aside->name));
            for (const auto& x : r.replaced)
                if (platform::FileTree::Present(x.aside, x.id)) Note("not deleted, the disk could not be synced: " + x.aside);
            if (stashOurs) Note("not deleted, the disk could not be synced: " + beside.MacPathOf(r.stash->name));
            return false;
        }
        if (record) {
            InstallRecord marked = r;
            marked.synced = true;
            bool written = false;
            LongStep::RunToEnd([&] { written = record->Write(marked.Text(), Reach::Disk); });
            if (!written) {
                Note("the record could not be marked as synced; nothing is deleted yet: " + r.target);
                return false;
            }
        }
    }
    if (stashOurs) RemoveOursIn(beside, r.stash->name, r.stash->id, stop);
    for (const auto& x : r.replaced)
        if (platform::FileTree::Present(x.aside, x.id) && !RemoveOurs(x.aside, x.id, stop)) LeftAlone(x.aside, "replaced item");
    if (asideThere) {
        const std::string& aside = r.aside->name;
        const bool removed = RemoveOursIn(beside, aside, r.aside->id, stop, budget);
        const bool cut = (stop && stop->load()) || (budget && *budget <= 0);
        if (!removed && !cut && platform::FileTree::Present(beside, aside, r.aside->id)) {
            Note("the earlier installation could not be deleted; it is kept at " +
                 KeepVisible(r, beside, aside, r.aside->id));
            return true;
        }
        if (!removed) return false;
    }
    if (stashOurs && platform::FileTree::Present(beside, r.stash->name, r.stash->id)) return false;
    // The deletions reach the disk before the record goes (the caller removes it next): the
    // folders that held the replaced files, wherever they are, and the target's. A record gone
    // with a deletion lost would leave the set-aside file behind under our name, named nowhere.
    std::vector<std::string> folders;
    for (const auto& x : r.replaced) {
        const std::string folder = x.aside.substr(0, x.aside.rfind('/'));
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    LongStep::RunToEnd([&folders] {
        for (const std::string& folder : folders) platform::RecordFile::SyncFolder(folder.empty() ? "/" : folder);
    });
    SyncEntries(beside);
    return true;
}

InstallRecord Judge(const InstallRecord& r, const HeldFolder& beside, std::int64_t sinceNs) {
    // Everything inside an item the run made was as it is before the record's last write, but
    // for what the run itself changed since: the item itself (moved into place, its token
    // removed), what a step moves in and where to, and the run's other items inside it. Those
    // are given a moment; anything else changed after the record is the user's.
    const std::int64_t since = sinceNs + kOwnStepsNs;
    std::vector<std::string> own = r.moving;
    for (const auto& m : r.made) own.push_back(m.path);
    for (const auto& f : r.folders) own.push_back(f);
    const auto sinceIn = [&](const std::string& root) -> platform::FileTree::SinceOf {
        return [&own, root, sinceNs, since](const std::string& relative) {
            if (relative.empty()) return since;
            return std::find(own.begin(), own.end(), root + "/" + relative) != own.end() ? since : sinceNs;
        };
    };
    InstallRecord out = r;
    out.undo = true;
    std::vector<std::string> notes;
    LongStep::RunToEnd([&] {
        const std::string name = TargetName(r);
        if (const auto placed = Placed(r, beside); placed && PlacedOurs(r, beside, *placed)) {
            const auto skip = [&r](const std::string& relative) { return IsHolding(r, r.target, relative); };
            // A patch's own expanded folder is emptied item by item into the folder it patches,
            // each move said in the stash's list, not in the record: its folders change after the
            // record's last write by the run's hand, all of them given the moment.
            const auto sinceOf = r.stash ? platform::FileTree::SinceOf{} : sinceIn(r.target);
            if (platform::FileTree::ChangedAfter(beside, name, placed->id, since, skip, sinceOf)) {
                notes.push_back("the new installation at " + r.target +
                                " was changed after its installation stopped; it is kept, with its copies, and "
                                "what it replaced beside it");
                platform::FileTree::RemoveEntry(beside, name, placed->id, placed->token);
                out.placed.reset();
                out.made.clear();
                out.folders.clear();
                return;
            }
        }
        out.made.clear();
        for (const auto& m : r.made) {
            if (platform::FileTree::ChangedAfter(m.path, m.id, since, {}, sinceIn(m.path)))
                notes.push_back("changed after the installation stopped, kept: " + m.path);
            else
                out.made.push_back(m);
        }
        out.folders.clear();
        for (const auto& f : r.folders) {
            const Identity id = platform::FileTree::IdentityOf(f);
            const auto skip = [&r, &f](const std::string& relative) { return IsHolding(r, f, relative); };
            if (id.Known() && platform::FileTree::ChangedAfter(f, id, since, skip, sinceIn(f)))
                notes.push_back("changed after the installation stopped, kept: " + f);
            else
                out.folders.push_back(f);
        }
        if (StashOurs(r, beside)) {
            // Against the list's last write, which comes after the record's: an item noted in an
            // earlier step had moved by then; one of the last step may have moved after it.
            const std::string stash = beside.MacPathOf(r.stash->name);
            const std::int64_t listed = std::max(sinceNs, platform::FileTree::ChangedNsOf(stash + "/list"));
            const auto entries = ReadStashList(stash, InstallNames::StashRoot(r.target));
            const bool restarted = r.EarlierBoot(platform::BootId());
            for (const auto& e : entries) {
                if (!e.made || std::find(out.kept.begin(), out.kept.end(), e.path) != out.kept.end()) continue;
                // After a restart a file's unsynced bytes may be lost: its size then says nothing.
                const bool resized = e.size >= 0 && !restarted && platform::FileTree::Present(e.path, e.id) &&
                                     platform::FileTree::FileSizeOf(e.path) != e.size;
                if (resized || platform::FileTree::ChangedAfter(e.path, e.id, e.lastStep ? listed + kOwnStepsNs : listed)) {
                    notes.push_back("changed after the installation stopped, kept: " + e.path);
                    out.kept.push_back(e.path);
                }
            }
        }
    });
    for (const std::string& n : notes) Note(n);
    return out;
}

void RollBack(const InstallRecord& r, const HeldFolder& beside) {
    RemoveWork(r, beside);
    for (auto it = r.holdings.rbegin(); it != r.holdings.rend(); ++it) RemoveHolding(*it);
    if (StashOurs(r, beside)) {
        const std::string stash = beside.MacPathOf(r.stash->name);
        const auto entries = ReadStashList(stash, InstallNames::StashRoot(r.target));
        // Item by item, many of them: the whole list in one pass off the main thread.
        std::vector<std::string> notes;
        LongStep::RunToEnd([&] {
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                if (it->folder) {
                    // Made on the way, innermost first: only while empty.
                    platform::FileTree::RemoveIfEmptyFolder(it->path);
                } else if (it->made) {
                    // Changed by the user since: theirs now.
                    if (std::find(r.kept.begin(), r.kept.end(), it->path) != r.kept.end()) continue;
                    if (!platform::FileTree::RemoveIfSame(it->path, it->id) && ItemExists(it->path))
                        notes.push_back("left alone, not the item this installer recorded (item made): " + it->path);
                } else if (!platform::FileTree::Present(stash + "/" + it->slot, it->id)) {
                    // Noted before it was to move, and it never did, or a kill left it under a
                    // private name on its way: back under its own name.
                    if (!ItemExists(it->path) && platform::FileTree::Present(it->path, it->id))
                        platform::FileTree::MoveIfSame(it->path, it->id, it->path);
                } else if (ItemExists(it->path) ||
                           !platform::FileTree::MoveIfSame(stash + "/" + it->slot, it->id, it->path)) {
                    const std::string visible = ItemExists(it->path) ? PutBeside(stash + "/" + it->slot, it->id, it->path)
                                                                     : std::string();
                    if (!visible.empty())
                        notes.push_back("its place is taken, it is back beside it at " + visible);
                    else
                        notes.push_back("kept in " + stash + ", its place is taken: " + it->path);
                }
            }
        });
        for (const std::string& n : notes) Note(n);
        // Whatever could not go back stays in it for the user to find: it goes only when it holds
        // nothing but its token and its list.
        auto folder = GlobalsLu::MyGetFolderItem(stash);
        if (folder && folder->Count() <= 2) RemoveOursIn(beside, r.stash->name, r.stash->id);
    } else if (r.stash && !r.stash->id.Known()) {
        // Said before it was made: nothing was put into it yet.
        RemoveMadeFolder(beside, r.stash->name, Identity{}, r.stash->token, "set-aside items");
    } else if (r.stash) {
        LeftAloneIn(beside, r.stash->name, "set-aside items");
    }
    for (auto it = r.made.rbegin(); it != r.made.rend(); ++it)
        if (!RemoveOurs(it->path, it->id)) LeftAlone(it->path, "copy made");
    // The folders made on the way to the copies, innermost first, each only while empty.
    for (auto it = r.folders.rbegin(); it != r.folders.rend(); ++it)
        LongStep::RunToEnd([&] { platform::FileTree::RemoveIfEmptyFolder(*it); });
    const std::string name = TargetName(r);
    if (const auto placed = Placed(r, beside)) {
        if (PlacedOurs(r, beside, *placed)) {
            RemoveOursIn(beside, name, placed->id);
        } else if (!platform::FileTree::Present(beside, name, placed->id) ||
                   !platform::FileTree::RemoveEmptyIfSame(beside, name, placed->id)) {
            // Still ours by its identity but without its token only once emptied by its own
            // removal, cut short before its end: then it goes; anything else stays.
            LeftAloneIn(beside, name, "new folder");
        }
    }
    for (auto it = r.replaced.rbegin(); it != r.replaced.rend(); ++it) {
        if (!platform::FileTree::Present(it->aside, it->id)) {
            LeftAlone(it->aside, "replaced item");
        } else if (ItemExists(it->path) || !MoveOurs(it->aside, it->id, it->path)) {
            const std::string visible = ItemExists(it->path) ? PutBeside(it->aside, it->id, it->path) : std::string();
            if (!visible.empty())
                Note("its place is taken, it is back beside it at " + visible);
            else
                Note("kept under its set-aside name, its place is taken: " + it->aside);
        }
    }
    if (r.aside) {
        const std::string& aside = r.aside->name;
        if (!platform::FileTree::Present(beside, aside, r.aside->id)) {
            LeftAloneIn(beside, aside, "earlier installation");
        } else if (ExistsIn(beside, name) || !MoveOursIn(beside, aside, r.aside->id, name)) {
            Note("the earlier installation is kept at " + KeepVisible(r, beside, aside, r.aside->id) +
                 ", something else stands at " + r.target);
        }
    }
    SyncEntries(beside);
}

}  // namespace InstallSettling
