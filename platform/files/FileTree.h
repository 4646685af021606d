// Whole trees, walked through folder descriptors (openat, unlinkat, fdopendir) rather than path
// strings, so that depth is no limit, and never through a symbolic link: removing an item with
// all it holds, opening an item to everyone, and telling whether a path below a folder can be
// reached without passing through a link.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/files/FileItem.h"

namespace platform::FileTree {

// Removes the item at a host path: a file or a link itself, or a folder with everything in it,
// at any depth. Links inside are removed as links. A folder that keeps us out is opened for its
// owner first; files keep their modes, as unlinking needs only the folder's write access (a file
// with another name elsewhere is not changed). True when nothing is left at the path.
bool RemoveHost(const std::string& hostPath);
bool Remove(const FileItem& item);

// What an item is, whatever its name: its device and inode, read without following a link. A
// name can be given to anything; this cannot be faked by a name.
struct Identity {
    std::uint64_t device = 0, inode = 0;
    bool Known() const { return inode != 0; }
    bool operator==(const Identity&) const = default;
};

// The identity of the item at the mac path itself (a link as the link); unknown when nothing is
// there.
Identity IdentityOf(const std::string& macPath);

// Removes the item at the mac path with everything in it, only when it is `expected` (checked on
// the folder descriptor it is removed through). True when it was that item and nothing is left.
// With `stop`, the walk ends early once it is set (between two items); the rest stays.
bool RemoveIfSame(const std::string& macPath, const Identity& expected, const std::atomic<bool>* stop = nullptr);
// The same for a host path. With `budget`, the walk also ends once about that many items have
// been gone through (it is counted down; a file counts one more for every 64 KiB it holds); a
// budget left above zero means the walk was whole.
bool RemoveHostIfSame(const std::string& hostPath, const Identity& expected, const std::atomic<bool>* stop = nullptr,
                      long* budget = nullptr);

// Renames `fromMac` to `toMac` only when the item at `fromMac` is `expected`, and never over
// anything that stands at `toMac`. Both in the same file system (beside each other).
bool MoveIfSame(const std::string& fromMac, const Identity& expected, const std::string& toMac);

// True when the folder at the mac path is `expected` and holds a plain file `entry` (a name, no
// "/") that is no link: the token a run writes inside a folder it made.
bool HoldsEntry(const std::string& folderMac, const Identity& expected, const std::string& entry);

// Adds read, write and execute for everyone to the item itself ("chmod ugo+rwx", set-id and
// sticky bits kept). A link is left as it is, and so is a file with more than one name: its mode
// belongs to its other names too, which may lie anywhere. False when nothing was changed.
bool OpenToEveryone(const FileItem& item);

// True when `relative` (names separated by "/") can be walked down from the folder at the mac
// path `base` without passing through a symbolic link and without "..": every step that exists,
// the last one included, is no link. A missing step ends the walk: whatever is made there lies
// below `base`.
bool StaysBeneath(const std::string& base, const std::string& relative);

// True when, in addition, every symbolic link in the tree at base/relative points, by its text,
// to a place below `base`: a copy that takes links as what they point to reads nothing from
// outside. A tree deeper than a copy could go counts as leading out.
bool LinksStayBeneath(const std::string& base, const std::string& relative);

// True when the item at base/relative, every symbolic link on the way followed, lies below
// `base` (or is `base`): each link met must point, by its text, to a place below `base` (the rule
// of LinksStayBeneath), and the walk goes on from there; ".." never climbs above `base`. A missing
// step ends the walk as StaysBeneath does. More than 40 links on the way count as leading out.
bool ResolvesBeneath(const std::string& base, const std::string& relative);

}  // namespace platform::FileTree
