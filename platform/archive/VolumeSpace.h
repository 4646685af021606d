// Room on a disk: how many bytes the volume that holds a folder still takes, and how many an
// archive takes once expanded there. Both are counted in the volume's blocks, as the disk fills.
#pragma once
#include <cstdint>
#include <string>

#include "platform/archive/ZipDirectory.h"

namespace platform::VolumeSpace {

struct Room {
    bool known = false;
    std::int64_t available = 0;   // bytes this account may still write there
    std::int64_t blockSize = 0;   // the volume's allocation unit
    std::uint64_t volume = 0;     // which volume: the same for every folder on it
};

// The volume that holds the item at the mac path (the nearest existing folder above it).
Room At(const std::string& macPath);

// Bytes the zip archive at the mac path takes once expanded onto a volume with `blockSize`:
// each file's data rounded up to whole blocks, and a block for each folder; links and Finder
// metadata take nothing, and a name the archive holds several times counts once, as its last
// entry (the one the expansion writes). Only the central directory is read, in pieces, by the
// reader the expansion trusts (ZipDirectory). -1 when that reader finds the archive damaged, or an
// entry the expansion refuses. With `transform`, the file holds the archive transformed byte by
// byte, and its bytes are turned back as they are read.
std::int64_t ToExpand(const std::string& macArchive, std::int64_t blockSize,
                      ZipDirectory::Reader::Transform transform = nullptr);

}  // namespace platform::VolumeSpace
