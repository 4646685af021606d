// Room on a disk: how many bytes the volume that holds a folder still takes, and how many an
// archive takes once expanded there. Both are counted in the volume's blocks, as the disk fills.
#pragma once
#include <cstdint>
#include <string>

namespace platform::VolumeSpace {

struct Room {
    bool known = false;
    std::int64_t available = 0;   // bytes this account may still write there
    std::int64_t blockSize = 0;   // the volume's allocation unit
};

// The volume that holds the item at the mac path (the nearest existing folder above it).
Room At(const std::string& macPath);

// Bytes the zip archive at the mac path takes once expanded onto a volume with `blockSize`:
// each file's data rounded up to whole blocks, and a block for each folder; links take nothing.
// Only the central directory is read, in one piece (the end record, zip64 ones too, tells where).
// -1 when the archive cannot be read: no end record, a directory outside the file or larger than
// 256 MiB, an entry that runs past it, or a count of entries it does not hold.
std::int64_t ToExpand(const std::string& macArchive, std::int64_t blockSize);

}  // namespace platform::VolumeSpace
