/*
 * Gives items in the emulated Mac's file system a Mac path and maps each one onto the host disk
 * through MacPaths, so every query and change runs against the host path. Each FileItem holds only
 * its normalised Mac path; most operations that can fail record their errno in lastError_, and
 * CopyTo, MoveTo and MoveOver record it on the destination item too. Every call that changes the
 * disk is preceded by a CrashPoint step, so a test can kill the process between any two of them.
 * Moves never replace a folder; across file systems they fall back to copying, and MoveOver still
 * replaces its destination with one rename. The invisible flag lives in an extended attribute,
 * with a process-local set as fallback.
 */
#include "platform/files/FileItem.h"
#include "platform/files/CrashPoint.h"
#include "platform/files/HiddenName.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "platform/files/FileTree.h"
#include "platform/mac/MacPaths.h"
#include "platform/posix/PosixFile.h"
#include "platform/mac/Shell.h"

namespace platform {
namespace {

using posixfile::Fd;
using posixfile::SortedNames;

// The value "1" marks an item invisible. Any other value, or no attribute at all, leaves the
// decision to the fallback set.
constexpr const char* kInvisibleAttr = "user.mac.invisible";

// Invisible flags of items on file systems without user extended attributes, for this process.
std::mutex gInvisibleMutex;
// Keyed by host path and guarded by gInvisibleMutex. It only lives as long as the process.
std::set<std::string> gInvisibleFallback;

// One spelling for every item path, without a trailing "/".
std::string NormaliseMac(const std::string& path) {
    // For example, "/a/b/" becomes "/a/b", while "/" stays "/" so the root keeps a path.
    std::string p = MacPaths::Normalise(path);
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Short writes are resumed from where they stopped and EINTR is retried. On false, errno still
// holds the failing write's error.
bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Streams one regular file to a new one (never replacing anything) and keeps its permission
// bits, minus set-id bits. A half-written copy is removed. Returns 0 or an errno value.
int CopyFile(const std::string& from, const std::string& to) {
    Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) return errno;
    struct stat st {};
    if (fstat(in.Get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    CrashPoint::Step("create", to);
    // O_EXCL refuses any existing name and O_NOFOLLOW refuses a link there. The file stays
    // owner-only (0600) until its content is complete and the real bits are set below.
    Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.Valid()) return errno;
    CrashPoint::Step("copy", to);
    int err = 0;
    bool fallback = false;
    for (;;) {
        // Asks for up to 1 GiB per call and loops until 0 (end of input). With null offsets both
        // file positions advance, so a later fallback carries on from where this stopped.
        ssize_t n = copy_file_range(in.Get(), nullptr, out.Get(), nullptr, 1 << 30, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // These errors mean the kernel cannot copy between these two files. The plain
            // read/write loop below takes over.
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                errno == EPERM) {
                fallback = true;
            } else {
                err = errno;
            }
            break;
        }
    }
    if (fallback && !err) {
        std::vector<char> buf(1 << 20);
        for (;;) {
            ssize_t n = read(in.Get(), buf.data(), buf.size());
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                err = errno;
                break;
            }
            if (!WriteAll(out.Get(), buf.data(), static_cast<std::size_t>(n))) {
                err = errno;
                break;
            }
        }
    }
    if (!err) CrashPoint::Step("chmod", to);
    // The 0777 mask drops the set-id and sticky bits.
    if (!err && fchmod(out.Get(), st.st_mode & 0777) != 0) err = errno;
    if (!err) {
        // Copying the access and modification times is best effort, and a failure here is ignored.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out.Get(), times);
    }
    // A close can report a deferred write error, which also fails the copy.
    if (int closeErr = out.Close(); closeErr && !err) err = closeErr;
    if (err) CrashPoint::Step("unlink", to);
    if (err) unlink(to.c_str());
    return err;
}

int CopyLink(const std::string& from, const std::string& to) {
    std::vector<char> buf(PATH_MAX + 1);
    // The link's target is copied as text, never resolved. readlink does not end it with a NUL, so
    // one is added.
    ssize_t n = readlink(from.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return errno;
    buf[static_cast<std::size_t>(n)] = 0;
    CrashPoint::Step("link", to);
    return symlink(buf.data(), to.c_str()) == 0 ? 0 : errno;
}

// One rename, never over anything at `to` (errno tells why not), and one that replaces it.
bool MoveNotOver(const std::string& from, const std::string& to) {
    CrashPoint::StepMove(from, to);
    // RENAME_NOREPLACE makes the existence check and the rename a single step. It fails with
    // EEXIST if anything appeared at `to`.
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}
bool MoveReplacing(const std::string& from, const std::string& to) {
    CrashPoint::StepMove(from, to);
    // rename replaces a file at `to` atomically.
    return rename(from.c_str(), to.c_str()) == 0;
}

// Removes a file, link or whole folder tree through folder descriptors; 0 when it is gone.
int DeleteTree(const std::string& host) { return FileTree::RemoveHost(host) ? 0 : EIO; }

// Copies a file, link or whole folder tree; links are copied as links. On failure the partial
// copy is removed.
int CopyTree(const std::string& from, const std::string& to) {
    // lstat keeps links from being followed, so a link is copied as a link.
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return CopyLink(from, to);
    if (!S_ISDIR(st.st_mode)) return CopyFile(from, to);
    CrashPoint::Step("mkdir", to);
    // The folder is created 0700 and only gets its source's bits after its children are in. A
    // read-only source folder therefore does not block writing into the copy.
    if (mkdir(to.c_str(), 0700) != 0) return errno;
    for (const auto& n : SortedNames(from)) {
        // Names are copied in sorted order. The first failure removes the whole partial copy,
        // including what was already copied.
        if (int e = CopyTree(from + "/" + n, to + "/" + n)) {
            DeleteTree(to);
            return e;
        }
    }
    CrashPoint::Step("chmod", to);
    chmod(to.c_str(), st.st_mode & 0777);
    return 0;
}

// Process-wide and atomic, so threads in one process never build the same temporary name.
std::atomic<unsigned> gTempCounter{0};

}  // namespace

FileItem::FileItem(std::string macPath) : macPath_(NormaliseMac(macPath)) {}

// A path without a leading "/" is taken from the root. Empty gives null.
FileItemRef FileItem::FromPath(const std::string& macPath) {
    if (macPath.empty()) return nullptr;
    return std::make_shared<FileItem>(macPath[0] == '/' ? macPath : "/" + macPath);
}

FileItemRef FileItem::FromHostPath(const std::string& hostPath) {
    if (hostPath.empty()) return nullptr;
    return FromPath(MacPaths::FromHost(hostPath));
}

FileItemRef FileItem::SystemFolder() { return FromPath(MacPaths::SystemFolder()); }
FileItemRef FileItem::TemporaryFolder() { return FromPath(MacPaths::TemporaryFolder()); }
FileItemRef FileItem::HomeFolder() { return FromPath(MacPaths::HomeFolder()); }
FileItemRef FileItem::DesktopFolder() { return FromPath(MacPaths::DesktopFolder()); }

// 0 is the boot volume. From 1 on, volumes are counted in the sorted names of /Volumes, skipping
// the boot volume's entry. With names {A, Boot, C} and Boot as the boot volume, index 2 gives C.
FileItemRef FileItem::Volume(int index) {
    if (index == 0) return FromPath("/");
    if (index < 0) return nullptr;
    // The other mounted volumes: the folders of /Volumes except the boot volume's link.
    auto volumes = FromPath("/Volumes");
    int seen = 0;
    for (const auto& n : SortedNames(volumes->HostPath())) {
        if (n == MacPaths::BootVolumeName()) continue;
        if (++seen == index) return volumes->Child(n);
    }
    return nullptr;
}

// Only picks a name: nothing is created, so the name can be taken between this look and its use.
// Names follow the "varno-<pid>-<n>.tmp" pattern that RemoveEndedTemporaryFiles recognises.
FileItemRef FileItem::NewTemporaryFile() {
    std::string folder = MacPaths::TemporaryFolder();
    for (;;) {
        std::string name = "varno-" + std::to_string(getpid()) + "-" +
                           std::to_string(gTempCounter.fetch_add(1)) + ".tmp";
        auto item = FromPath(folder + name);
        if (!item->Exists()) return item;
    }
}

namespace {

// When the process `pid` started, in seconds since the epoch; -1 when it cannot be told.
long long ProcessStart(long long pid) {
    const std::string stat = posixfile::ReadSmall(("/proc/" + std::to_string(pid) + "/stat").c_str());
    // "pid (name) state ...": the name may hold anything, so the fields are counted after its ")".
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // close+2 skips ") " to field 3. Each pass of the loop moves past one space, so `at` ends on
    // field 22, the start time in clock ticks since boot.
    std::size_t at = close + 2;
    for (int field = 3; field < 22 && at < stat.size(); ++field) {
        at = stat.find(' ', at);
        if (at == std::string::npos) return -1;
        ++at;
    }
    const long long ticks = std::atoll(stat.c_str() + at);
    // Its start counts from the system's; the system has run for "uptime" seconds.
    const double uptime = std::atof(posixfile::ReadSmall("/proc/uptime").c_str());
    const long perSecond = sysconf(_SC_CLK_TCK);
    if (ticks <= 0 || uptime <= 0 || perSecond <= 0) return -1;
    // Boot time plus the start offset. With now 1000000, uptime 500 and 20000 ticks at 100 per
    // second, this gives 1000000 - 500 + 200 = 999700.
    return static_cast<long long>(time(nullptr)) - static_cast<long long>(uptime) + ticks / perSecond;
}

}  // namespace

void FileItem::RemoveEndedTemporaryFiles() {
    const std::string macFolder = MacPaths::TemporaryFolder();
    const std::string folder = MacPaths::ToHost(macFolder);
    if (folder.empty()) return;
    posixfile::Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid()) return;
    std::vector<std::pair<std::string, FileTree::Identity>> ended;
    // fdopendir takes over the descriptor it is given, so a duplicate is used. `dir` stays open
    // for fstatat and is closed apart from the stream.
    int copy = fcntl(dir.Get(), F_DUPFD_CLOEXEC, 0);
    DIR* d = copy < 0 ? nullptr : fdopendir(copy);
    if (!d) {
        if (copy >= 0) close(copy);
        return;
    }
    while (dirent* e = readdir(d)) {
        // "varno-<pid>-<n>.tmp", and whatever was appended to it; or a hidden name made beside
        // such a name (".varno-<pid>-<n>.tmp-<name>.download-<n>", a download's half-written body).
        const std::string name = e->d_name;
        // For ".varno-123-4.tmp-x.download-1", start is 1, pid reads 123 (at most 10 digits), then
        // "-", then the counter 4, then ".tmp". Anything after ".tmp" is allowed.
        const std::size_t start = name.compare(0, 7, ".varno-") == 0 ? 1 : 0;
        if (name.compare(start, 6, "varno-") != 0) continue;
        std::size_t at = start + 6, digits = 0;
        long long pid = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && digits < 10) {
            pid = pid * 10 + (name[at++] - '0');
            ++digits;
        }
        if (digits == 0 || at >= name.size() || name[at] != '-') continue;
        std::size_t n = ++at;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
        if (at == n || name.compare(at, 4, ".tmp") != 0) continue;
        // Names of this process are kept, since it may still be using them.
        if (pid <= 0 || pid == getpid()) continue;
        struct stat st {};
        if (fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A process by that number that still runs may be the one that made it, unless it started
        // after the item was last changed (the number was given again).
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            const long long started = ProcessStart(pid);
            // Kept when the start time is unknown, or when the item changed no more than one
            // second before that process started. The one second covers the coarse rounding of
            // both times.
            if (started < 0 || static_cast<long long>(st.st_mtime) + 1 >= started) continue;
        }
        // Removed only as the item seen here, whatever is put under its name meanwhile.
        const FileTree::Identity id = FileTree::IdentityOf(macFolder + name);
        // Removals wait until the scan is over, so the folder does not change while readdir walks
        // it.
        if (id.Known()) ended.emplace_back(name, id);
    }
    closedir(d);
    for (const auto& [name, id] : ended) FileTree::RemoveIfSame(macFolder + name, id);
}

