#include "platform/archive/VolumeSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <climits>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/archive/ZipDirectory.h"
#include "platform/mac/MacPaths.h"
#include "platform/posix/PosixFile.h"

namespace platform::VolumeSpace {

Room At(const std::string& macPath) {
    std::string host = MacPaths::ToHost(macPath);
    // A folder still to be made lies on the volume of the nearest folder above it.
    for (;;) {
        struct statvfs vfs {};
        struct stat st {};
        if (::statvfs(host.c_str(), &vfs) == 0 && ::stat(host.c_str(), &st) == 0) {
            Room room;
            room.known = true;
            room.volume = static_cast<std::uint64_t>(st.st_dev);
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

std::int64_t ToExpand(const std::string& macArchive, std::int64_t blockSize, ZipDirectory::Reader::Transform transform) {
    if (blockSize <= 0) blockSize = 4096;
    // Only the central directory is read, in pieces, by the reader the expansion trusts: it
    // tells every entry's kind and size.
    posixfile::Fd fd(::open(MacPaths::ToHost(macArchive).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return -1;
    ZipDirectory::Reader directory;
    directory.SetTransform(transform);
    std::string error;
    if (!directory.Open(fd.Get(), error)) return -1;

    // What the expansion makes: one item for each path, the last entry of a name being the one
    // written; a folder for every folder entry and every folder above an item; no Finder metadata.
    // Paths are kept as hashes: an item counted once too few in a billion is no matter here.
    std::unordered_map<std::size_t, std::uint64_t> files;   // path -> the bytes of its last entry
    std::unordered_set<std::size_t> folders;
    const std::hash<std::string_view> hash;
    ZipDirectory::Entry e;
    std::string path;
    for (int r; (r = directory.Next(e, error)) != 0;) {
        if (r < 0 || ZipDirectory::EntryPath(e, path) != FileTree::NameFault::None) return -1;
        if (path.empty() || ZipDirectory::IsFinderMetadata(path)) continue;
        const std::size_t key = hash(path);
        if (e.kind == ZipDirectory::Entry::Kind::Folder)
            folders.insert(key);
        else if (e.kind == ZipDirectory::Entry::Kind::File)
            files[key] = e.size;
        else
            files.erase(key);   // links (and what the expansion refuses) take no blocks of data
        for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1))
            if (!folders.insert(hash(std::string_view(path).substr(0, slash))).second) break;
    }
    const std::uint64_t block = static_cast<std::uint64_t>(blockSize);
    if (folders.size() > static_cast<std::uint64_t>(INT64_MAX) / block) return -1;
    std::uint64_t total = folders.size() * block;
    for (const auto& [key, size] : files) {
        const std::uint64_t blocks = size / block + (size % block ? 1 : 0);
        if (blocks > (static_cast<std::uint64_t>(INT64_MAX) - total) / block) return -1;
        total += blocks * block;
    }
    return static_cast<std::int64_t>(total);
}

}  // namespace platform::VolumeSpace
