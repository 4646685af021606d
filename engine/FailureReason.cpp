#include "engine/FailureReason.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/LongStep.h"
#include "platform/archive/VolumeSpace.h"
#include "support/ViewConst.h"

namespace FailureReason {

namespace {

// The message's line break (one line feed once the library has started).
std::string Line() { return ViewConst::gLineBreak.empty() ? std::string("\n") : ViewConst::gLineBreak; }

std::string Paragraphs(std::initializer_list<std::string> parts) {
    const std::string gap = Line() + Line();
    std::string out;
    for (const std::string& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += gap;
        out += p;
    }
    return out;
}

}  // namespace

namespace {

// The number of a system error text, as the handler writes it (it runs in the C locale, so its
// texts are the C library's own, untranslated ones); 0 for a text that is no system error's.
int ErrorNumber(const std::string& text) {
    for (int number = 1; number < 256; ++number) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
        const char* words = strerrordesc_np(number);
#else
        const char* words = std::strerror(number);
#endif
        if (words && text == words) return number;
    }
    return 0;
}

}  // namespace

Kind KindOfError(int number, bool archive) {
    switch (number) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return Kind::DiskFull;
    case EACCES:
    case EPERM: return archive ? Kind::NoAccess : Kind::NotWritable;
    case EROFS: return Kind::NotWritable;
    case EMFILE:
    case ENFILE:
    case ENOMEM: return Kind::NoResources;
    case EIO: return Kind::DiskError;
    default: return Kind::Unknown;
    }
}

Kind Classify(const std::string& technical) {
    // Only the line's own words count, never a name it quotes: the zip handler begins a line
    // about the archive with fixed words (and puts names after them), and a line about the disk
    // ends with the system's error text after the last ": ".
    for (const char* damaged : {"damaged archive: ", "damaged entry \"", "entry without a name",
                                "absolute entry name refused: ", "entry name with \"..\" refused: ",
                                "entry of an unsupported kind refused: ", "link pointing outside the folder refused: ",
                                "path through a symbolic link refused: ", "a file where the archive has a folder: "})
        if (technical.rfind(damaged, 0) == 0) return Kind::Damaged;
    // Opening the archive failed: for a system error (no access, too many open files, a failing
    // disk), or because what was read is no zip archive, which is damage.
    const std::string opening = "the archive cannot be opened: ";
    if (technical.rfind(opening, 0) == 0) {
        const int number = ErrorNumber(technical.substr(opening.size()));
        return number ? KindOfError(number, true) : Kind::Damaged;
    }
    const std::size_t colon = technical.rfind(": ");
    if (colon == std::string::npos) return Kind::Unknown;
    return KindOfError(ErrorNumber(technical.substr(colon + 2)), false);
}

bool RoomFor(std::int64_t bytes, const std::string& folder, Facts& facts) {
    if (bytes < 0) return true;
    const platform::VolumeSpace::Room room = platform::VolumeSpace::At(folder);
    if (!room.known) return true;
    facts.needed = bytes;
    facts.available = room.available;
    if (bytes <= room.available) return true;
    facts.kind = Kind::DiskFull;
    facts.folder = folder;
    facts.technical = "needed " + std::to_string(bytes) + " bytes, " + std::to_string(room.available) +
                      " bytes free";
    return false;
}

bool RoomToExpand(const std::string& archive, const std::string& folder, Facts& facts) {
    const platform::VolumeSpace::Room room = platform::VolumeSpace::At(folder);
    if (!room.known) return true;
    // One read of the archive's central directory; a large one on a slow disk still takes a
    // moment: off the main thread.
    std::int64_t needed = -1;
    LongStep::RunToEnd([&] { needed = platform::VolumeSpace::ToExpand(archive, room.blockSize); });
    return RoomFor(needed, folder, facts);
}

void Failed(const std::string& technical, const std::string& folder, Facts& facts) {
    facts.kind = Classify(technical);
    facts.technical = technical;
    facts.folder = folder;
}

Facts NotWritable(const std::string& folder, const std::string& technical) {
    Facts f;
    f.kind = Kind::NotWritable;
    f.folder = folder;
    f.technical = technical;
    return f;
}

std::string Size(std::int64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    while (value >= 999.95 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    // Rounded up, to tenths below 100: the figure is what has to be freed at least.
    char text[32];
    if (value < 100.0)
        std::snprintf(text, sizeof text, "%.1f %s", std::ceil(value * 10.0 - 1e-9) / 10.0, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f %s", std::ceil(value - 1e-9), units[unit]);
    return text;
}

std::string Explanation(const Facts& facts) {
    const std::string where = facts.folder.empty() ? std::string("the disk") : "the disk of \"" + facts.folder + "\"";
    switch (facts.kind) {
    case Kind::Damaged:
        return "The setup's data is damaged or incomplete. Nothing was changed on this computer." +
               Line() + "Download or copy the setup again, then run the new copy.";
    case Kind::DiskFull: {
        auto shortOf = [](const std::string& on, std::int64_t needed, std::int64_t available) {
            const std::int64_t missing = needed > available && available >= 0 ? needed - available : -1;
            return missing > 0 ? "There is not enough space on " + on + ": " + Size(missing) + " more is needed."
                               : "There is not enough space on " + on + ".";
        };
        std::string text = shortOf(where, facts.needed, facts.available);
        for (const Shortage& other : facts.alsoShort)
            text += " " + shortOf("the disk of \"" + other.folder + "\"", other.needed, other.available);
        return text + " Nothing was changed." + Line() +
               (facts.folderChosen ? "Make room there, or install into a folder on another disk, then try again."
                                   : "Make room there, then try again.");
    }
    case Kind::NotWritable:
        return (facts.folder.empty() ? std::string("The folder that receives the installation")
                                     : "The folder \"" + facts.folder + "\"") +
               " cannot be written to. Nothing was changed." + Line() +
               "Pick a folder you may write to, or ask the computer's administrator for access.";
    case Kind::NoAccess:
        return "This account is not allowed to read the setup's data. Nothing was changed." + Line() +
               "Copy the setup into a folder of your own and run the copy, or ask the computer's administrator "
               "for access.";
    case Kind::NoResources:
        return "The computer ran short of open files or memory. Nothing was changed." + Line() +
               "Quit other applications, then try again.";
    case Kind::DiskError:
        return "A disk could not be read or written (an input/output error). Nothing was changed." + Line() +
               "Check the disk with Disk Utility, or copy the setup to another disk, then try again.";
    case Kind::Unknown: break;
    }
    return {};
}

std::string Message(const std::string& title, const Facts& facts) {
    return Paragraphs({title, Explanation(facts), facts.technical});
}

}  // namespace FailureReason
