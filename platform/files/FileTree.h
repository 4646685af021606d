// Whole trees, walked through folder descriptors (openat, unlinkat, fdopendir) rather than path
// strings, so that depth is no limit, and never through a symbolic link: removing an item with
// all it holds, opening an item to everyone, and telling whether a path below a folder can be
// reached without passing through a link.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/FileItem.h"

namespace platform {
class HeldFolder;
}

namespace platform::FileTree {

// Removes the item at a host path: a file or a link itself, or a folder with everything in it,
// at any depth. Links inside are removed as links. A folder that keeps us out is opened for its
// owner first; files keep their modes, as unlinking needs only the folder's write access (a file
// with another name elsewhere is not changed). True when nothing is left at the path.
bool RemoveHost(const std::string& hostPath);
bool Remove(const FileItem& item);

// What an item is, whatever its name: its device and inode, its birth time where the file system
// keeps one (nanoseconds; 0 where it does not) and the generation the file system gave the inode
// when it was allocated (0 where it gives none), read without following a link. A name can be
// given to anything; this cannot be faked by a name, and an inode number freed and given to a new
// item comes with a new generation (a birth time alone may repeat: it is taken from a clock that
// moves a few milliseconds at a time).
struct Identity {
    std::uint64_t device = 0, inode = 0, birth = 0, generation = 0;
    bool Known() const { return inode != 0; }
    bool operator==(const Identity&) const = default;
};

// The identity of the item at the mac path itself (a link as the link); unknown when nothing is
// there.
Identity IdentityOf(const std::string& macPath);

// Every removal and move below is decided on the item itself, never on a name looked at before:
// the item is first renamed to a private name of ours beside it (".varno-taken-" and numbers made
// from its identity), checked there, and only then removed or moved on; an item
// that turns out not to be `expected` is renamed back. An item that an interrupted removal or
// move left under such a name is found there by its identity, and the work goes on from there.

// True when `expected` stands at the mac path, or under one of its private names.
bool Present(const std::string& macPath, const Identity& expected);

// Removes the item at the mac path with everything in it, only when it is `expected`. True when
// it was that item and nothing is left. With `stop`, the walk ends early once it is set (looked at
// before every item); the rest stays under the private name, where the next call finds it.
bool RemoveIfSame(const std::string& macPath, const Identity& expected, const std::atomic<bool>* stop = nullptr,
                  long* budget = nullptr);
// The same for a host path. With `budget`, the walk also ends once about that many items have
// been gone through (it is counted down; a file counts one more for every 64 KiB it holds); a
// budget left above zero means the walk was whole.
bool RemoveHostIfSame(const std::string& hostPath, const Identity& expected, const std::atomic<bool>* stop = nullptr,
                      long* budget = nullptr);

// Renames `fromMac` to `toMac` only when the item is `expected`, and never over anything that
// stands at `toMac`. Both in the same file system (beside each other).
bool MoveIfSame(const std::string& fromMac, const Identity& expected, const std::string& toMac);

// True when the folder at the mac path (or under one of its private names) is `expected` and
// holds a plain file `entry` (a name, no "/") that is no link: the token a run writes inside a
// folder it made.
bool HoldsEntry(const std::string& folderMac, const Identity& expected, const std::string& entry);

// True when the item `expected` at the mac path (or under one of its private names), or any item
// at any depth in it, changed after `sinceNs` (nanoseconds since the epoch) by its change time:
// its content, its entries, its mode, its owner or its name, whatever times its modification
// time was given back since (cp -p, tar, rsync -t and touch -r set that one; nothing but the
// system's clock sets the change time). Links are looked at as themselves. An item for which
// `skip` (given its path below the item, "" for the item itself never) answers true is passed over
// with all it holds. A folder that cannot be read counts as changed; nothing there, as unchanged.
// With `sinceOf`, each item is judged against the time it gives for the item's path below the
// item ("" for the item itself) in place of `sinceNs`.
using SkipItem = std::function<bool(const std::string& relative)>;
// The change time of the item at the mac path, as it stands (nanoseconds since the epoch); 0 when
// nothing is there.
std::int64_t ChangedNsOf(const std::string& macPath);
// The size of the plain file at the mac path (no link followed); -1 for anything else or nothing.
std::int64_t FileSizeOf(const std::string& macPath);
using SinceOf = std::function<std::int64_t(const std::string& relative)>;
bool ChangedAfter(const std::string& macPath, const Identity& expected, std::int64_t sinceNs,
                  const SkipItem& skip = {}, const SinceOf& sinceOf = {});

// The same steps on the item `name` (no "/") directly in a folder held open: named relative to
// the open folder, never by a path walked again.
Identity IdentityOf(const HeldFolder& in, const std::string& name);
bool Present(const HeldFolder& in, const std::string& name, const Identity& expected);
bool RemoveIfSame(const HeldFolder& in, const std::string& name, const Identity& expected,
                  const std::atomic<bool>* stop = nullptr, long* budget = nullptr);
bool MoveIfSame(const HeldFolder& from, const std::string& fromName, const Identity& expected, const HeldFolder& to,
                const std::string& toName);
bool HoldsEntry(const HeldFolder& in, const std::string& name, const Identity& expected, const std::string& entry);
bool ChangedAfter(const HeldFolder& in, const std::string& name, const Identity& expected, std::int64_t sinceNs,
                  const SkipItem& skip = {}, const SinceOf& sinceOf = {});
bool RemoveEmptyIfSame(const HeldFolder& in, const std::string& name, const Identity& expected);
// The folder `expected` under `name` (or one of its private names), held open in its turn;
// nullptr when it is not there.
std::shared_ptr<HeldFolder> OpenIfSame(const HeldFolder& in, const std::string& name, const Identity& expected);
// A new folder `name` of the given mode (the umask aside), never over anything standing there.
bool MakeFolder(const HeldFolder& in, const std::string& name, int mode = 0700);
// A new empty file `entry`, only this account's, in the folder `expected` at `name` (a run's
// token); false when something stands there already or the folder is not `expected`.
bool MakeEntry(const HeldFolder& in, const std::string& name, const Identity& expected, const std::string& entry);
// Removes the plain file `entry` from the folder `expected` at `name` (a run's token).
bool RemoveEntry(const HeldFolder& in, const std::string& name, const Identity& expected, const std::string& entry);

// Removes the folder at the mac path only when it is empty (a folder made on the way to a copy,
// which the user may have filled since). True when nothing is left there.
bool RemoveIfEmptyFolder(const std::string& macPath);
bool RemoveIfEmptyFolder(const HeldFolder& in, const std::string& name);

// Whether this account can make a file in the folder at the mac path, tried with a file that has
// no name (nothing is left behind whatever happens); nothing when the file system cannot make one.
std::optional<bool> CanMakeFilesIn(const std::string& macFolder);

// Removes the folder `expected` at the mac path (or under one of its private names) only when it
// is empty: a folder of ours whose token is gone, its removal having been cut short.
bool RemoveEmptyIfSame(const std::string& macPath, const Identity& expected);

// Writes everything of the file system holding the mac path through to the disk (syncfs): what
// was installed is on the disk before anything it replaces is deleted. With `stop`, the sync runs
// in a small process of its own, and the call returns false as soon as `stop` is set (the sync
// goes on there): a program that is ending does not wait for the disk. True once synced.
bool SyncFileSystem(const std::string& macPath, const std::atomic<bool>* stop = nullptr);
bool SyncFileSystem(const HeldFolder& in, const std::atomic<bool>* stop = nullptr);
// Syncs, once each, every file system that holds one of the mac paths (each by its nearest folder
// that exists) and the folder `in`: what a run installed is on every disk it went to before
// anything it replaced is deleted from any. True when every sync returned without error; the
// paths on a file system whose sync failed (or that could not be opened) are added to `failed`.
bool SyncFileSystems(const HeldFolder& in, const std::vector<std::string>& macPaths,
                     const std::atomic<bool>* stop = nullptr, std::vector<std::string>* failed = nullptr);

// Whether the folder `expected` at `name` holds an item that its removal would fail on, looked at
// without changing anything (no sync, no deletion): an item marked immutable or append-only, which
// nobody can delete, or a folder this account can neither write in nor open to itself. Looks at
// no more than `items` items; false when it finds nothing of the kind in those, or when the folder
// is not there.
bool HoldsUndeletable(const HeldFolder& in, const std::string& name, const Identity& expected, long items);

// Lets the system's file cache go of the files in the folder `expected` at `name` (or under one of
// its private names), at any depth, without changing anything in it: a set-aside earlier
// installation, whose files the new installation's take the place of in memory rather than
// memory that other programs' cached files or the system hold. Files under 64 KiB are passed
// over; links are not followed. Ends as soon as `stop` is set (looked at before every item).
void LetGoOfCache(const HeldFolder& in, const std::string& name, const Identity& expected,
                  const std::atomic<bool>& stop);

// Adds read, write and execute for everyone to the item itself ("chmod ugo+rwx", set-id and
// sticky bits kept). A link is left as it is, and so is a file with more than one name: its mode
// belongs to its other names too, which may lie anywhere. False when nothing was changed.
bool OpenToEveryone(const FileItem& item);

// True when `relative` (names separated by "/") can be walked down from the folder at the mac
// path `base` without passing through a symbolic link and without "..", and reads to the system
// as its parts say (CheckName: no NUL byte, no part or whole too long): every step that exists,
// the last one included, is no link. A missing step ends the walk: whatever is made there lies
// below `base`.
bool StaysBeneath(const std::string& base, const std::string& relative);

// The one rule for a name that comes from outside (an archive entry's name, a symbolic link's
// text, an item a setup's builder packs), judged as the bytes every system call will read: parts
// separated by "/", where empty and "." parts name nothing and are passed over. Refused: a NUL
// byte anywhere (a call reads a name only up to it, so "..\0" is ".." and "a\0b" is "a"), an
// empty or absolute name, a ".." part (with `leadingClimbs`, those before the first part that
// names something are let through, for the caller to count), a part longer than NAME_MAX bytes,
// and a name of PATH_MAX bytes or more. `parts`, when given, receives the parts that name
// something, the leading ".." ones included, as views into `name`. One pass over its bytes.
enum class NameFault { None, NulByte, Empty, Absolute, Climbs, LongPart, Long };
NameFault CheckName(std::string_view name, std::vector<std::string_view>* parts = nullptr,
                    bool leadingClimbs = false);
// Why a name is refused, for messages ("a name holds a NUL byte"); empty for None.
const char* NameFaultText(NameFault fault);

// The one rule for a symbolic link's text, for the links an expansion makes and for those a
// copy meets: a link `depth` folders below a base points below it when its text passes
// CheckName, climbs with ".." only before its first name and never above the base, and so has no
// ".." after a name. A ".." after a name could climb out through a link named before it ("l1" ->
// "." and then "l2" -> "l1/.."); without one, every link met on any walk leads below the base, in
// any order.
bool LinkTextStaysBeneath(long depth, const std::string& target);

// True when, in addition, every symbolic link in the tree at base/relative points, by its text,
// to a place below `base`: a copy that takes links as what they point to reads nothing from
// outside. A tree deeper than a copy could go counts as leading out.
bool LinksStayBeneath(const std::string& base, const std::string& relative);

// True when the item at base/relative, every symbolic link on the way followed, lies below
// `base` (or is `base`): each link met must point, by its text, to a place below `base` (the rule
// of LinksStayBeneath), and the walk goes on from there; ".." never climbs above `base`. A missing
// step ends the walk as StaysBeneath does. More than 40 links on the way count as leading out, and
// so does a `relative` that holds a NUL byte or is too long (CheckName).
bool ResolvesBeneath(const std::string& base, const std::string& relative);

// Many new items of the run's own laid, one after another, over the items of one folder (a patch
// laid over the installed folder, a choice merged into it), with the three folders opened once
// and held: `from`, a folder of the run's that holds the new items, `to`, the folder they go
// into, and `aside`, the run's own folder for what they replace, checked once to be `asideId`.
// For each item, Look reads what the caller must record, and Lay moves only after that. One
// thread at a time uses a Laying; threads laying side by side hold one each.
class Laying {
public:
    Laying(const std::string& fromMac, const std::string& toMac, const std::string& asideMac, const Identity& asideId);
    ~Laying();
    Laying(const Laying&) = delete;
    Laying& operator=(const Laying&) = delete;
    // False when a folder cannot be opened or the aside folder is not `asideId`.
    bool Valid() const;
    // The file system `to` is on: a rename does not leave it.
    std::uint64_t Device() const;
    // The identities of the new item `freshName` in `from` and of the item `name` in `to` (unknown
    // when nothing stands there), the latter held open until Lay.
    void Look(const std::string& freshName, const std::string& name, Identity& fresh, Identity& old);
    // Once the caller has recorded what Look saw: the item under `name` goes to `aside/slot` by way
    // of a private name, where it is checked to be the one held open (a different one goes back),
    // then the new item is renamed to `name`, never over anything.
    enum class Outcome { Laid, NothingMoved, OnlySetAside };
    Outcome Lay(const std::string& slot);

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

}  // namespace platform::FileTree
