#include "platform/archive/VolumeSpace.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <memory>

#include "platform/mac/MacPaths.h"

namespace platform::VolumeSpace {

Room At(const std::string& macPath) {
    std::string host = MacPaths::ToHost(macPath);
    // A folder still to be made lies on the volume of the nearest folder above it.
    for (;;) {
        struct statvfs vfs {};
        if (::statvfs(host.c_str(), &vfs) == 0) {
            Room room;
            room.known = true;
            room.blockSize = static_cast<std::int64_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
            room.available = static_cast<std::int64_t>(vfs.f_bavail) * room.blockSize;
            return room;
        }
        while (host.size() > 1 && host.back() == '/') host.pop_back();
        const std::size_t slash = host.rfind('/');
        if (slash == std::string::npos || host.size() <= 1) return {};
        host = slash == 0 ? "/" : host.substr(0, slash);
    }
}

std::int64_t ToExpand(const std::string& macArchive, std::int64_t blockSize) {
    if (blockSize <= 0) blockSize = 4096;
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    if (!a) return -1;
    // The central directory tells every entry's size; no data is read.
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_filename(a.get(), MacPaths::ToHost(macArchive).c_str(), 1 << 16) != ARCHIVE_OK) return -1;
    std::int64_t total = 0;
    archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            total += blockSize;
        } else if (type == AE_IFREG && archive_entry_size_is_set(entry)) {
            const std::int64_t size = archive_entry_size(entry);
            total += (size + blockSize - 1) / blockSize * blockSize;
        }
    }
    return rc == ARCHIVE_EOF ? total : -1;
}

}  // namespace platform::VolumeSpace
