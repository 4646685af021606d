#include "platform/files/MappedFile.h"

#include "platform/files/ItemDescriptors.h"

namespace platform {

std::unique_ptr<MappedFile> MappedFile::OpenForOnePass(const FileItem& item) {
    struct stat st;
    const int fd = posixfile::OpenExisting(item, O_RDONLY, st);
    if (fd < 0) return nullptr;
    // A hint only: its failure changes nothing.
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<MappedFile> f(new MappedFile());
    f->fd_ = fd;
    f->length_ = static_cast<std::int64_t>(st.st_size);
    f->mode_ = static_cast<unsigned>(st.st_mode & 07777);
    return f;
}

MappedFile::~MappedFile() {
    if (fd_ >= 0) close(fd_);
}

std::size_t MappedFile::Read(char* buffer, std::size_t n) {
    if (fd_ < 0 || failed_) return 0;
    const std::size_t got = posixfile::ReadUpTo(fd_, buffer, n, failed_, static_cast<off_t>(position_));
    position_ += static_cast<std::int64_t>(got);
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
