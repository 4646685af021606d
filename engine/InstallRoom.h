// The room a whole installation holds at once, added up before anything is written: the payload
// archive's copy, its expansion, and the picked choice's and options' expansions, each on the disk
// it lands on, against what is free there. A need whose size cannot be known beforehand is left
// out: a payload split over several pieces is measured once it is joined, and a downloaded option
// that does not fit fails as its step tells.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/FailureReason.h"

class InstallRoom {
public:
    // `file` copied into `folder`: its length in the blocks of that disk. `alreadyWritten` bytes
    // of the copy stand there already (a copy made ahead), and are free no more.
    void AddCopy(const std::string& file, const std::string& folder, std::int64_t alreadyWritten = 0);
    // What the zip archive at `archive` takes expanded into `folder`. `scrambled`: the file holds
    // the archive scrambled, as the bundle keeps its payload. False when it could not be measured
    // (no such file, a disk or an archive that cannot be read): it is then not counted.
    bool AddExpansion(const std::string& archive, const std::string& folder, bool scrambled = false);

    // Whether every disk takes what is added for it. When one does not, `facts` says so with the
    // whole need on it and what is free there (DiskFull); another short disk is added to it.
    bool Enough(FailureReason::Facts& facts) const;

private:
    struct Disk {
        std::uint64_t volume = 0;
        std::string folder;             // the first folder counted on it, as the message names it
        std::int64_t available = 0, blockSize = 0;
        std::int64_t copies = 0, expansions = 0;
    };
    // The disk that holds `folder`; nullptr when its room cannot be measured (it then counts as room).
    Disk* DiskOf(const std::string& folder);

    std::vector<Disk> disks_;
};
