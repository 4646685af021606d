/*
 * Adds up, per disk, the room an installation takes before anything is written, and compares it
 * with what is free there. DiskOf keys each folder by the volume it sits on, so AddCopy and
 * AddExpansion add onto one shared entry per volume. Sizes are rounded up to whole blocks of that
 * disk. Enough is called after all needs are added; the first short disk becomes the failure and
 * later ones are appended to it.
 */
#include "engine/InstallRoom.h"

#include "engine/LongStep.h"
#include "platform/archive/VolumeSpace.h"
#include "platform/files/FileItem.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"

namespace {

// The bundle's payload is scrambled byte by byte, each byte by its position alone: the archive's
// directory is read through the unscramble, without a copy.
void Unscramble(unsigned char* bytes, std::size_t n, std::uint64_t position) {
    ViewConst::ScrambleAt(reinterpret_cast<char*>(bytes), n, static_cast<std::int64_t>(position), false);
}

std::int64_t InBlocks(std::int64_t bytes, std::int64_t block) {
    if (bytes <= 0) return 0;
    if (block <= 0) return bytes;
    // For example, 5000 bytes on 4096-byte blocks gives (5000 + 4095) / 4096 * 4096 = 8192; an
    // unknown block size leaves the bytes unrounded.
    return (bytes + block - 1) / block * block;
}

}  // namespace

InstallRoom::Disk* InstallRoom::DiskOf(const std::string& folder) {
    const platform::VolumeSpace::Room room = platform::VolumeSpace::At(folder);
    if (!room.known) return nullptr;
    // Folders on a volume already seen share its entry, so the first folder counted is the one the
    // message names.
    for (Disk& d : disks_)
        if (d.volume == room.volume) return &d;
    Disk d;
    d.volume = room.volume;
    d.folder = folder;
    d.available = room.available;
    d.blockSize = room.blockSize;
    disks_.push_back(d);
    return &disks_.back();
}

void InstallRoom::AddCopy(const std::string& file, const std::string& folder, std::int64_t alreadyWritten) {
    auto item = GlobalsLu::MyGetFolderItem(file);
    if (!item || !item->Exists() || item->IsFolder()) return;
    Disk* d = DiskOf(folder);
    if (!d) return;
    const std::int64_t whole = InBlocks(item->Length(), d->blockSize);
    // Both sides are rounded before subtracting: 10000 bytes with 4096 already written, on
    // 4096-byte blocks, adds 12288 - 4096 = 8192.
    const std::int64_t written = InBlocks(alreadyWritten, d->blockSize);
    if (whole > written) d->copies += whole - written;
}

bool InstallRoom::AddExpansion(const std::string& archive, const std::string& folder, bool scrambled) {
    if (!ViewConst::FileExists(archive)) return false;
    Disk* d = DiskOf(folder);
    if (!d) return false;
    // One read of the archive's central directory; a large one on a slow disk still takes a
    // moment: off the main thread.
    std::int64_t needed = -1;
    const std::int64_t block = d->blockSize;
    LongStep::RunToEnd([&] {
        needed = platform::VolumeSpace::ToExpand(archive, block, scrambled ? Unscramble : nullptr);
    });
    // A damaged archive is the expansion's to tell.
    if (needed < 0) return false;
    d->expansions += needed;
    return true;
}

bool InstallRoom::Enough(FailureReason::Facts& facts) const {
    bool enough = true;
    for (const Disk& d : disks_) {
        const std::int64_t needed = d.copies + d.expansions;
        // A need exactly equal to the free bytes still counts as enough.
        if (needed <= d.available) continue;
        const std::string measured = "needed " + std::to_string(needed) + " bytes (" + std::to_string(d.copies) +
                                     " to copy, " + std::to_string(d.expansions) + " to expand), " +
                                     std::to_string(d.available) + " bytes free";
        // Only the first short disk fills the main fields; each later one goes to alsoShort and
        // extends the technical text.
        if (enough) {
            facts.kind = FailureReason::Kind::DiskFull;
            facts.folder = d.folder;
            facts.needed = needed;
            facts.available = d.available;
            facts.technical = measured;
        } else {
            facts.alsoShort.push_back({d.folder, needed, d.available});
            facts.technical += "; on the disk of " + d.folder + ": " + measured;
        }
        enough = false;
    }
    return enough;
}
