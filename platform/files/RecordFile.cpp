#include "platform/files/RecordFile.h"

#include <sys/file.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/CrashPoint.h"
#include "platform/files/HeldFolder.h"
#include "platform/mac/MacPaths.h"
#include "platform/posix/PosixFile.h"

namespace platform {

struct RecordFile::Impl {
    std::string host;
    posixfile::Fd fd;
    // The folder it is in, open, and its name there: AT_FDCWD and the host path when it was
    // locked by its path alone.
    posixfile::Fd folder;
    std::string leaf;
    int At() const { return folder.Valid() ? folder.Get() : AT_FDCWD; }
    const char* Name() const { return folder.Valid() ? leaf.c_str() : host.c_str(); }
    bool SyncFolder() const;
    // Where the newest whole version lies, and its number, once read.
    bool known = false;
    off_t start = 0, end = 0;
    unsigned long long number = 0;
    // The file's folder entry is known to be on the disk (synced since it was made or moved here):
    // a later version, written into the same file, needs only the file itself synced.
    bool entryOnDisk = false;
};

namespace {

std::string FolderOf(const std::string& hostPath) {
    const std::size_t slash = hostPath.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : hostPath.substr(0, slash);
}

bool SyncHostFolder(const std::string& hostFolder) {
    posixfile::Fd dir(::open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) CrashPoint::SyncOn("fsync", dir.Get());
    return dir.Valid() && CrashPoint::Synced("fsync", dir.Get(), ::fsync(dir.Get()) == 0);
}

}  // namespace

bool RecordFile::Impl::SyncFolder() const {
    if (!folder.Valid()) return SyncHostFolder(FolderOf(host));
    CrashPoint::SyncOn("fsync", folder.Get());
    return CrashPoint::Synced("fsync", folder.Get(), ::fsync(folder.Get()) == 0);
}

RecordFile::RecordFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordFile::~RecordFile() = default;

namespace {

// A record file of ours: a plain file of one name, this account's, not over the cap (`most`,
// kAnySize for none).
bool Ours(const struct stat& st, std::int64_t most) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 && st.st_size >= 0 &&
           (most == RecordFile::kAnySize || st.st_size <= most);
}

// Opens the file `name` in `at` (a host path with AT_FDCWD), creating it, and takes its lock.
// Whatever stands there is looked at before it is opened: a FIFO, a device or another account's
// file is never opened (opening a FIFO can wait, a device can act), a link never followed.
std::unique_ptr<RecordFile::Impl> LockAt(int at, const std::string& name, RecordFile::Refusal& why,
                                         std::int64_t most) {
    why = RecordFile::Refusal::Unopenable;
    for (int attempt = 0; attempt < 5; ++attempt) {
        struct stat before {};
        if (::fstatat(at, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!Ours(before, most)) {
                why = RecordFile::Refusal::NotOurs;
                return nullptr;
            }
        } else if (errno != ENOENT) {
            return nullptr;
        }
        CrashPoint::StepAt("create", at, name.c_str());
        posixfile::Fd fd(
            ::openat(at, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
        if (!fd.Valid()) {
            if (errno == ELOOP || errno == ENXIO || errno == ENODEV) why = RecordFile::Refusal::NotOurs;
            return nullptr;
        }
        struct stat held {};
        if (::fstat(fd.Get(), &held) != 0) return nullptr;
        if (!Ours(held, most)) {
            // Swapped in between the look and the open.
            why = RecordFile::Refusal::NotOurs;
            return nullptr;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            why = RecordFile::Refusal::Busy;
            return nullptr;
        }
        // The holder before us may have deleted the file between our open and our lock: the lock
        // counts only on the file that is still at the path.
        struct stat now {};
        if (::fstatat(at, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != held.st_ino ||
            now.st_dev != held.st_dev)
            continue;
        ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
        auto impl = std::make_unique<RecordFile::Impl>();
        impl->fd = std::move(fd);
        why = RecordFile::Refusal::None;
        return impl;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<RecordFile> RecordFile::Lock(const std::string& macPath, Refusal* why, std::int64_t most) {
    Refusal refusal = Refusal::Unopenable;
    if (why) *why = refusal;
    const std::string host = MacPaths::ToHost(macPath);
    if (host.empty()) return nullptr;
    auto impl = LockAt(AT_FDCWD, host, refusal, most);
    if (why) *why = refusal;
    if (!impl) return nullptr;
    impl->host = host;
    return std::make_unique<RecordFile>(std::move(impl));
}

std::unique_ptr<RecordFile> RecordFile::Lock(const HeldFolder& in, const std::string& name, Refusal* why,
                                             std::int64_t most) {
    Refusal refusal = Refusal::Unopenable;
    if (why) *why = refusal;
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return nullptr;
    posixfile::Fd folder(::fcntl(in.Descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!folder.Valid()) return nullptr;
    auto impl = LockAt(folder.Get(), name, refusal, most);
    if (why) *why = refusal;
    if (!impl) return nullptr;
    impl->host = MacPaths::ToHost(in.MacPathOf(name));
    impl->folder = std::move(folder);
    impl->leaf = name;
    return std::make_unique<RecordFile>(std::move(impl));
}

namespace {

const char kFrameTag[] = "varno-record ";

// FNV-1a over a version's number and text: a torn or stray version does not pass for a whole one.
std::uint64_t Checksum(unsigned long long number, const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    auto add = [&h](unsigned char c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    for (char c : std::to_string(number)) add(static_cast<unsigned char>(c));
    add(' ');
    for (char c : text) add(static_cast<unsigned char>(c));
    return h;
}

std::string Frame(unsigned long long number, const std::string& text) {
    char head[96];
    std::snprintf(head, sizeof head, "%s%llu %zu %016llx\n", kFrameTag, number, text.size(),
                  static_cast<unsigned long long>(Checksum(number, text)));
    return head + text;
}

}  // namespace

std::string RecordFile::Framed(const std::string& text) { return Frame(1, text); }

namespace {

// The newest whole version in a record file's bytes, where it lies and its number.
struct Newest {
    std::optional<std::string> text;
    off_t start = 0, end = 0;
    unsigned long long number = 0;
};

// Where a version's head may begin: at the start of the file, or at the start of a line. A
// version is written at the start of the file or right after the newest one, whose text ends
// with a line break, and no line of a version's text begins with the tag (Write refuses such a
// text): so a whole version's text holds no place where a head may begin, and each byte of the
// file is looked at for one candidate head only.
std::vector<std::size_t> Heads(const std::string& bytes) {
    std::vector<std::size_t> heads;
    const std::string lineTag = std::string("\n") + kFrameTag;
    if (bytes.compare(0, sizeof kFrameTag - 1, kFrameTag) == 0) heads.push_back(0);
    for (std::size_t pos = bytes.find(lineTag); pos != std::string::npos; pos = bytes.find(lineTag, pos + 1))
        heads.push_back(pos + 1);
    return heads;
}

bool AllZero(const std::string& bytes, std::size_t from = 0) {
    return bytes.find_first_not_of('\0', from) == std::string::npos;
}

Newest FindNewest(const std::string& bytes) {
    Newest found;
    // Never written, or written and never reached the disk: a power loss leaves a file of the
    // length written whose blocks were never filled, which reads as zeros.
    if (bytes.empty() || AllZero(bytes)) {
        found.text = std::string();
        return found;
    }
    // Every whole version in the file; the one with the highest number is the newest. A version is
    // never written over the newest one, so a write cut short leaves that one whole.
    const std::size_t tag = sizeof kFrameTag - 1;
    const std::vector<std::size_t> heads = Heads(bytes);
    for (std::size_t h = 0; h < heads.size(); ++h) {
        const std::size_t pos = heads[h];
        const std::size_t next = h + 1 < heads.size() ? heads[h + 1] : bytes.size();
        const std::size_t eol = bytes.find('\n', pos);
        if (eol == std::string::npos || eol - pos > 80) continue;
        unsigned long long number = 0, length = 0, sum = 0;
        char tail = 0;
        const std::string head = bytes.substr(pos + tag, eol - pos - tag);
        // A version whose text would reach past the next head holds a head: not a whole one. So
        // the checksums below cover each byte once at most.
        if (std::sscanf(head.c_str(), "%llu %llu %llx%c", &number, &length, &sum, &tail) != 3 ||
            length > next - eol - 1 || (found.text && number <= found.number))
            continue;
        std::string text = bytes.substr(eol + 1, length);
        if (Checksum(number, text) != sum) continue;
        found.text = std::move(text);
        found.number = number;
        found.start = static_cast<off_t>(pos);
        found.end = static_cast<off_t>(eol + 1 + length);
    }
    // The very first version cut short (a kill in the middle of the file's first write, or a power
    // loss that kept its length and not all its bytes): nothing was done under a record before its
    // first version was whole, so it reads as never written.
    if (!found.text) {
        const std::string first = std::string(kFrameTag) + "1 ";
        const std::size_t eol = bytes.find('\n');
        unsigned long long number = 0, length = 0, sum = 0;
        const bool prefix = bytes.compare(0, std::min(bytes.size(), first.size()), first, 0,
                                          std::min(bytes.size(), first.size())) == 0;
        const bool headWhole = prefix && eol != std::string::npos &&
                               std::sscanf(bytes.c_str() + tag, "%llu %llu %llx", &number, &length, &sum) == 3 &&
                               number == 1;
        const bool torn =
            prefix && (eol == std::string::npos ||
                       (headWhole && (bytes.size() < eol + 1 + length ||
                                      bytes.find('\0', eol + 1) < eol + 1 + length)));
        if (torn) found.text = std::string();
    }
    return found;
}

}  // namespace

std::optional<std::string> RecordFile::NewestIn(const std::string& bytes) { return FindNewest(bytes).text; }

std::optional<std::string> RecordFile::Read() const {
    std::string bytes;
    char buffer[16384];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(impl_->fd.Get(), buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        at += n;
        // Grown past what a record of ours ever holds since it was locked: not read on.
        if (at > kMostBytes) {
            impl_->known = false;
            return std::nullopt;
        }
    }
    Newest found = FindNewest(bytes);
    impl_->known = found.text.has_value();
    impl_->start = found.start;
    impl_->end = found.end;
    impl_->number = found.number;
    return std::move(found.text);
}

bool RecordFile::Write(const std::string& text, Reach reach) {
    const int fd = impl_->fd.Get();
    if ((!text.empty() && text.back() != '\n') || text.compare(0, sizeof kFrameTag - 1, kFrameTag) == 0 ||
        text.find(std::string("\n") + kFrameTag) != std::string::npos)
        return false;
    if (!impl_->known && !Read()) return false;   // not a record of ours: nothing is added to it
    // Never over the newest version: before it when the new one fits there, else after it. The
    // file stays about twice the size of its largest version.
    const std::string framed = Frame(impl_->number + 1, text);
    const off_t at = static_cast<off_t>(framed.size()) <= impl_->start ? 0 : impl_->end;
    std::size_t done = 0;
    CrashPoint::StepOn("write", fd);
    while (done < framed.size()) {
        // Written in two halves under the crash hook, so that a kill can leave a torn version.
        const std::size_t part = CrashPoint::Active() && done == 0 ? framed.size() / 2 : framed.size() - done;
        const ssize_t n = ::pwrite(fd, framed.data() + done, part, at + static_cast<off_t>(done));
        if (n > 0 && done == 0 && CrashPoint::Active()) CrashPoint::StepOn("write-rest", fd);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    impl_->number += 1;
    impl_->start = at;
    impl_->end = at + static_cast<off_t>(framed.size());
    if (reach == Reach::Cache) return true;
    CrashPoint::SyncOn("fsync", fd);
    if (!CrashPoint::Synced("fsync", fd, ::fsync(fd) == 0)) return false;
    if (!impl_->entryOnDisk) impl_->entryOnDisk = impl_->SyncFolder();
    return true;
}

void RecordFile::Remove(Reach reach) {
    // Only while the name is still the file this object holds: a file put there since stays.
    struct stat held {}, now {};
    if (::fstat(impl_->fd.Get(), &held) != 0 ||
        ::fstatat(impl_->At(), impl_->Name(), &now, AT_SYMLINK_NOFOLLOW) != 0 || held.st_dev != now.st_dev ||
        held.st_ino != now.st_ino)
        return;
    CrashPoint::StepAt("unlink", impl_->At(), impl_->Name());
    ::unlinkat(impl_->At(), impl_->Name(), 0);
    if (reach == Reach::Disk) impl_->SyncFolder();
}

std::unique_ptr<RecordFile> RecordFile::Adopt(int fd, const std::string& hostPath) {
    posixfile::Fd held(fd);
    struct stat st {}, now {};
    if (!held.Valid() || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::lstat(hostPath.c_str(), &now) != 0 ||
        st.st_dev != now.st_dev || st.st_ino != now.st_ino)
        return nullptr;
    // The lock is the one the handing process took on this open file: taking it again here
    // succeeds only because this descriptor shares it; anyone else's would fail.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return nullptr;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto impl = std::make_unique<Impl>();
    impl->host = hostPath;
    impl->fd = std::move(held);
    return std::make_unique<RecordFile>(std::move(impl));
}

std::int64_t RecordFile::ModifiedNs() const {
    struct stat st {};
    if (::fstat(impl_->fd.Get(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::int64_t RecordFile::ChangedNs() const {
    struct stat st {};
    if (::fstat(impl_->fd.Get(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

int RecordFile::Descriptor() const { return impl_->fd.Get(); }
std::string RecordFile::HostPath() const { return impl_->host; }

bool RecordFile::MoveTo(const std::string& macPath) {
    const std::string host = MacPaths::ToHost(macPath);
    CrashPoint::StepMove(impl_->host, host);
    if (host.empty() || ::renameat2(AT_FDCWD, impl_->host.c_str(), AT_FDCWD, host.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    impl_->host = host;
    impl_->entryOnDisk = SyncHostFolder(FolderOf(host));
    return true;
}

bool RecordFile::Rename(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
    const std::string host = FolderOf(impl_->host) + "/" + name;
    const char* to = impl_->folder.Valid() ? name.c_str() : host.c_str();
    CrashPoint::StepMoveAt(impl_->At(), impl_->Name(), impl_->At(), to);
    if (::renameat2(impl_->At(), impl_->Name(), impl_->At(), to, RENAME_NOREPLACE) != 0) return false;
    impl_->leaf = name;
    impl_->host = host;
    impl_->entryOnDisk = impl_->SyncFolder();
    return true;
}

std::optional<std::string> RecordFile::ReadOwn(const std::string& macPath, std::int64_t most) {
    const std::string host = MacPaths::ToHost(macPath);
    struct stat before {}, held {};
    if (host.empty() || ::lstat(host.c_str(), &before) != 0 || !S_ISREG(before.st_mode) ||
        before.st_uid != ::geteuid() || before.st_nlink != 1 || before.st_size > most)
        return std::nullopt;
    posixfile::Fd fd(::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid() || ::fstat(fd.Get(), &held) != 0 || held.st_dev != before.st_dev || held.st_ino != before.st_ino ||
        !S_ISREG(held.st_mode))
        return std::nullopt;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(held.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (static_cast<std::int64_t>(bytes.size()) > most) return std::nullopt;
    }
    return bytes;
}

void RecordFile::SyncFolder(const std::string& macFolder) {
    const std::string host = MacPaths::ToHost(macFolder);
    if (!host.empty()) SyncHostFolder(host);
}

}  // namespace platform
