/*
 * Opens a file read-only for one forward pass, reads it in order and lets pages already read leave
 * the cache. OpenForOnePass records the outcome on the item and gives the object. Read moves
 * position_ forward, and after an error it reads nothing more. ForgetReadBytes drops the span from
 * forgotten_ to position_, so calling it after each Read drops each span once.
 */
#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::unique_ptr<MappedFile> MappedFile::OpenForOnePass(const FileItem& item) {
    int fd = open(item.HostPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        item.RecordError(errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // If fstat fails, st stays zeroed, so S_ISDIR is false and errno is recorded.
        item.RecordError(S_ISDIR(st.st_mode) ? EISDIR : errno);
        close(fd);
        return nullptr;
    }
    // Success clears any earlier error on the item.
    item.RecordError(0);
    // A hint only: its failure changes nothing.
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<MappedFile> f(new MappedFile());
    f->fd_ = fd;
    f->length_ = static_cast<std::int64_t>(st.st_size);
    // Keeps the permission, setuid and sticky bits and drops the file type.
    f->mode_ = static_cast<unsigned>(st.st_mode & 07777);
    return f;
}

MappedFile::~MappedFile() {
    if (fd_ >= 0) close(fd_);
}

std::size_t MappedFile::Read(char* buffer, std::size_t n) {
    std::size_t got = 0;
    while (fd_ >= 0 && !failed_ && got < n) {
        // pread at position_ leaves the descriptor's own offset unchanged.
        ssize_t r = pread(fd_, buffer + got, n - got, static_cast<off_t>(position_));
        if (r < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            break;
        }
        // At end of file the count returned is short, fewer than n.
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
        position_ += r;
    }
    return got;
}

void MappedFile::ForgetReadBytes() {
    if (fd_ < 0 || position_ <= forgotten_) return;
    // Clean pages go at once; pages still waiting to be written back stay, which is harmless.
    (void)posix_fadvise(fd_, static_cast<off_t>(forgotten_), static_cast<off_t>(position_ - forgotten_),
                        POSIX_FADV_DONTNEED);
    forgotten_ = position_;
}

}  // namespace platform
