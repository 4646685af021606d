#include "platform/archive/VolumeSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstring>
#include <vector>

#include "platform/mac/MacPaths.h"
#include "platform/posix/PosixFile.h"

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

namespace {

// Zip record signatures and fixed sizes.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kEntrySize = 46;
constexpr std::size_t kLongestComment = 0xFFFF;
// A central directory larger than this is not one a setup carries: refused rather than read.
constexpr std::uint64_t kLargestDirectory = 256ull << 20;

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(Le16(p)) | (static_cast<std::uint32_t>(Le16(p + 2)) << 16);
}
std::uint64_t Le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

bool ReadAt(int fd, std::uint64_t offset, std::size_t n, std::vector<unsigned char>& out) {
    out.resize(n);
    bool failed = false;
    const std::size_t got =
        posixfile::ReadUpTo(fd, reinterpret_cast<char*>(out.data()), n, failed, static_cast<off_t>(offset));
    return !failed && got == n;
}

struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// Where the central directory lies and how many entries it holds, from the end record (and the
// zip64 end record when there is one); false when the file has no sound end record.
bool FindDirectory(int fd, std::uint64_t fileSize, Directory& dir) {
    if (fileSize < kEndSize) return false;
    const std::uint64_t tail = std::min<std::uint64_t>(fileSize, kEndSize + kLongestComment);
    std::vector<unsigned char> buf;
    if (!ReadAt(fd, fileSize - tail, static_cast<std::size_t>(tail), buf)) return false;
    // The last end record whose comment reaches exactly to the end of the file; failing that, the
    // last one at all (some writers leave bytes after the comment).
    std::size_t at = std::string::npos;
    for (std::size_t i = buf.size() - kEndSize + 1; i-- > 0;) {
        if (Le32(&buf[i]) != kEndSignature) continue;
        if (at == std::string::npos) at = i;
        if (i + kEndSize + Le16(&buf[i + 20]) == buf.size()) {
            at = i;
            break;
        }
    }
    if (at == std::string::npos) return false;
    const unsigned char* end = &buf[at];
    // One disk only.
    if (Le16(end + 4) != 0 || Le16(end + 6) != 0 || Le16(end + 8) != Le16(end + 10)) return false;
    dir.entries = Le16(end + 10);
    dir.size = Le32(end + 12);
    dir.offset = Le32(end + 16);
    std::uint64_t endAt = fileSize - tail + at;   // the directory ends before this record

    if (endAt >= kZip64LocatorSize) {
        std::vector<unsigned char> loc;
        if (!ReadAt(fd, endAt - kZip64LocatorSize, kZip64LocatorSize, loc)) return false;
        if (Le32(loc.data()) == kZip64LocatorSignature) {
            const std::uint64_t recordAt = Le64(&loc[8]);
            if (Le32(&loc[4]) != 0 || Le32(&loc[16]) > 1) return false;
            if (recordAt > endAt - kZip64LocatorSize || endAt - kZip64LocatorSize - recordAt < kZip64EndSize)
                return false;
            std::vector<unsigned char> rec;
            if (!ReadAt(fd, recordAt, kZip64EndSize, rec) || Le32(rec.data()) != kZip64EndSignature) return false;
            if (Le32(&rec[16]) != 0 || Le32(&rec[20]) != 0 || Le64(&rec[24]) != Le64(&rec[32])) return false;
            dir.entries = Le64(&rec[32]);
            dir.size = Le64(&rec[40]);
            dir.offset = Le64(&rec[48]);
            endAt = recordAt;
        }
    }
    if (dir.offset > endAt || dir.size > endAt - dir.offset) return false;
    if (dir.size > kLargestDirectory) return false;
    return true;
}

// An entry's uncompressed size from its zip64 extra field (0x0001), whose first value it is when
// the 32-bit field is saturated; false when the field is missing or too short.
bool Zip64Size(const unsigned char* extra, std::size_t length, std::uint64_t& size) {
    std::size_t i = 0;
    while (i + 4 <= length) {
        const std::uint16_t id = Le16(extra + i);
        const std::size_t n = Le16(extra + i + 2);
        if (i + 4 + n > length) return false;
        if (id == 0x0001) {
            if (n < 8) return false;
            size = Le64(extra + i + 4);
            return true;
        }
        i += 4 + n;
    }
    return false;
}

}  // namespace

std::int64_t ToExpand(const std::string& macArchive, std::int64_t blockSize) {
    if (blockSize <= 0) blockSize = 4096;
    // Only the central directory is read, in one piece: it tells every entry's kind and size.
    posixfile::Fd fd(::open(MacPaths::ToHost(macArchive).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return -1;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    Directory dir;
    if (!FindDirectory(fd.Get(), static_cast<std::uint64_t>(st.st_size), dir)) return -1;
    std::vector<unsigned char> cd;
    if (!ReadAt(fd.Get(), dir.offset, static_cast<std::size_t>(dir.size), cd)) return -1;

    const std::uint64_t block = static_cast<std::uint64_t>(blockSize);
    std::uint64_t total = 0;
    std::size_t at = 0;
    for (std::uint64_t n = 0; n < dir.entries; ++n) {
        if (cd.size() - at < kEntrySize) return -1;
        const unsigned char* e = &cd[at];
        if (Le32(e) != kEntrySignature) return -1;
        const unsigned host = Le16(e + 4) >> 8;
        std::uint64_t size = Le32(e + 24);
        const std::size_t nameLength = Le16(e + 28);
        const std::size_t extraLength = Le16(e + 30);
        const std::size_t commentLength = Le16(e + 32);
        const std::uint32_t attributes = Le32(e + 38);
        const std::size_t length = kEntrySize + nameLength + extraLength + commentLength;
        if (cd.size() - at < length) return -1;
        const unsigned char* name = e + kEntrySize;
        if (size == 0xFFFFFFFFu && !Zip64Size(name + nameLength, extraLength, size)) return -1;
        at += length;

        // The kind as an expansion sees it: a name ending in '/' is a folder; otherwise the Unix
        // mode of a Unix-made entry, the folder bit of an MS-DOS-made one.
        enum class Kind { File, Folder, Other } kind = Kind::File;
        const mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
        if (nameLength > 0 && name[nameLength - 1] == '/')
            kind = Kind::Folder;
        else if (host == 3 && type == S_IFDIR)
            kind = Kind::Folder;
        else if (host == 3 && type != 0 && type != S_IFREG)
            kind = Kind::Other;   // links and devices take no blocks of data
        else if (host == 0 && (attributes & 0x10))
            kind = Kind::Folder;

        if (kind == Kind::Folder) {
            total += block;
        } else if (kind == Kind::File) {
            const std::uint64_t blocks = size / block + (size % block ? 1 : 0);
            if (blocks > (static_cast<std::uint64_t>(INT64_MAX) - total) / block) return -1;
            total += blocks * block;
        }
        if (total > static_cast<std::uint64_t>(INT64_MAX)) return -1;
    }
    // Every byte of the directory belongs to an entry it counts.
    if (at != cd.size()) return -1;
    return static_cast<std::int64_t>(total);
}

}  // namespace platform::VolumeSpace
