/*
 * Each BinaryStream wraps one POSIX descriptor, which a factory opens or creates through the
 * posixfile helpers and hands to a new stream. Reads and writes go straight to that descriptor;
 * the write loops resume after partial writes and after EINTR. Every failed read, write or close
 * sets the sticky failed_ flag, which is never cleared and is later reported by Flush, Sync, Close
 * and Failed. For a file that should appear only when complete, a caller uses CreateUnnamed,
 * writes it, then calls LinkAs. ReadWholeFile and WriteWholeFile build on these calls.
 */
#include "platform/files/Streams.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/files/CrashPoint.h"
#include "platform/files/ItemDescriptors.h"

namespace platform {

// The constructor and descriptor are private, so each factory wraps its own descriptor.
std::unique_ptr<BinaryStream> BinaryStream::Open(const FileItem& item, bool writeable) {
    struct stat st;
    const int fd = posixfile::OpenExisting(item, writeable ? O_RDWR : O_RDONLY, st);
    if (fd < 0) return nullptr;
    std::unique_ptr<BinaryStream> s(new BinaryStream());
    s->fd_ = fd;
    return s;
}

std::unique_ptr<BinaryStream> BinaryStream::Create(const FileItem& item) {
    CrashPoint::Step("create", item.HostPath());
    // O_TRUNC cuts an existing file at the path to zero length here, before any byte is written.
    const int fd = posixfile::Open(item, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return nullptr;
    std::unique_ptr<BinaryStream> s(new BinaryStream());
    s->fd_ = fd;
    return s;
}

std::unique_ptr<BinaryStream> BinaryStream::CreateExclusive(const FileItem& item, unsigned mode) {
    CrashPoint::Step("create", item.HostPath());
    // O_EXCL with O_NOFOLLOW refuses anything already at the path, a symbolic link included; the
    // mask keeps only permission bits, so 04755 becomes 0755.
    const int fd = posixfile::Open(item, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, static_cast<mode_t>(mode & 0777));
    if (fd < 0) return nullptr;
    std::unique_ptr<BinaryStream> s(new BinaryStream());
    s->fd_ = fd;
    return s;
}

std::unique_ptr<BinaryStream> BinaryStream::CreateUnnamed(const FileItem& folder, unsigned mode) {
    // O_TMPFILE takes the folder itself and makes a file with no name in it; a file system without
    // that support gives nullptr.
    const int fd = posixfile::Open(folder, O_TMPFILE | O_RDWR, static_cast<mode_t>(mode & 0777));
    if (fd < 0) return nullptr;
    std::unique_ptr<BinaryStream> s(new BinaryStream());
    s->fd_ = fd;
    return s;
}

bool BinaryStream::LinkAs(const FileItem& item) {
    if (fd_ < 0) return false;
    CrashPoint::Step("link", item.HostPath());
    // Through the process's own view of the descriptor: naming a descriptor directly
    // (AT_EMPTY_PATH) takes a privilege that a user's process lacks.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // AT_SYMLINK_FOLLOW makes linkat name the file that the /proc entry points to, not the entry
    // itself; linkat fails with EEXIST rather than replace a name.
    const bool linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, item.HostPath().c_str(), AT_SYMLINK_FOLLOW) == 0;
    // The item gets 0 on success and errno on failure.
    item.RecordError(linked ? 0 : errno);
    return linked;
}

BinaryStream::~BinaryStream() { Close(); }

std::int64_t BinaryStream::Length() const {
    struct stat st {};
    // A closed stream, or one whose fstat fails, reports length 0.
    if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t BinaryStream::Position() const {
    if (fd_ < 0) return 0;
    off_t p = lseek(fd_, 0, SEEK_CUR);
    return p < 0 ? 0 : static_cast<std::int64_t>(p);
}

void BinaryStream::SetPosition(std::int64_t pos) {
    // A negative position is clamped to 0.
    if (fd_ >= 0) lseek(fd_, static_cast<off_t>(pos < 0 ? 0 : pos), SEEK_SET);
}

bool BinaryStream::EndOfFile() const { return fd_ < 0 || Position() >= Length(); }

std::size_t BinaryStream::Read(char* buffer, std::size_t n) {
    if (fd_ < 0) return 0;
    bool failed = false;
    const std::size_t got = posixfile::ReadUpTo(fd_, buffer, n, failed);
    if (failed) failed_ = true;
    return got;
}

std::string BinaryStream::Read(std::size_t n) {
    // Never allocate more than what is left in the file, whatever the caller asks for.
    std::int64_t left = Length() - Position();
    // With length 100 and position 40, asking for 1000 bytes allocates 60; a short read then
    // shrinks the string to what arrived.
    if (left <= 0) return {};
    std::string out(std::min<std::size_t>(n, static_cast<std::size_t>(left)), '\0');
    out.resize(Read(out.data(), out.size()));
    return out;
}

bool BinaryStream::Write(const char* data, std::size_t n) {
    if (fd_ < 0) {
        failed_ = true;
        return false;
    }
    if (n > 0) CrashPoint::StepOn("write", fd_);
    // A partial write advances data and n and writes the rest; EINTR retries the same bytes.
    while (n > 0) {
        ssize_t w = write(fd_, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::size_t BinaryStream::ReadAt(char* buffer, std::size_t n, std::int64_t position) {
    if (fd_ < 0) return 0;
    bool failed = false;
    const std::size_t got = posixfile::ReadUpTo(fd_, buffer, n, failed, static_cast<off_t>(position));
    if (failed) failed_ = true;
    return got;
}

bool BinaryStream::WriteAt(const char* data, std::size_t n, std::int64_t position) {
    if (fd_ < 0) {
        failed_ = true;
        return false;
    }
    if (n > 0) CrashPoint::StepOn("write", fd_);
    while (n > 0) {
        // pwrite uses its own offset and leaves the descriptor's file position alone, so threads
        // writing different places of one stream do not move each other's position.
        const ssize_t w = pwrite(fd_, data, n, static_cast<off_t>(position));
        if (w < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            return false;
        }
        data += w;
        position += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool BinaryStream::Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }

bool BinaryStream::Flush() { return fd_ >= 0 && !failed_; }

bool BinaryStream::Sync() {
    // Once any write has failed, Sync refuses without calling fsync.
    if (fd_ < 0 || failed_) return false;
    CrashPoint::SyncOn("fsync", fd_);
    return ::fsync(fd_) == 0;
}

bool BinaryStream::Close() {
    if (fd_ < 0) return !failed_;
    // EINTR from close is not counted as a failure; fd_ becomes -1 either way, so a second Close
    // only reports the flag.
    if (close(fd_) != 0 && errno != EINTR) failed_ = true;
    fd_ = -1;
    return !failed_;
}

bool ReadWholeFile(const FileItem& item, std::string& out) {
    out.clear();
    auto s = BinaryStream::Open(item);
    if (!s) return false;
    // The read is capped at the length found now; Failed reports whether the read itself failed.
    out = s->Read(static_cast<std::size_t>(s->Length()));
    return !s->Failed();
}

bool WriteWholeFile(const FileItem& item, std::string_view bytes) {
    auto s = BinaryStream::Create(item);
    if (!s) return false;
    bool ok = s->Write(bytes);
    // Close runs even after a failed write so that the descriptor is released; both must succeed.
    return s->Close() && ok;
}

}  // namespace platform
