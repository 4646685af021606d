#include "platform/files/FileTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/mac/MacPaths.h"
#include "platform/posix/PosixFile.h"

namespace platform::FileTree {
namespace {

using posixfile::Fd;

bool SameItem(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the folder `name` in `parent` for removal: never through a link, and with its owner's
// read, write and search rights added first when they are missing (a folder's own mode; folders
// have no other names). A non-folder found there is unlinked and gives no descriptor.
Fd EnterFolder(int parent, const std::string& name, struct stat& st) {
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fd();
    if (!S_ISDIR(st.st_mode)) {
        unlinkat(parent, name.c_str(), 0);
        return Fd();
    }
    if ((st.st_mode & 0700) != 0700 && st.st_uid == geteuid())
        fchmodat(parent, name.c_str(), (st.st_mode | 0700) & 07777, AT_SYMLINK_NOFOLLOW);
    Fd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!fd.Valid() || fstat(fd.Get(), &opened) != 0 || !SameItem(opened, st)) return Fd();
    return fd;
}

// Unlinks every item of the folder that is not a folder (links included, as themselves) and
// gives the names of its sub-folders. The names are read first: a folder is not changed while
// it is being read. Once `stop` is set it unlinks nothing more: a folder of large files takes a
// while, and whoever set it is waiting.
std::vector<std::string> Sweep(int folder, long* budget = nullptr, const std::atomic<bool>* stop = nullptr) {
    auto stopped = [stop] { return stop && stop->load(); };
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
        if (e->d_type == DT_DIR)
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
            if (*budget <= 0 || stopped()) return folders;
            struct stat st {};
            const bool sized = fstatat(folder, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
            *budget -= 1 + (sized ? static_cast<long>(st.st_size >> 16) : 0);
            unlinkat(folder, n.c_str(), 0);
        }
    } else {
        for (const std::string& n : files) {
            if (stopped()) return folders;
            unlinkat(folder, n.c_str(), 0);
        }
    }
    for (const std::string& n : unknown) {
        if (stopped()) return folders;
        struct stat st {};
        if (fstatat(folder, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode))
            folders.push_back(n);
        else
            unlinkat(folder, n.c_str(), 0);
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
    levels.push_back({name, st, Sweep(cur.Get(), budget, stop)});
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
            cur.Reset();
            unlinkat(top, leaf.c_str(), AT_REMOVEDIR);
            return;
        }
        Fd up(openat(cur.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat upst {};
        // The tree was moved while we worked in it: stop rather than remove from somewhere else.
        if (!up.Valid() || fstat(up.Get(), &upst) != 0 || !SameItem(upst, levels.back().st)) return;
        cur = std::move(up);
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
bool TargetStaysBeneath(long depth, const std::string& target) {
    if (target.empty() || target[0] == '/') return false;
    bool named = false;
    for (const std::string& part : Parts(target)) {
        if (part != "..") {
            named = true;
            ++depth;
        } else if (named || --depth < 0) {
            return false;
        }
    }
    return true;
}

// Every link in the folder open at `fd`, `depth` folders below the base, and in its sub-folders.
bool FolderLinksStayBeneath(int fd, long depth) {
    constexpr long kDeepest = 512;
    if (depth > kDeepest) return false;
    std::vector<std::string> links, folders;
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = copy < 0 ? nullptr : fdopendir(copy);
    if (!d) {
        if (copy >= 0) close(copy);
        return false;
    }
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode))
            links.emplace_back(e->d_name);
        else if (S_ISDIR(st.st_mode))
            folders.emplace_back(e->d_name);
    }
    closedir(d);
    for (const std::string& name : links) {
        std::string target(PATH_MAX, '\0');
        const ssize_t n = readlinkat(fd, name.c_str(), target.data(), target.size());
        if (n < 0) return false;
        target.resize(static_cast<std::size_t>(n));
        if (!TargetStaysBeneath(depth, target)) return false;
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

bool Is(const struct stat& st, const Identity& id) {
    return id.Known() && static_cast<std::uint64_t>(st.st_dev) == id.device &&
           static_cast<std::uint64_t>(st.st_ino) == id.inode;
}

}  // namespace

Identity IdentityOf(const std::string& macPath) {
    std::string leaf;
    Fd holder = OpenHolder(macPath, leaf);
    struct stat st {};
    if (!holder.Valid() || fstatat(holder.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool RemoveIfSame(const std::string& macPath, const Identity& expected, const std::atomic<bool>* stop) {
    return RemoveHostIfSame(MacPaths::ToHost(macPath), expected, stop);
}

bool RemoveHostIfSame(const std::string& hostPath, const Identity& expected, const std::atomic<bool>* stop,
                      long* budget) {
    std::string leaf;
    Fd holder = OpenHostHolder(hostPath, leaf);
    struct stat st {};
    if (!holder.Valid() || fstatat(holder.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !Is(st, expected))
        return false;
    if (S_ISDIR(st.st_mode))
        RemoveFolder(holder.Get(), leaf, &expected, stop, budget);
    else
        unlinkat(holder.Get(), leaf.c_str(), 0);
    return fstatat(holder.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool MoveIfSame(const std::string& fromMac, const Identity& expected, const std::string& toMac) {
    std::string fromLeaf, toLeaf;
    Fd from = OpenHolder(fromMac, fromLeaf), to = OpenHolder(toMac, toLeaf);
    struct stat st {};
    if (!from.Valid() || !to.Valid() || fstatat(from.Get(), fromLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !Is(st, expected))
        return false;
    return renameat2(from.Get(), fromLeaf.c_str(), to.Get(), toLeaf.c_str(), RENAME_NOREPLACE) == 0;
}

bool HoldsEntry(const std::string& folderMac, const Identity& expected, const std::string& entry) {
    if (entry.empty() || entry.find('/') != std::string::npos || entry == "." || entry == "..") return false;
    Fd folder(open(MacPaths::ToHost(folderMac).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder.Valid() || fstat(folder.Get(), &st) != 0 || !Is(st, expected)) return false;
    return fstatat(folder.Get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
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
    if (S_ISDIR(st.st_mode))
        RemoveFolder(dir.Get(), leaf);
    else
        unlinkat(dir.Get(), leaf.c_str(), 0);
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
    const int rc = fchmodat(AT_FDCWD, host.c_str(), (st.st_mode | 0777) & 07777, AT_SYMLINK_NOFOLLOW);
    item.RecordError(rc == 0 ? 0 : errno);
    return rc == 0;
}

bool StaysBeneath(const std::string& base, const std::string& relative) {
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
            if (!TargetStaysBeneath(static_cast<long>(at.size()) - 1, target)) return false;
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

}  // namespace platform::FileTree
