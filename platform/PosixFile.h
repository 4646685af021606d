// Opening files by descriptor for the platform's own readers and writers (internal to platform/).
// Each call records its outcome on the item, as FileItem::LastErrorCode() promises.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/FileItem.h"

namespace platform::posixfile {

// Opens (or creates, by `flags`) the item's file, close-on-exec; -1 when it cannot.
inline int Open(const FileItem& item, int flags, mode_t mode = 0) {
    const int fd = ::open(item.HostPath().c_str(), flags | O_CLOEXEC, mode);
    item.RecordError(fd < 0 ? errno : 0);
    return fd;
}

// Opens an existing file that is not a folder and fills `st`; -1 when it cannot (a folder
// records EISDIR).
inline int OpenExisting(const FileItem& item, int flags, struct stat& st) {
    const int fd = Open(item, flags);
    if (fd < 0) return -1;
    st = {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        item.RecordError(S_ISDIR(st.st_mode) ? EISDIR : errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to n bytes at the descriptor's position (or at `offset` when it is not negative),
// going on after interruptions; fewer only at the end of the file or on an error, which sets
// `failed`.
inline std::size_t ReadUpTo(int fd, char* buffer, std::size_t n, bool& failed, off_t offset = -1) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = offset < 0 ? ::read(fd, buffer + got, n - got)
                                     : ::pread(fd, buffer + got, n - got, offset + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

}  // namespace platform::posixfile
