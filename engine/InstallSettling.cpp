#include "engine/InstallSettling.h"

#include <iostream>
#include <vector>

#include "engine/LongStep.h"
#include "engine/RecordText.h"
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
struct StashEntry {
    bool made = false, folder = false;
    std::string path, slot;
    Identity id;
};
std::vector<StashEntry> ReadStashList(const std::string& stash, const std::string& root) {
    std::vector<StashEntry> entries;
    auto item = GlobalsLu::MyGetFolderItem(stash + "/list");
    if (!item || item->IsAlias()) return entries;
    std::string text;
    if (auto in = platform::BinaryStream::Open(*item)) text = in->Read(in->Length());
    const std::string& prefix = root;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::vector<std::string> f;
        for (std::size_t a = start, b; a <= end; a = b + 1) {
            b = text.find(' ', a);
            if (b == std::string::npos || b > end) b = end;
            f.push_back(text.substr(a, b - a));
        }
        StashEntry e;
        auto p = f.size() >= 2 ? RecordText::Decode(f[1]) : std::nullopt;
        if (!p || !RecordText::PlainPath(*p) || prefix.empty() || p->size() <= prefix.size() ||
            p->compare(0, prefix.size(), prefix) != 0)
            break;
        e.path = *p;
        if (f[0] == "folder" && f.size() == 2) {
            e.folder = true;
        } else if (f[0] == "made" && f.size() == 5) {
            auto id = ItemIdentity::From(f[2], f[3], f[4]);
            if (!id) break;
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
std::optional<InstallRecord::Folder> Placed(const InstallRecord& r, const HeldFolder& beside) {
    if (!r.placed || r.placed->id.Known()) return r.placed;
    InstallRecord::Folder placed = *r.placed;
    placed.id = platform::FileTree::IdentityOf(beside, TargetName(r));
    if (!placed.id.Known() || !platform::FileTree::HoldsEntry(beside, TargetName(r), placed.id, placed.token))
        return std::nullopt;
    return placed;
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

bool RemoveReplaced(const InstallRecord& r, const HeldFolder& beside, const std::atomic<bool>* stop, long* budget) {
    const bool stashOurs = StashOurs(r, beside);
    if (r.stash && !stashOurs) LeftAloneIn(beside, r.stash->name, "set-aside items");
    const bool asideThere = r.aside && platform::FileTree::Present(beside, r.aside->name, r.aside->id);
    if (r.aside && !asideThere) LeftAloneIn(beside, r.aside->name, "earlier installation");
    bool any = stashOurs || asideThere;
    for (const auto& x : r.replaced) any = any || platform::FileTree::Present(x.aside, x.id);
    if (!any) return true;
    // What the new installation replaced goes only once the new installation is on the disk: a
    // power loss meanwhile must not leave new files without their blocks and no old ones.
    bool synced = false;
    LongStep::RunToEnd([&] { synced = platform::FileTree::SyncFileSystem(beside, stop); });
    if (!synced && stop && stop->load()) return false;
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
    SyncEntries(beside);
    return true;
}

void RollBack(const InstallRecord& r, const HeldFolder& beside, std::optional<std::int64_t> untouchedSince) {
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
                    if (!platform::FileTree::RemoveIfSame(it->path, it->id) && ItemExists(it->path))
                        notes.push_back("left alone, not the item this installer recorded (item made): " + it->path);
                } else if (!platform::FileTree::Present(stash + "/" + it->slot, it->id)) {
                    // Noted before it was to move, and it never did, or a kill left it under a
                    // private name on its way: back under its own name.
                    if (!ItemExists(it->path) && platform::FileTree::Present(it->path, it->id))
                        platform::FileTree::MoveIfSame(it->path, it->id, it->path);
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
    bool keepNew = false;
    const std::string name = TargetName(r);
    if (const auto placed = Placed(r, beside)) {
        const bool ours = platform::FileTree::HoldsEntry(beside, name, placed->id, placed->token);
        if (ours && untouchedSince) {
            // A moment's grace: the run's own last steps inside it come right after its last write.
            constexpr std::int64_t kGraceNs = 2'000'000'000;
            LongStep::RunToEnd([&] {
                keepNew = platform::FileTree::ModifiedAfter(beside, name, placed->id, *untouchedSince + kGraceNs);
            });
        }
        if (keepNew) {
            Note("the new installation at " + r.target +
                 " was changed after its installation stopped; it is kept, and the earlier one beside it");
            LongStep::RunToEnd([&] { platform::FileTree::RemoveEntry(beside, name, placed->id, placed->token); });
        } else if (ours) {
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
            Note("kept under its set-aside name, its place is taken: " + it->aside);
        }
    }
    if (r.aside) {
        const std::string& aside = r.aside->name;
        if (!platform::FileTree::Present(beside, aside, r.aside->id)) {
            LeftAloneIn(beside, aside, "earlier installation");
        } else if (keepNew || ExistsIn(beside, name) || !MoveOursIn(beside, aside, r.aside->id, name)) {
            Note("the earlier installation is kept at " + KeepVisible(r, beside, aside, r.aside->id) +
                 ", something else stands at " + r.target);
        }
    }
    SyncEntries(beside);
}

}  // namespace InstallSettling
