// What the user reads when an installation fails for a reason the installer knows: the message's
// title (the label table's), then in plain words what happened, whether anything was changed and
// what to do, and last, on a line of its own, the technical reason as the tool gave it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace FailureReason {

enum class Kind {
    Unknown,       // nothing to say beyond the technical reason
    Damaged,       // the setup's data is damaged or incomplete (a bad download or copy)
    DiskFull,      // the disk that receives the installation has no room for it
    NotWritable,   // the folder that receives the installation cannot be written to
    NoAccess,      // the setup's own data may not be read by this account
    NoResources,   // the system ran short of open files or memory
    DiskError,     // a disk failed to read or write (an input/output error)
};

// Another disk that was short too: its folder, what is needed on it and what is free there.
struct Shortage {
    std::string folder;
    std::int64_t needed = -1, available = -1;
};

struct Facts {
    Kind kind = Kind::Unknown;
    std::string technical;          // the tool's own line, or what the installer measured
    std::string folder;             // the folder that receives the installation
    std::int64_t needed = -1;       // bytes the last step measured needed on its disk, when known
    std::int64_t available = -1;    // bytes free there when it was measured
    std::vector<Shortage> alsoShort;   // other disks short of room at the same time
    // The user picked the folder: another disk is theirs to choose. Where the setup installs into
    // a fixed folder, making room is the only way.
    bool folderChosen = true;
};

// The kind a technical line speaks of (the zip handler's last line, a system error text), from the
// line's fixed words at its start or the system's error text at its end, never from a name in it.
// The handler's refusals of what an archive holds ("damaged archive: ", "damaged entry ", "...
// refused: ") count as damage; any other line is of the kind its system error's number gives
// (KindOfError), and an archive that cannot be opened for no system error is damaged too.
Kind Classify(const std::string& technical);

// The kind of a system error number (an errno value), met while installing (`archive` false) or
// while opening the setup's archive (`archive` true): no room (ENOSPC, EDQUOT, EFBIG), no right
// to write the installation or to read the archive (EACCES, EPERM, EROFS), short of resources
// (EMFILE, ENFILE, ENOMEM), a failing disk (EIO); Unknown for any other.
Kind KindOfError(int number, bool archive);

// Whether the disk of `folder` takes `bytes` more. The measure is kept in `facts`; when the room
// is short, `facts` says so (DiskFull). An unknown size or disk counts as room.
bool RoomFor(std::int64_t bytes, const std::string& folder, Facts& facts);
// The same for what the zip archive at `archive` takes once expanded.
bool RoomToExpand(const std::string& archive, const std::string& folder, Facts& facts);

// A step failed with `technical` while installing into `folder`: the facts for the message, with
// what the room checks before it measured (a full disk is told how much is missing).
void Failed(const std::string& technical, const std::string& folder, Facts& facts);
// The folder could not be written to.
Facts NotWritable(const std::string& folder, const std::string& technical = {});

// "12.4 MB", "512 KB", "3 bytes": a size as the message shows it (decimal units, as disks are
// sold), rounded up.
std::string Size(std::int64_t bytes);

// The plain words for the facts; empty for Kind::Unknown.
std::string Explanation(const Facts& facts);

// The whole message: `title`, the explanation and the technical reason, each a paragraph of its
// own (separated by two line breaks), the empty ones left out.
std::string Message(const std::string& title, const Facts& facts);

}  // namespace FailureReason
