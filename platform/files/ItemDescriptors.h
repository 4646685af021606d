// Descriptors opened on a file item (internal to platform/). Each call records its outcome on
// the item, as FileItem::LastErrorCode() promises.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/FileItem.h"
#include "platform/posix/PosixFile.h"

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

}  // namespace platform::posixfile
