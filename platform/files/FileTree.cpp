#include "platform/files/FileTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/files/CrashPoint.h"
#include "platform/files/HeldFolder.h"
#include "platform/files/HiddenName.h"
#include "platform/mac/MacPaths.h"
#include "platform/posix/ChildStart.h"
#include "platform/posix/PosixFile.h"

namespace platform::FileTree {
namespace {

using posixfile::Fd;

bool SameItem(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the folder `name` in `parent` for removal: never through a link, and with its owner's
// read, write and search rights added first when they are missing (a folder's own mode; folders
// have no other names). A non-folder found there (swapped in since the folder was listed) is left
// alone and gives no descriptor.
Fd EnterFolder(int parent, const std::string& name, struct stat& st) {
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fd();
    if (!S_ISDIR(st.st_mode)) return Fd();
    if ((st.st_mode & 0700) != 0700 && st.st_uid == geteuid()) {
        CrashPoint::StepAt("chmod", parent, name.c_str());
        fchmodat(parent, name.c_str(), (st.st_mode | 0700) & 07777, AT_SYMLINK_NOFOLLOW);
    }
    Fd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!fd.Valid() || fstat(fd.Get(), &opened) != 0 || !SameItem(opened, st)) return Fd();
    return fd;
}

// Unlinks every item of the folder that is not a folder (links included, as themselves) and
// gives the names of its sub-folders. The names are read first: a folder is not changed while
// it is being read. `stop` is looked at before each item: a folder of many files ends as soon.
// The token a run writes inside a folder it made: at the top of a tree it is unlinked last, just
// before the folder itself, so that a removal cut short leaves a folder still known as the run's.
bool IsToken(const char* name) { return std::strncmp(name, ".varno-install-", 15) == 0; }

std::vector<std::string> Sweep(int folder, long* budget = nullptr, const std::atomic<bool>* stop = nullptr,
                               std::vector<std::string>* last = nullptr) {
    std::vector<std::string> files, unknown, folders;
    int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return folders;
    DIR* d = fdopendir(copy);
    if (!d) {
        close(copy);
        return folders;
    }
    rewinddir(d);
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (last && e->d_type == DT_REG && IsToken(e->d_name))
            last->emplace_back(e->d_name);
        else if (e->d_type == DT_DIR)
            folders.emplace_back(e->d_name);
        else if (e->d_type == DT_UNKNOWN)
            unknown.emplace_back(e->d_name);
        else
            files.emplace_back(e->d_name);
    }
    closedir(d);
    if (budget) {
        // A bounded pass: an item costs one, and a file one more for every 64 KiB it holds, as
        // giving back the pages of a large file takes as long as unlinking many small ones.
        *budget -= 1 + static_cast<long>(unknown.size());
        for (const std::string& n : files) {
            if (*budget <= 0 || (stop && stop->load(std::memory_order_relaxed))) return folders;
            struct stat st {};
            const bool sized = fstatat(folder, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
            *budget -= 1 + (sized ? static_cast<long>(st.st_size >> 16) : 0);
            CrashPoint::StepAt("unlink", folder, n.c_str());
            unlinkat(folder, n.c_str(), 0);
        }
    } else {
        for (const std::string& n : files) {
            if (stop && stop->load(std::memory_order_relaxed)) return folders;
            CrashPoint::StepAt("unlink", folder, n.c_str());
            unlinkat(folder, n.c_str(), 0);
        }
    }
    for (const std::string& n : unknown) {
        if (stop && stop->load(std::memory_order_relaxed)) return folders;
        struct stat st {};
        if (fstatat(folder, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(n);
        } else {
            CrashPoint::StepAt("unlink", folder, n.c_str());
            unlinkat(folder, n.c_str(), 0);
        }
    }
    return folders;
}

// Removes the folder `name` in `top` with everything in it. Only one folder of the tree is open
// at a time: going back up is through "..", checked to be the folder we came down from.
void RemoveFolder(int top, const std::string& name, const Identity* expected = nullptr,
                  const std::atomic<bool>* stop = nullptr, long* budget = nullptr) {
    struct Level {
        std::string name;
        struct stat st;
        std::vector<std::string> folders;
    };
    std::vector<Level> levels;
    struct stat st {};
    Fd cur = EnterFolder(top, name, st);
    if (!cur.Valid()) return;
    if (expected && (st.st_dev != expected->device || st.st_ino != expected->inode)) return;
    std::vector<std::string> tokens;
    levels.push_back({name, st, Sweep(cur.Get(), budget, stop, &tokens)});
    while (!levels.empty()) {
        if ((stop && stop->load()) || (budget && *budget <= 0)) return;
        Level& level = levels.back();
        if (!level.folders.empty()) {
            const std::string child = std::move(level.folders.back());
            level.folders.pop_back();
            struct stat cst {};
            Fd next = EnterFolder(cur.Get(), child, cst);
            if (!next.Valid()) continue;
            cur = std::move(next);
            levels.push_back({child, cst, Sweep(cur.Get(), budget, stop)});
            continue;
        }
        // As empty as we can make it: up one level, and remove it there.
        const std::string leaf = level.name;
        levels.pop_back();
        if (levels.empty()) {
            for (const std::string& token : tokens) {
                CrashPoint::StepAt("unlink", cur.Get(), token.c_str());
                unlinkat(cur.Get(), token.c_str(), 0);
            }
            cur.Reset();
            CrashPoint::StepAt("rmdir", top, leaf.c_str());
            unlinkat(top, leaf.c_str(), AT_REMOVEDIR);
            return;
        }
        Fd up(openat(cur.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat upst {};
        // The tree was moved while we worked in it: stop rather than remove from somewhere else.
        if (!up.Valid() || fstat(up.Get(), &upst) != 0 || !SameItem(upst, levels.back().st)) return;
        cur = std::move(up);
        CrashPoint::StepAt("rmdir", cur.Get(), leaf.c_str());
        unlinkat(cur.Get(), leaf.c_str(), AT_REMOVEDIR);
    }
}

std::vector<std::string> Parts(const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
    }
    return parts;
}

// Whether a link `depth` folders below the base, with the target `target`, points below the base.
// A ".." after a name is not taken: the name may itself be a link, and ".." then climbs from
// wherever that one points.
// Calls `each` with the name of every item of the folder open at `fd` but "." and "..", until it
// answers false; false when the folder cannot be read.
template <class Each>
bool ForEachName(int fd, Each each) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = copy < 0 ? nullptr : fdopendir(copy);
    if (!d) {
        if (copy >= 0) close(copy);
        return false;
    }
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (!each(e->d_name)) break;
    }
    closedir(d);
    return true;
}

// Every link in the folder open at `fd`, `depth` folders below the base, and in its sub-folders.
bool FolderLinksStayBeneath(int fd, long depth) {
    constexpr long kDeepest = 512;
    if (depth > kDeepest) return false;
    std::vector<std::string> links, folders;
    const bool listed = ForEachName(fd, [&](const char* name) {
        struct stat st {};
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
        if (S_ISLNK(st.st_mode))
            links.emplace_back(name);
        else if (S_ISDIR(st.st_mode))
            folders.emplace_back(name);
        return true;
    });
    if (!listed) return false;
    for (const std::string& name : links) {
        std::string target(PATH_MAX, '\0');
        const ssize_t n = readlinkat(fd, name.c_str(), target.data(), target.size());
        if (n < 0) return false;
        target.resize(static_cast<std::size_t>(n));
        if (!LinkTextStaysBeneath(depth, target)) return false;
    }
    for (const std::string& name : folders) {
        Fd sub(openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.Valid() || !FolderLinksStayBeneath(sub.Get(), depth + 1)) return false;
    }
    return true;
}

// The folder holding a mac path's item, opened, and the item's name; an invalid descriptor when
// the path names no item in a folder.
Fd OpenHostHolder(std::string path, std::string& leaf) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (path.empty() || path == "/" || slash == std::string::npos) return Fd();
    leaf = path.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return Fd();
    return Fd(open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Fd OpenHolder(const std::string& macPath, std::string& leaf) { return OpenHostHolder(MacPaths::ToHost(macPath), leaf); }

// The identity of `name` in the folder `dir` (AT_EMPTY_PATH with an empty name: of `dir` itself).
// With `keep`, the descriptor it was read through (when one could be had) is handed over.
Identity IdentityAt(int dir, const char* name, bool* isFolder = nullptr, Fd* keep = nullptr) {
    struct statx sx {};
    // Read through a descriptor where one can be had, so that every part comes from one item; only
    // a plain file or a folder is opened (opening a FIFO or a device is acting on it).
    struct stat first {};
    const bool openable = name[0] != '\0' && fstatat(dir, name, &first, AT_SYMLINK_NOFOLLOW) == 0 &&
                          (S_ISREG(first.st_mode) || S_ISDIR(first.st_mode));
    Fd opened(!openable ? -1 : openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (opened.Valid()) {
        struct stat now {};
        if (fstat(opened.Get(), &now) != 0 || !(S_ISREG(now.st_mode) || S_ISDIR(now.st_mode))) opened = Fd();
    }
    const int at = opened.Valid() ? opened.Get() : dir;
    const char* at_name = opened.Valid() ? "" : name;
    const int flags = AT_SYMLINK_NOFOLLOW | (at_name[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (statx(at, at_name, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0) return {};
    unsigned int generation = 0;
    const int versioned = opened.Valid() ? opened.Get() : (name[0] == '\0' ? dir : -1);
    if (versioned >= 0 && (S_ISREG(sx.stx_mode) || S_ISDIR(sx.stx_mode)) &&
        ioctl(versioned, FS_IOC_GETVERSION, &generation) != 0)
        generation = 0;
    if (isFolder) *isFolder = S_ISDIR(sx.stx_mode);
    Identity id;
    id.device = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    id.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME)
        id.birth = static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000ull + sx.stx_btime.tv_nsec;
    id.generation = generation;
    if (keep) *keep = std::move(opened);
    return id;
}

bool IsAt(int dir, const std::string& name, const Identity& expected, bool* isFolder = nullptr) {
    return expected.Known() && IdentityAt(dir, name.c_str(), isFolder) == expected;
}

// The private names in a folder an item is moved to before it is checked and acted on: made from
// the item's identity, so that an item an interrupted step left under one is found there whatever
// name it was taken from or was on its way to.
constexpr int kTakenNames = 4;
std::string TakenName(const Identity& id, int n) {
    char name[96];
    std::snprintf(name, sizeof name, ".varno-taken-%llx-%llx-%d", static_cast<unsigned long long>(id.inode),
                  static_cast<unsigned long long>(id.generation ^ id.birth), n);
    return name;
}

// The name in `dir` under which `expected` stands, `leaf` itself or one of its private names;
// empty when it is under none.
std::string Where(int dir, const std::string& leaf, const Identity& expected) {
    if (IsAt(dir, leaf, expected)) return leaf;
    for (int n = 1; n <= kTakenNames; ++n)
        if (IsAt(dir, TakenName(expected, n), expected)) return TakenName(expected, n);
    return {};
}

// Renames the item under `leaf` to a free private name for `expected` and keeps it there only
// when `isIt` says, looking at the private name, that it is that item; anything else goes back.
// The private name, or empty.
template <class Check>
std::string TakeTo(int dir, const std::string& leaf, const Identity& expected, Check isIt) {
    for (int n = 1; n <= kTakenNames; ++n) {
        const std::string taken = TakenName(expected, n);
        CrashPoint::StepMoveAt(dir, leaf.c_str(), dir, taken.c_str());
        if (renameat2(dir, leaf.c_str(), dir, taken.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        if (isIt(taken)) return taken;
        // Not ours after all: back under its own name.
        CrashPoint::StepMoveAt(dir, taken.c_str(), dir, leaf.c_str());
        renameat2(dir, taken.c_str(), dir, leaf.c_str(), RENAME_NOREPLACE);
        return {};
    }
    return {};
}

// Takes the item under `leaf` in `dir` to a free private name beside it, and keeps it there only
// when it is `expected` (anything else goes back); the private name, or empty. An item already
// under one of the private names (an interrupted earlier call) is taken from there.
std::string Take(int dir, const std::string& leaf, const Identity& expected) {
    if (!expected.Known()) return {};
    for (int n = 1; n <= kTakenNames; ++n)
        if (IsAt(dir, TakenName(expected, n), expected)) return TakenName(expected, n);
    // Looked at first only to leave other items untouched in the common case; what decides is the
    // look at the private name below.
    if (!IsAt(dir, leaf, expected)) return {};
    return TakeTo(dir, leaf, expected, [&](const std::string& taken) { return IsAt(dir, taken, expected); });
}

}  // namespace

NameFault CheckName(std::string_view name, std::vector<std::string_view>* parts, bool leadingClimbs) {
    if (parts) parts->clear();
    if (name.empty()) return NameFault::Empty;
    if (name.size() >= PATH_MAX) return NameFault::Long;
    if (std::memchr(name.data(), '\0', name.size())) return NameFault::NulByte;
    if (name[0] == '/') return NameFault::Absolute;
    bool named = false;
    for (std::size_t i = 0; i <= name.size();) {
        std::size_t j = name.find('/', i);
        if (j == std::string_view::npos) j = name.size();
        const std::string_view part = name.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part.size() > NAME_MAX) return NameFault::LongPart;
        if (part == "..") {
            if (named || !leadingClimbs) return NameFault::Climbs;
        } else {
            named = true;
        }
        if (parts) parts->push_back(part);
    }
    return NameFault::None;
}

// The reasons below say the limits in words.
static_assert(NAME_MAX == 255 && PATH_MAX == 4096);

const char* NameFaultText(NameFault fault) {
    switch (fault) {
    case NameFault::None: return "";
    case NameFault::NulByte: return "a name holds a NUL byte";
    case NameFault::Empty: return "an empty name";
    case NameFault::Absolute: return "an absolute name";
    case NameFault::Climbs: return "a name with a \"..\" part";
    case NameFault::LongPart: return "a part of a name is longer than 255 bytes";
    case NameFault::Long: return "a name is 4096 bytes long or longer";
    }
    return "";
}

bool LinkTextStaysBeneath(long depth, const std::string& target) {
    // Every ".." a sound text holds stands before its first name: the text climbs that many
    // folders, then stays below where it arrived.
    std::vector<std::string_view> parts;
    if (CheckName(target, &parts, true) != NameFault::None) return false;
    const auto climbs = std::count(parts.begin(), parts.end(), std::string_view(".."));
    return climbs <= depth;
}

namespace {

// A name for an item directly in a folder: not empty, no "/", not "." or "..".
bool PlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

bool RemoveIfSameIn(int holder, const std::string& leaf, const Identity& expected, const std::atomic<bool>* stop,
                    long* budget) {
    const std::string taken = Take(holder, leaf, expected);
    if (taken.empty()) return false;
    bool folder = false;
    if (!IsAt(holder, taken, expected, &folder)) return false;
    if (folder) {
        RemoveFolder(holder, taken, &expected, stop, budget);
    } else {
        CrashPoint::StepAt("unlink", holder, taken.c_str());
        unlinkat(holder, taken.c_str(), 0);
    }
    struct stat st {};
    return fstatat(holder, taken.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool MoveIfSameIn(int from, const std::string& fromLeaf, const Identity& expected, int to, const std::string& toLeaf) {
    const std::string taken = Take(from, fromLeaf, expected);
    if (taken.empty()) return false;
    CrashPoint::StepMoveAt(from, taken.c_str(), to, toLeaf.c_str());
    if (renameat2(from, taken.c_str(), to, toLeaf.c_str(), RENAME_NOREPLACE) == 0) return true;
    // The place is taken: the item goes back where it was.
    CrashPoint::StepMoveAt(from, taken.c_str(), from, fromLeaf.c_str());
    renameat2(from, taken.c_str(), from, fromLeaf.c_str(), RENAME_NOREPLACE);
    return false;
}

// The folder `expected` under `leaf` in `holder` (or under one of its private names), opened and
// checked to be it; invalid otherwise.
Fd OpenFolderIfSame(int holder, const std::string& leaf, const Identity& expected) {
    const std::string where = Where(holder, leaf, expected);
    if (where.empty()) return Fd();
    Fd folder(openat(holder, where.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Valid() || IdentityAt(folder.Get(), "") != expected) return Fd();
    return folder;
}

bool HoldsEntryIn(int holder, const std::string& leaf, const Identity& expected, const std::string& entry) {
    if (!PlainName(entry)) return false;
    Fd folder = OpenFolderIfSame(holder, leaf, expected);
    struct stat st {};
    return folder.Valid() && fstatat(folder.Get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

bool FolderChangedAfter(int fd, std::int64_t sinceNs, int depth, const SkipItem& skip, const std::string& at,
                        const SinceOf& sinceOf);

std::int64_t ChangedNs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

bool ChangedAfterIn(int holder, const std::string& leaf, const Identity& expected, std::int64_t sinceNs,
                    const SkipItem& skip, const SinceOf& sinceOf) {
    const std::string where = Where(holder, leaf, expected);
    if (where.empty()) return false;
    struct stat st {};
    if (fstatat(holder, where.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (ChangedNs(st) > (sinceOf ? sinceOf("") : sinceNs)) return true;
    if (!S_ISDIR(st.st_mode)) return false;
    Fd folder = OpenFolderIfSame(holder, leaf, expected);
    return !folder.Valid() || FolderChangedAfter(folder.Get(), sinceNs, 0, skip, "", sinceOf);
}

bool RemoveEmptyIfSameIn(int holder, const std::string& leaf, const Identity& expected) {
    const std::string taken = Take(holder, leaf, expected);
    if (taken.empty()) return false;
    CrashPoint::StepAt("rmdir", holder, taken.c_str());
    if (unlinkat(holder, taken.c_str(), AT_REMOVEDIR) == 0) return true;
    // Not empty after all: back under its own name.
    CrashPoint::StepMoveAt(holder, taken.c_str(), holder, leaf.c_str());
    renameat2(holder, taken.c_str(), holder, leaf.c_str(), RENAME_NOREPLACE);
    return false;
}

}  // namespace

Identity IdentityOf(const std::string& macPath) {
    std::string leaf;
    Fd holder = OpenHolder(macPath, leaf);
    if (!holder.Valid()) return {};
    return IdentityAt(holder.Get(), leaf.c_str());
}

bool Present(const std::string& macPath, const Identity& expected) {
    std::string leaf;
    Fd holder = OpenHolder(macPath, leaf);
    return holder.Valid() && !Where(holder.Get(), leaf, expected).empty();
}

bool RemoveIfSame(const std::string& macPath, const Identity& expected, const std::atomic<bool>* stop, long* budget) {
    return RemoveHostIfSame(MacPaths::ToHost(macPath), expected, stop, budget);
}

bool RemoveHostIfSame(const std::string& hostPath, const Identity& expected, const std::atomic<bool>* stop,
                      long* budget) {
    std::string leaf;
    Fd holder = OpenHostHolder(hostPath, leaf);
    return holder.Valid() && RemoveIfSameIn(holder.Get(), leaf, expected, stop, budget);
}

bool MoveIfSame(const std::string& fromMac, const Identity& expected, const std::string& toMac) {
    std::string fromLeaf, toLeaf;
    Fd from = OpenHolder(fromMac, fromLeaf), to = OpenHolder(toMac, toLeaf);
    return from.Valid() && to.Valid() && MoveIfSameIn(from.Get(), fromLeaf, expected, to.Get(), toLeaf);
}

bool HoldsEntry(const std::string& folderMac, const Identity& expected, const std::string& entry) {
    std::string leaf;
    Fd holder = OpenHolder(folderMac, leaf);
    return holder.Valid() && HoldsEntryIn(holder.Get(), leaf, expected, entry);
}

std::int64_t FileSizeOf(const std::string& macPath) {
    struct stat st {};
    if (lstat(MacPaths::ToHost(macPath).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t ChangedNsOf(const std::string& macPath) {
    struct stat st {};
    if (lstat(MacPaths::ToHost(macPath).c_str(), &st) != 0) return 0;
    return ChangedNs(st);
}

bool ChangedAfter(const std::string& macPath, const Identity& expected, std::int64_t sinceNs, const SkipItem& skip,
                  const SinceOf& sinceOf) {
    std::string leaf;
    Fd holder = OpenHolder(macPath, leaf);
    return holder.Valid() && ChangedAfterIn(holder.Get(), leaf, expected, sinceNs, skip, sinceOf);
}

bool RemoveEmptyIfSame(const std::string& macPath, const Identity& expected) {
    std::string leaf;
    Fd holder = OpenHolder(macPath, leaf);
    return holder.Valid() && RemoveEmptyIfSameIn(holder.Get(), leaf, expected);
}

Identity IdentityOf(const HeldFolder& in, const std::string& name) {
    return PlainName(name) ? IdentityAt(in.Descriptor(), name.c_str()) : Identity{};
}

bool Present(const HeldFolder& in, const std::string& name, const Identity& expected) {
    return PlainName(name) && !Where(in.Descriptor(), name, expected).empty();
}

bool RemoveIfSame(const HeldFolder& in, const std::string& name, const Identity& expected,
                  const std::atomic<bool>* stop, long* budget) {
    return PlainName(name) && RemoveIfSameIn(in.Descriptor(), name, expected, stop, budget);
}

bool MoveIfSame(const HeldFolder& from, const std::string& fromName, const Identity& expected, const HeldFolder& to,
                const std::string& toName) {
    return PlainName(fromName) && PlainName(toName) &&
           MoveIfSameIn(from.Descriptor(), fromName, expected, to.Descriptor(), toName);
}

bool HoldsEntry(const HeldFolder& in, const std::string& name, const Identity& expected, const std::string& entry) {
    return PlainName(name) && HoldsEntryIn(in.Descriptor(), name, expected, entry);
}

bool ChangedAfter(const HeldFolder& in, const std::string& name, const Identity& expected, std::int64_t sinceNs,
                  const SkipItem& skip, const SinceOf& sinceOf) {
    return PlainName(name) && ChangedAfterIn(in.Descriptor(), name, expected, sinceNs, skip, sinceOf);
}

bool RemoveEmptyIfSame(const HeldFolder& in, const std::string& name, const Identity& expected) {
    return PlainName(name) && RemoveEmptyIfSameIn(in.Descriptor(), name, expected);
}

std::shared_ptr<HeldFolder> OpenIfSame(const HeldFolder& in, const std::string& name, const Identity& expected) {
    if (!PlainName(name)) return nullptr;
    Fd folder = OpenFolderIfSame(in.Descriptor(), name, expected);
    if (!folder.Valid()) return nullptr;
    return std::make_shared<HeldFolder>(folder.Release(), in.MacPathOf(name));
}

bool MakeFolder(const HeldFolder& in, const std::string& name, int mode) {
    if (!PlainName(name)) return false;
    CrashPoint::StepAt("mkdir", in.Descriptor(), name.c_str());
    if (mkdirat(in.Descriptor(), name.c_str(), 0700) != 0) return false;
    // The mode asked for, whatever the umask: opened (never through a link) to set it on the very
    // folder just made.
    Fd made(openat(in.Descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    CrashPoint::StepAt("chmod", in.Descriptor(), name.c_str());
    return made.Valid() && fchmod(made.Get(), static_cast<mode_t>(mode) & 07777) == 0;
}

bool MakeEntry(const HeldFolder& in, const std::string& name, const Identity& expected, const std::string& entry) {
    if (!PlainName(name) || !PlainName(entry)) return false;
    Fd folder = OpenFolderIfSame(in.Descriptor(), name, expected);
    if (!folder.Valid()) return false;
    CrashPoint::StepAt("create", folder.Get(), entry.c_str());
    Fd made(openat(folder.Get(), entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return made.Valid();
}

bool RemoveEntry(const HeldFolder& in, const std::string& name, const Identity& expected, const std::string& entry) {
    if (!PlainName(name) || !PlainName(entry)) return false;
    Fd folder = OpenFolderIfSame(in.Descriptor(), name, expected);
    struct stat st {};
    if (!folder.Valid() || fstatat(folder.Get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    CrashPoint::StepAt("unlink", folder.Get(), entry.c_str());
    return unlinkat(folder.Get(), entry.c_str(), 0) == 0;
}

namespace {

bool FolderChangedAfter(int fd, std::int64_t sinceNs, int depth, const SkipItem& skip, const std::string& at,
                        const SinceOf& sinceOf) {
    const auto since = [&](const std::string& relative) { return sinceOf ? sinceOf(relative) : sinceNs; };
    struct stat st {};
    if (depth > 4096 || fstat(fd, &st) != 0 || ChangedNs(st) > since(at.empty() ? at : at.substr(0, at.size() - 1)))
        return true;
    std::vector<std::string> folders;
    bool changed = false;
    const bool listed = ForEachName(fd, [&](const char* name) {
        if (skip && skip(at + name)) return true;
        struct stat cst {};
        if (fstatat(fd, name, &cst, AT_SYMLINK_NOFOLLOW) != 0) return true;
        if (ChangedNs(cst) > since(at + name))
            changed = true;
        else if (S_ISDIR(cst.st_mode))
            folders.emplace_back(name);
        return !changed;
    });
    if (!listed) return true;
    for (std::size_t i = 0; !changed && i < folders.size(); ++i) {
        Fd sub(openat(fd, folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        changed = !sub.Valid() || FolderChangedAfter(sub.Get(), sinceNs, depth + 1, skip, at + folders[i] + "/", sinceOf);
    }
    return changed;
}

}  // namespace

namespace {

bool RemoveIfEmptyFolderIn(int holder, const std::string& leaf) {
    struct stat st {};
    if (fstatat(holder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // rmdir takes only an empty folder, whatever was put there meanwhile.
    if (!S_ISDIR(st.st_mode)) return false;
    CrashPoint::StepAt("rmdir", holder, leaf.c_str());
    return unlinkat(holder, leaf.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

bool RemoveIfEmptyFolder(const std::string& macPath) {
    std::string leaf;
    Fd holder = OpenHolder(macPath, leaf);
    return holder.Valid() && RemoveIfEmptyFolderIn(holder.Get(), leaf);
}

bool RemoveIfEmptyFolder(const HeldFolder& in, const std::string& name) {
    return PlainName(name) && RemoveIfEmptyFolderIn(in.Descriptor(), name);
}

std::optional<bool> CanMakeFilesIn(const std::string& macFolder) {
    Fd fd(open(MacPaths::ToHost(macFolder).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd.Valid()) return true;
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return false;
}

namespace {

bool SyncOpen(int fd, const std::atomic<bool>* stop) {
    CrashPoint::SyncOn("syncfs", fd);
    if (!stop) return CrashPoint::Synced("syncfs", fd, syncfs(fd) == 0);
    // _Fork: no fork handlers run, and the child only syncs and exits. It ends with us (with this
    // thread, which waits for it unless told to stop): it is our work, nobody else's.
    const pid_t parent = getpid();
    const pid_t pid = _Fork();
    if (pid < 0) return CrashPoint::Synced("syncfs", fd, syncfs(fd) == 0);
    if (pid == 0) {
        if (!posixchild::TieForkedChild(parent)) _exit(1);
        // Nothing of ours is kept open here (a record's lock least of all): only the folder.
        if (fd > 0) close_range(0, static_cast<unsigned>(fd - 1), 0);
        close_range(static_cast<unsigned>(fd + 1), ~0u, 0);
        _exit(syncfs(fd) == 0 ? 0 : 1);
    }
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return CrashPoint::Synced("syncfs", fd, WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (r < 0 && errno != EINTR) return CrashPoint::Synced("syncfs", fd, false);
        // Left to end by itself; its exit status is not needed any more.
        if (stop->load()) return CrashPoint::Synced("syncfs", fd, false);
        usleep(2000);
    }
}

}  // namespace

bool SyncFileSystem(const std::string& macPath, const std::atomic<bool>* stop) {
    std::string path = MacPaths::ToHost(macPath);
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    while (!fd.Valid() && path.size() > 1) {
        const std::size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
        fd = Fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return fd.Valid() && SyncOpen(fd.Get(), stop);
}

bool SyncFileSystem(const HeldFolder& in, const std::atomic<bool>* stop) { return SyncOpen(in.Descriptor(), stop); }

bool SyncFileSystems(const HeldFolder& in, const std::vector<std::string>& macPaths, const std::atomic<bool>* stop,
                     std::vector<std::string>* failed) {
    struct Done {
        dev_t device;
        bool synced;
    };
    std::vector<Done> done;
    bool all = true;
    // One file system, synced once: its outcome stands for every path on it.
    auto syncOn = [&](int fd) -> bool {
        struct stat st {};
        if (fstat(fd, &st) != 0) return false;
        for (const Done& d : done)
            if (d.device == st.st_dev) return d.synced;
        const bool synced = SyncOpen(fd, stop);
        done.push_back({st.st_dev, synced});
        return synced;
    };
    if (!syncOn(in.Descriptor())) {
        all = false;
        if (failed) failed->push_back(in.MacPath());
    }
    for (const std::string& macPath : macPaths) {
        std::string path = MacPaths::ToHost(macPath);
        Fd fd;
        // The nearest folder on the way that exists: the item itself may be gone or not a folder.
        while (!fd.Valid() && path.size() > 1) {
            const std::size_t slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
            fd = Fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        if (!fd.Valid() || !syncOn(fd.Get())) {
            all = false;
            if (failed) failed->push_back(macPath);
        }
    }
    return all;
}

namespace {

// What stops the removal at one item: an attribute that nobody can override, or a folder the
// removal could not open to itself (`EnterFolder` adds the owner's rights only for its owner).
bool Undeletable(int parent, const char* name, const struct statx& sx) {
    constexpr std::uint64_t kFixed = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    if (sx.stx_attributes & sx.stx_attributes_mask & kFixed) return true;
    if (!S_ISDIR(sx.stx_mode) || geteuid() == 0 || sx.stx_uid == geteuid()) return false;
    return faccessat(parent, name, R_OK | W_OK | X_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 && errno == EACCES;
}

}  // namespace

bool HoldsUndeletable(const HeldFolder& in, const std::string& name, const Identity& expected, long items) {
    if (!PlainName(name)) return false;
    Fd top = OpenFolderIfSame(in.Descriptor(), name, expected);
    if (!top.Valid()) return false;
    struct statx sx {};
    if (statx(in.Descriptor(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
        Undeletable(in.Descriptor(), name.c_str(), sx))
        return true;
    // Breadth first, one folder read at a time (those waiting are held open, at most a few
    // hundred); links are looked at as themselves.
    std::deque<Fd> folders;
    folders.push_back(std::move(top));
    while (!folders.empty() && items > 0) {
        Fd folder = std::move(folders.front());
        folders.pop_front();
        bool found = false;
        ForEachName(folder.Get(), [&](const char* name) {
            if (--items < 0) return false;
            if (statx(folder.Get(), name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) return true;
            found = Undeletable(folder.Get(), name, sx);
            // Past a few hundred folders waiting, the rest is not looked at: no evidence either way.
            if (!found && S_ISDIR(sx.stx_mode) && folders.size() < 256) {
                Fd sub(openat(folder.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sub.Valid()) folders.push_back(std::move(sub));
            }
            return !found;
        });
        if (found) return true;
    }
    return false;
}

namespace {

// Every file of 64 KiB or more in the folder open at `fd`, `depth` folders down, and in its
// sub-folders, let go of by the file cache; a sub-folder is opened only once the folder has been
// read, one at a time.
void FolderLetGoOfCache(int fd, int depth, const std::atomic<bool>& stop) {
    constexpr off_t kSmallest = 64 * 1024;
    if (depth > 4096) return;
    std::vector<std::string> folders;
    ForEachName(fd, [&](const char* name) {
        if (stop.load(std::memory_order_relaxed)) return false;
        struct stat st {};
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
        if (S_ISDIR(st.st_mode)) {
            folders.emplace_back(name);
        } else if (S_ISREG(st.st_mode) && st.st_size >= kSmallest) {
            // Opened for reading and never read: neither its content nor its times change. A
            // file swapped for a pipe since it was looked at does not hold the open up.
            Fd file(openat(fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (file.Valid()) posix_fadvise(file.Get(), 0, 0, POSIX_FADV_DONTNEED);
        }
        return true;
    });
    for (std::size_t i = 0; i < folders.size() && !stop.load(std::memory_order_relaxed); ++i) {
        Fd sub(openat(fd, folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.Valid()) FolderLetGoOfCache(sub.Get(), depth + 1, stop);
    }
}

}  // namespace

void LetGoOfCache(const HeldFolder& in, const std::string& name, const Identity& expected,
                  const std::atomic<bool>& stop) {
    if (!PlainName(name)) return;
    Fd top = OpenFolderIfSame(in.Descriptor(), name, expected);
    if (top.Valid()) FolderLetGoOfCache(top.Get(), 0, stop);
}

bool RemoveHost(const std::string& hostPath) {
    std::string path = hostPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path == "/") return false;
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf == "." || leaf == "..") return false;
    Fd dir(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) return errno == ENOENT;
    struct stat st {};
    if (fstatat(dir.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        RemoveFolder(dir.Get(), leaf);
    } else {
        CrashPoint::StepAt("unlink", dir.Get(), leaf.c_str());
        unlinkat(dir.Get(), leaf.c_str(), 0);
    }
    return fstatat(dir.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool Remove(const FileItem& item) {
    const bool gone = RemoveHost(item.HostPath());
    item.RecordError(gone ? 0 : EIO);
    return gone;
}

bool OpenToEveryone(const FileItem& item) {
    const std::string host = item.HostPath();
    struct stat st {};
    if (fstatat(AT_FDCWD, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        item.RecordError(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode) || (!S_ISDIR(st.st_mode) && st.st_nlink > 1)) {
        item.RecordError(S_ISLNK(st.st_mode) ? ELOOP : EMLINK);
        return false;
    }
    CrashPoint::Step("chmod", host);
    const int rc = fchmodat(AT_FDCWD, host.c_str(), (st.st_mode | 0777) & 07777, AT_SYMLINK_NOFOLLOW);
    item.RecordError(rc == 0 ? 0 : errno);
    return rc == 0;
}

namespace {

// A relative path that the system would read otherwise than its parts say (a NUL byte cuts it
// short: "..\0" climbs as ".." does) or could not take whole: the walks below refuse it.
bool ReadOtherwise(const std::string& relative) {
    const NameFault fault = CheckName(relative);
    return fault == NameFault::NulByte || fault == NameFault::LongPart || fault == NameFault::Long;
}

}  // namespace

bool StaysBeneath(const std::string& base, const std::string& relative) {
    if (ReadOtherwise(relative)) return false;
    const std::vector<std::string> parts = Parts(relative);
    for (const std::string& part : parts)
        if (part == "..") return false;
    Fd cur(open(MacPaths::ToHost(base).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!cur.Valid()) return errno == ENOENT;
    for (const std::string& part : parts) {
        struct stat st {};
        if (fstatat(cur.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (S_ISLNK(st.st_mode)) return false;
        // A file ends the walk: nothing can lie below it.
        if (!S_ISDIR(st.st_mode)) return true;
        Fd next(openat(cur.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) return false;
        cur = std::move(next);
    }
    return true;
}

bool LinksStayBeneath(const std::string& base, const std::string& relative) {
    if (!StaysBeneath(base, relative)) return false;
    const std::vector<std::string> parts = Parts(relative);
    Fd cur(open(MacPaths::ToHost(base).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!cur.Valid()) return errno == ENOENT;
    for (const std::string& part : parts) {
        struct stat st {};
        if (fstatat(cur.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (!S_ISDIR(st.st_mode)) return true;   // a file holds no links
        Fd next(openat(cur.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) return false;
        cur = std::move(next);
    }
    return FolderLinksStayBeneath(cur.Get(), static_cast<long>(parts.size()));
}

bool ResolvesBeneath(const std::string& base, const std::string& relative) {
    if (ReadOtherwise(relative)) return false;
    std::deque<std::string> todo;
    for (std::string& part : Parts(relative)) todo.push_back(std::move(part));
    // The folders from `base` down to where the walk stands, each open (never through a link).
    std::vector<Fd> at;
    Fd top(open(MacPaths::ToHost(base).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top.Valid()) return errno == ENOENT;
    at.push_back(std::move(top));
    int links = 0;
    // Past a missing step nothing is reached: only the names count.
    auto restStaysBeneath = [&] {
        long depth = static_cast<long>(at.size()) - 1;
        for (const std::string& part : todo) {
            if (part != "..")
                ++depth;
            else if (--depth < 0)
                return false;
        }
        return true;
    };
    while (!todo.empty()) {
        const std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == "..") {
            if (at.size() == 1) return false;
            at.pop_back();
            continue;
        }
        const int cur = at.back().Get();
        struct stat st {};
        if (fstatat(cur, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT && restStaysBeneath();
        if (S_ISLNK(st.st_mode)) {
            if (++links > 40) return false;
            std::string target(PATH_MAX, '\0');
            const ssize_t n = readlinkat(cur, part.c_str(), target.data(), target.size());
            if (n < 0) return false;
            target.resize(static_cast<std::size_t>(n));
            if (!LinkTextStaysBeneath(static_cast<long>(at.size()) - 1, target)) return false;
            const std::vector<std::string> parts = Parts(target);
            todo.insert(todo.begin(), parts.begin(), parts.end());
            continue;
        }
        // A file ends the walk: nothing lies below it.
        if (!S_ISDIR(st.st_mode)) return true;
        Fd next(openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) return false;
        at.push_back(std::move(next));
    }
    return true;
}

namespace {

// Take for an item held open by the caller since its identity was read at `leaf`: it is not
// looked for under the private names first (it was just seen under its own), and it is checked
// at the private name by its device and inode alone. That is the whole identity here: an inode
// cannot be freed, and its number given to another item, while a descriptor of it is open, so
// the item found with those numbers has the birth time and generation read through that very
// descriptor.
std::string TakeHeld(int dir, const std::string& leaf, const Identity& expected) {
    return TakeTo(dir, leaf, expected, [&](const std::string& taken) {
        struct statx sx {};
        return statx(dir, taken.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO, &sx) == 0 &&
               static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)) == expected.device &&
               sx.stx_ino == expected.inode;
    });
}

}  // namespace

struct Laying::Held {
    Fd from, to, aside;
    std::uint64_t device = 0;
    std::string freshName, name;
    Identity fresh, old;
    Fd oldItem;   // the item Look saw under `name`, held open until Lay
};

Laying::Laying(const std::string& fromMac, const std::string& toMac, const std::string& asideMac,
               const Identity& asideId)
    : held_(std::make_unique<Held>()) {
    auto folder = [](const std::string& mac) {
        return Fd(open(MacPaths::ToHost(mac).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    };
    Held& h = *held_;
    h.from = folder(fromMac);
    h.to = folder(toMac);
    h.aside = folder(asideMac);
    if (h.to.Valid()) h.device = IdentityAt(h.to.Get(), "").device;
    if (h.aside.Valid() && (!asideId.Known() || IdentityAt(h.aside.Get(), "") != asideId)) h.aside.Reset();
}

Laying::~Laying() = default;

bool Laying::Valid() const { return held_->from.Valid() && held_->to.Valid() && held_->aside.Valid(); }

std::uint64_t Laying::Device() const { return held_->device; }

void Laying::Look(const std::string& freshName, const std::string& name, Identity& fresh, Identity& old) {
    Held& h = *held_;
    h.oldItem.Reset();
    h.fresh = h.old = Identity{};
    h.freshName = freshName;
    h.name = name;
    if (Valid() && PlainName(freshName) && PlainName(name)) {
        h.fresh = IdentityAt(h.from.Get(), freshName.c_str());
        if (h.fresh.Known()) h.old = IdentityAt(h.to.Get(), name.c_str(), nullptr, &h.oldItem);
    }
    fresh = h.fresh;
    old = h.old;
}

Laying::Outcome Laying::Lay(const std::string& slot) {
    Held& h = *held_;
    const Fd held = std::move(h.oldItem);
    if (!Valid() || !h.fresh.Known()) return Outcome::NothingMoved;
    if (h.old.Known()) {
        if (!PlainName(slot)) return Outcome::NothingMoved;
        // Only an item that could not be opened (a link, a folder that keeps us out) is checked
        // the long way, its identity read again at the private name.
        const std::string taken =
            held.Valid() ? TakeHeld(h.to.Get(), h.name, h.old) : Take(h.to.Get(), h.name, h.old);
        if (taken.empty()) return Outcome::NothingMoved;
        CrashPoint::StepMoveAt(h.to.Get(), taken.c_str(), h.aside.Get(), slot.c_str());
        if (renameat2(h.to.Get(), taken.c_str(), h.aside.Get(), slot.c_str(), RENAME_NOREPLACE) != 0) {
            CrashPoint::StepMoveAt(h.to.Get(), taken.c_str(), h.to.Get(), h.name.c_str());
            renameat2(h.to.Get(), taken.c_str(), h.to.Get(), h.name.c_str(), RENAME_NOREPLACE);
            return Outcome::NothingMoved;
        }
    }
    // The new item is the run's own, in a folder of the run's: it is not taken to a private name
    // and checked there first. That check guards an item that may be the user's against being
    // deleted or put away by mistake; this rename does neither: it replaces nothing (never over
    // anything), and should anything else stand under the new item's name in `from` by now, it
    // is only moved into `to`, where nothing will remove it, as the caller recorded the new item
    // by an identity it lacks.
    CrashPoint::StepMoveAt(h.from.Get(), h.freshName.c_str(), h.to.Get(), h.name.c_str());
    if (renameat2(h.from.Get(), h.freshName.c_str(), h.to.Get(), h.name.c_str(), RENAME_NOREPLACE) == 0)
        return Outcome::Laid;
    return h.old.Known() ? Outcome::OnlySetAside : Outcome::NothingMoved;
}

}  // namespace platform::FileTree