bool FileItem::Exists() const {
    struct stat st {};
    // lstat counts a link whose target is missing as existing.
    bool ok = lstat(HostPath().c_str(), &st) == 0;
    lastError_ = ok ? 0 : errno;
    return ok;
}

bool FileItem::IsFolder() const {
    struct stat st {};
    // Follows links, so a link to a folder counts as a folder. IsAlias below checks the link
    // itself.
    return stat(HostPath().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileItem::IsAlias() const {
    struct stat st {};
    return lstat(HostPath().c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool FileItem::IsWriteable() const {
    if (!Exists()) return false;
    return access(HostPath().c_str(), W_OK) == 0;
}

bool FileItem::Visible() const {
    std::string name = Name();
    // A name starting with "." is always invisible, whatever the attribute says.
    if (!name.empty() && name[0] == '.') return false;
    std::string host = HostPath();
    char value[8] = {};
    ssize_t n = lgetxattr(host.c_str(), kInvisibleAttr, value, sizeof value);
    if (n > 0) return value[0] != '1';
    std::lock_guard<std::mutex> lock(gInvisibleMutex);
    return gInvisibleFallback.count(host) == 0;
}

bool FileItem::SetVisible(bool visible) {
    std::string host = HostPath();
    if (!Exists()) return false;
    int rc = visible ? lremovexattr(host.c_str(), kInvisibleAttr)
                     : lsetxattr(host.c_str(), kInvisibleAttr, "1", 1, 0);
    // Removing an attribute that is not there means the item was already visible, which counts as
    // success.
    if (rc != 0 && visible && errno == ENODATA) rc = 0;
    // ENOTSUP and EPERM mean the file system or link cannot hold the attribute. The answer is then
    // kept in the fallback set and reported as success.
    bool unsupported = rc != 0 && (errno == ENOTSUP || errno == EPERM);
    {
        // Without attribute support (or on links, which Linux keeps user attributes off) the
        // answer is remembered for this process.
        std::lock_guard<std::mutex> lock(gInvisibleMutex);
        if (visible)
            gInvisibleFallback.erase(host);
        else if (unsupported)
            gInvisibleFallback.insert(host);
    }
    lastError_ = (rc == 0 || unsupported) ? 0 : errno;
    return lastError_ == 0;
}

std::int64_t FileItem::Length() const {
    struct stat st {};
    // Follows links. A folder or a missing item gives 0.
    if (stat(HostPath().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

std::string FileItem::Name() const {
    // The root is named after the boot volume rather than "".
    if (macPath_ == "/") return MacPaths::BootVolumeName();
    return macPath_.substr(macPath_.rfind('/') + 1);
}

std::string FileItem::Path() const { return macPath_; }

std::string FileItem::HostPath() const {
    if (macPath_ == "/") {
        std::string root = MacPaths::Root();
        return root.empty() ? "/" : root;
    }
    return MacPaths::ToHost(macPath_);
}

std::string FileItem::ShellPath() const { return Shell::Quote(HostPath()); }

FileItemRef FileItem::Parent() const {
    if (macPath_ == "/") return nullptr;
    std::size_t slash = macPath_.rfind('/');
    // "/a" gives "/" and "/a/b" gives "/a". The root has no parent.
    return FromPath(slash == 0 ? "/" : macPath_.substr(0, slash));
}

FileItemRef FileItem::Child(const std::string& name) const {
    // Refuses names that would not name a child: empty, "." or "..".
    if (name.empty() || name == "." || name == "..") return nullptr;
    return FromPath(macPath_ == "/" ? "/" + name : macPath_ + "/" + name);
}

int FileItem::Count() const {
    if (!IsFolder()) return 0;
    return static_cast<int>(SortedNames(HostPath()).size());
}

FileItemRef FileItem::TrueChildAt(int index) const {
    if (index < 1 || !IsFolder()) return nullptr;
    // Index 1 is the first name in sorted order. The folder is listed again on every call.
    auto names = SortedNames(HostPath());
    if (static_cast<std::size_t>(index) > names.size()) return nullptr;
    return Child(names[static_cast<std::size_t>(index) - 1]);
}

std::vector<FileItemRef> FileItem::TrueChildren() const {
    std::vector<FileItemRef> children;
    if (!IsFolder()) return children;
    for (const std::string& name : SortedNames(HostPath()))
        if (auto child = Child(name)) children.push_back(std::move(child));
    return children;
}

FileItemRef FileItem::ChildAt(int index) const {
    auto child = TrueChildAt(index);
    // A link that cannot be resolved gives null, not the link itself.
    if (child && child->IsAlias()) return child->Resolved();
    return child;
}

FileItemRef FileItem::Resolved() const {
    if (!IsAlias()) return nullptr;
    char buf[PATH_MAX];
    // realpath resolves the whole chain of links and every link in the path.
    if (!realpath(HostPath().c_str(), buf)) {
        lastError_ = errno;
        return nullptr;
    }
    return FromHostPath(buf);
}

bool FileItem::CreateAsFolder() {
    CrashPoint::Step("mkdir", HostPath());
    // Mode 0777 is narrowed by the process umask.
    lastError_ = mkdir(HostPath().c_str(), 0777) == 0 ? 0 : errno;
    return lastError_ == 0;
}

bool FileItem::Delete() {
    std::string host = HostPath();
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) {
        lastError_ = errno;
        return false;
    }
    CrashPoint::Step(S_ISDIR(st.st_mode) ? "rmdir" : "unlink", host);
    // rmdir only removes an empty folder. Trees go through DeleteTree.
    int rc = S_ISDIR(st.st_mode) ? rmdir(host.c_str()) : unlink(host.c_str());
    lastError_ = rc == 0 ? 0 : errno;
    return rc == 0;
}

bool FileItem::CopyTo(const FileItem& dest) {
    std::string from = HostPath(), to = dest.HostPath();
    struct stat st {}, dst {};
    int err = 0;
    if (lstat(from.c_str(), &st) != 0) {
        err = errno;
    } else if (lstat(to.c_str(), &dst) == 0) {
        err = EEXIST;
    } else if (S_ISLNK(st.st_mode)) {
        err = CopyLink(from, to);
    } else if (S_ISDIR(st.st_mode)) {
        CrashPoint::Step("mkdir", to);
        err = mkdir(to.c_str(), st.st_mode & 0777) == 0 ? 0 : errno;
    } else {
        err = CopyFile(from, to);
    }
    lastError_ = err;
    dest.lastError_ = err;
    return err == 0;
}

bool FileItem::MoveTo(const FileItem& dest) {
    std::string from = HostPath(), to = dest.HostPath();
    struct stat st {};
    int err = 0;
    if (lstat(from.c_str(), &st) != 0) {
        err = errno;
    } else if (lstat(to.c_str(), &st) == 0) {
        err = EEXIST;  // never replace what is there
    } else if (!MoveNotOver(from, to)) {
        // Not even what was put there since the look above.
        err = errno;
        // Across file systems the tree is copied and then the source deleted. If that delete
        // fails, the item stays in both places and the error is returned.
        if (err == EXDEV) {
            err = CopyTree(from, to);
            if (!err) err = DeleteTree(from);
        }
    }
    lastError_ = err;
    dest.lastError_ = err;
    return err == 0;
}

bool FileItem::MoveOver(const FileItem& dest) {
    std::string from = HostPath(), to = dest.HostPath();
    struct stat st {}, dst {};
    int err = 0;
    if (lstat(from.c_str(), &st) != 0) {
        err = errno;
    } else if (lstat(to.c_str(), &dst) != 0) {
        // With nothing at the destination this is a plain move, and it still never replaces
        // anything.
        return MoveTo(dest);   // nothing to replace
    } else if (S_ISDIR(dst.st_mode)) {
        err = EISDIR;          // a folder is never replaced in one step
    } else if (S_ISDIR(st.st_mode)) {
        err = ENOTDIR;
    } else if (!MoveReplacing(from, to)) {
        err = errno;
        if (err == EXDEV) {
            // Across file systems: a copy beside the destination, renamed over it, so the
            // destination still changes in one step.
            const std::string folder = to.substr(0, to.rfind('/') + 1);
            const std::string name = to.substr(to.rfind('/') + 1);
            std::string part;
            const std::size_t limit = HiddenName::NameLimit(folder);
            // Up to 9999 hidden names beside the destination are tried. The first one that lstat
            // reports missing is used.
            for (int n = 1; n < 10000 && part.empty(); ++n) {
                std::string c = folder + HiddenName::Beside(name, "move-" + std::to_string(getpid()), n, limit);
                struct stat cst {};
                if (lstat(c.c_str(), &cst) != 0 && errno == ENOENT) part = c;
            }
            if (part.empty()) {
                err = EEXIST;
            } else {
                err = S_ISLNK(st.st_mode) ? CopyLink(from, part) : CopyFile(from, part);
                if (!err) CrashPoint::StepMove(part, to);
                // The copy lands beside the destination, so this rename stays on one file system
                // and replaces the destination in one step.
                if (!err && rename(part.c_str(), to.c_str()) != 0) err = errno;
                if (err) {
                    unlink(part.c_str());
                } else if (unlink(from.c_str()) != 0) {
                    err = errno;
                }
            }
        }
    }
    lastError_ = err;
    dest.lastError_ = err;
    return err == 0;
}

unsigned FileItem::Permissions() const {
    struct stat st {};
    if (lstat(HostPath().c_str(), &st) != 0) {
        lastError_ = errno;
        return 0;
    }
    lastError_ = 0;
    // These are the link's own bits when the item is a link. 07777 keeps the set-id and sticky
    // bits.
    return st.st_mode & 07777;
}

bool FileItem::SetPermissions(unsigned mode) {
    std::string host = HostPath();
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) {
        lastError_ = errno;
        return false;
    }
    // fchmodat with flags 0 follows links, so a link is refused with ELOOP. This keeps the change
    // from landing on the link's target.
    if (S_ISLNK(st.st_mode)) {
        lastError_ = ELOOP;
        return false;
    }
    CrashPoint::Step("chmod", host);
    lastError_ = fchmodat(AT_FDCWD, host.c_str(), mode & 07777, 0) == 0 ? 0 : errno;
    return lastError_ == 0;
}

}  // namespace platform
