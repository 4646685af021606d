/*
 * Reads and checks the central directory of a zip file and builds the end records that close one.
 * Reader::Open finds the last end record, follows a zip64 locator when one precedes it, and checks
 * that the directory ends exactly where that record begins. Next then walks the directory one
 * record at a time through a buffer refilled by Fill, turning each record into an Entry with its
 * name, sizes, offsets, kind and mode. OpenRange points a Reader at a stretch of records without
 * those checks. EntryPath and IsFinderMetadata judge the names Next produces, and EndRecords
 * writes end records that Open accepts.
 */
#include "platform/archive/ZipDirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/posix/PosixFile.h"

namespace platform::ZipDirectory {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
// Fixed lengths, in bytes, of the records before their variable parts.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kEntrySize = 46;
constexpr std::size_t kLongestComment = 0xFFFF;
// The directory is read in pieces of this size; one record is never longer.
constexpr std::size_t kPiece = 256u << 10;

// All multi-byte zip fields are little-endian, whatever the host's byte order.
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(Le16(p)) | (static_cast<std::uint32_t>(Le16(p + 2)) << 16);
}
std::uint64_t Le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}
// Appends v's two low bytes, low byte first; the wider Put helpers build on it the same way Le32
// and Le64 build on Le16.
void Put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void Put64(std::string& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}

// A short read counts as a failure, so callers never see a partly filled buffer as success.
bool ReadAt(int fd, std::uint64_t offset, std::size_t n, unsigned char* out) {
    bool failed = false;
    const std::size_t got =
        posixfile::ReadUpTo(fd, reinterpret_cast<char*>(out), n, failed, static_cast<off_t>(offset));
    return !failed && got == n;
}

// The zip format's legacy encoding (IBM PC code page 437), upper half, for names stored without
// the UTF-8 flag that are not UTF-8 either.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Each byte becomes one code point, then one to three UTF-8 bytes. ASCII passes unchanged. Because
// the table is char16_t, nothing needs four bytes. For example, u = 0x100 gives 0xC4 0x80.
std::string FromCp437(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        const char16_t u = c < 0x80 ? c : kCp437High[c - 0x80];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// The zip format's CRC-32, for the name a Unicode path field was written for.
std::uint32_t Crc32(const unsigned char* p, std::size_t n) {
    // Built once, on first use, and shared by all later calls. C++ makes that first initialisation
    // thread-safe.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Walks the extra fields; false when one runs past the end.
template <typename Visit>
bool ForEachExtra(const unsigned char* extra, std::size_t length, Visit visit) {
    std::size_t i = 0;
    // Each field is a 2-byte id, then a 2-byte length, then its data. One to three trailing bytes,
    // too few for a header, are left unvisited and still count as sound. For example, with length
    // 10 and a field of n = 6: 0 + 4 + 6 = 10 fits, i becomes 10, and the loop ends.
    while (i + 4 <= length) {
        const std::uint16_t id = Le16(extra + i);
        const std::size_t n = Le16(extra + i + 2);
        if (i + 4 + n > length) return false;
        visit(id, extra + i + 4, n);
        i += 4 + n;
    }
    return true;
}

}  // namespace

// Checks lead-byte ranges and the number of continuation bytes only. Pure ASCII passes, so plain
// names are kept as they are.
bool IsUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t more;
        if (c < 0x80)
            more = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3;
        else
            return false;
        // Cannot underflow, since i < s.size(). For example, a lone "\xC3" at the end needs 1 byte
        // where 0 remain, so it is refused.
        if (more > s.size() - i - 1) return false;
        for (; more > 0; --more)
            if ((static_cast<unsigned char>(s[++i]) & 0xC0) != 0x80) return false;
    }
    return true;
}

// A name that reads as UTF-8 is kept. Any other is taken as code page 437.
std::string Utf8Name(const std::string& raw) { return IsUtf8(raw) ? raw : FromCp437(raw); }

FileTree::NameFault EntryPath(const Entry& e, std::string& path) {
    // thread_local lets several workers call this at once without sharing the vector, and its
    // storage is reused between calls.
    thread_local std::vector<std::string_view> parts;
    path.clear();
    FileTree::NameFault fault = FileTree::CheckName(e.name, &parts);
    // The other names are not installed, but a NUL byte in one says the archive is not what it
    // seems to one reader or another.
    for (const std::string* other : {&e.rawName, &e.unicodePath})
        if (fault == FileTree::NameFault::None && std::memchr(other->data(), '\0', other->size()))
            fault = FileTree::NameFault::NulByte;
    // On any fault, path is left empty.
    if (fault != FileTree::NameFault::None) return fault;
    // Rebuilds the name from the parts CheckName accepted, joined by single slashes.
    for (const std::string_view part : parts) {
        if (!path.empty()) path += '/';
        path += part;
    }
    return fault;
}

// Only the top-level __MACOSX folder and what lies under it. The rfind at position 0 is a prefix
// test.
bool IsFinderMetadata(const std::string& path) { return path == "__MACOSX" || path.rfind("__MACOSX/", 0) == 0; }

bool Reader::Open(int fd, std::string& error) {
    fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the archive cannot be opened: " + std::string(std::strerror(errno));
        return false;
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    // At most 22 + 65535 bytes: the end record plus the longest comment it can carry. A smaller
    // file is read whole.
    const std::uint64_t tail = std::min<std::uint64_t>(fileSize, kEndSize + kLongestComment);
    std::vector<unsigned char> buf(static_cast<std::size_t>(tail));
    if (!Read(fileSize - tail, buf.size(), buf.data())) {
        error = "the archive cannot be opened: it cannot be read";
        return false;
    }
    // The last end record in the file is the one: it must end the file exactly, so that no
    // other (in its comment, or pushed out of a reader's view by a long comment) can be meant.
    std::size_t at = std::string::npos;
    // Scans backwards from the last offset where four bytes fit, so the first match is the last
    // signature in the file. A buffer shorter than four bytes is not scanned.
    for (std::size_t i = buf.size() >= 4 ? buf.size() - 4 + 1 : 0; i-- > 0;)
        if (Le32(&buf[i]) == kEndSignature) {
            at = i;
            break;
        }
    if (at == std::string::npos) {
        error = "the archive cannot be opened: it has no end of central directory record";
        return false;
    }
    // Writers that fill their last block leave zero bytes after it: nothing else may follow.
    const std::size_t commentEnd = buf.size() - at < kEndSize ? buf.size() + 1 : at + kEndSize + Le16(&buf[at + 20]);
    if (commentEnd > buf.size() ||
        std::any_of(buf.begin() + static_cast<std::ptrdiff_t>(commentEnd), buf.end(), [](unsigned char c) { return c != 0; })) {
        error = "damaged archive: its last end of central directory record does not end the file";
        return false;
    }
    const unsigned char* end = &buf[at];
    // Both disk numbers must be 0, and the entries on this disk must equal the total.
    if (Le16(end + 4) != 0 || Le16(end + 6) != 0 || Le16(end + 8) != Le16(end + 10)) {
        error = "damaged archive: it spans several disks";
        return false;
    }
    count_ = Le16(end + 10);
    size_ = Le32(end + 12);
    offset_ = Le32(end + 16);
    // The absolute file offset of the end record.
    std::uint64_t endAt = fileSize - tail + at;   // the directory ends where this begins

    unsigned char loc[kZip64LocatorSize];
    // A zip64 locator, when present, lies directly before the end record.
    if (endAt >= kZip64LocatorSize && Read(endAt - kZip64LocatorSize, kZip64LocatorSize, loc) &&
        Le32(loc) == kZip64LocatorSignature) {
        const std::uint64_t locatorAt = endAt - kZip64LocatorSize;
        const std::uint64_t recordAt = Le64(loc + 8);
        unsigned char rec[kZip64EndSize];
        // The locator must name disk 0 and at most one disk in total, and point at a zip64 record
        // lying wholly before it. That record's size field, plus the 12 bytes it does not count,
        // must reach the locator exactly: a 56-byte record says 44, and 44 + 12 = 56.
        if (Le32(loc + 4) != 0 || Le32(loc + 16) > 1 || recordAt > locatorAt || locatorAt - recordAt < kZip64EndSize ||
            !Read(recordAt, kZip64EndSize, rec) || Le32(rec) != kZip64EndSignature ||
            Le64(rec + 4) + 12 != locatorAt - recordAt) {
            error = "damaged archive: its zip64 end of central directory locator points to no record";
            return false;
        }
        if (Le32(rec + 16) != 0 || Le32(rec + 20) != 0 || Le64(rec + 24) != Le64(rec + 32)) {
            error = "damaged archive: it spans several disks";
            return false;
        }
        // The short record's fields either say "see the zip64 record" or agree with it.
        const std::uint64_t count = Le64(rec + 32), size = Le64(rec + 40), offset = Le64(rec + 48);
        if ((count_ != 0xFFFF && count_ != count) || (size_ != 0xFFFFFFFFu && size_ != size) ||
            (offset_ != 0xFFFFFFFFu && offset_ != offset)) {
            error = "damaged archive: its two end of central directory records disagree";
            return false;
        }
        count_ = count;
        size_ = size;
        offset_ = offset;
        endAt = recordAt;
    }
    // The directory must run right up to the end record, or the zip64 record. For example, offset
    // 1000 and endAt 1460 require size 460.
    if (offset_ > endAt || size_ != endAt - offset_) {
        error = "damaged archive: its central directory does not lie where its end record says";
        return false;
    }
    // An empty directory is the whole archive: nothing may lie before it.
    if (count_ == 0 && offset_ != 0) {
        error = "damaged archive: " + std::to_string(offset_) + " bytes before its central directory belong to no entry it lists";
        return false;
    }
    // Each record is at least 46 bytes, so a 460-byte directory can list at most 10 entries. A
    // larger count is refused before any record is read.
    if (count_ > size_ / kEntrySize) {
        error = "damaged archive: its central directory holds fewer entries than its end record counts";
        return false;
    }
    // Starts the cursor at the first record, with an empty buffer.
    at_ = offset_;
    pos_ = end_ = 0;
    read_ = 0;
    return true;
}

// Checks nothing. Next will read exactly count records from offset and require that they end at
// offset + size.
void Reader::OpenRange(int fd, std::uint64_t offset, std::uint64_t size, std::uint64_t count) {
    fd_ = fd;
    offset_ = at_ = offset;
    size_ = size;
    count_ = count;
    pos_ = end_ = 0;
    read_ = 0;
}

// When a transform is set, it sees every block read through this reader, including those read by
// Open, with the block's file offset.
bool Reader::Read(std::uint64_t offset, std::size_t n, unsigned char* out) const {
    if (!ReadAt(fd_, offset, n, out)) return false;
    if (transform_) transform_(out, n, offset);
    return true;
}

// The buffer holds the bytes from at_ to at_ + end_, and pos_ is the cursor within it. Returns
// false when fewer than need bytes remain in the directory or the read fails.
bool Reader::Fill(std::size_t need) {
    if (end_ - pos_ >= need) return true;
    const std::uint64_t here = at_ + pos_;
    const std::uint64_t left = offset_ + size_ - here;
    if (left < need) return false;
    // No larger than what is left to read: a reader over a few records gets a few hundred bytes,
    // not a whole piece of fresh memory.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
    if (buffer_.size() < n) buffer_.resize(n);
    if (!Read(here, n, buffer_.data())) return false;
    // Refills from the cursor, dropping bytes already consumed.
    at_ = here;
    pos_ = 0;
    end_ = n;
    return end_ >= need;
}

// Returns 1 with e filled, 0 when all counted records are read, and -1 with error set. A failed
// call does not move the cursor.
int Reader::Next(Entry& e, std::string& error) {
    if (read_ == count_) {
        // The last record must end exactly where the directory does.
        if (at_ + pos_ != offset_ + size_) {
            error = "damaged archive: its central directory holds more entries than its end record counts";
            return -1;
        }
        return 0;
    }
    if (!Fill(kEntrySize) || Le32(&buffer_[pos_]) != kEntrySignature) {
        error = "damaged archive: its central directory holds fewer entries than its end record counts";
        return -1;
    }
    const unsigned char* r = &buffer_[pos_];
    const std::size_t nameLength = Le16(r + 28), extraLength = Le16(r + 30), commentLength = Le16(r + 32);
    const std::size_t length = kEntrySize + nameLength + extraLength + commentLength;
    if (!Fill(length)) {
        error = "damaged archive: an entry runs past the end of its central directory";
        return -1;
    }
    // Fill may have resized the buffer, so the pointer is taken again.
    r = &buffer_[pos_];
    e.recordOffset = at_ + pos_;
    e.recordSize = static_cast<std::uint32_t>(length);
    // The high byte of "version made by" names the host system that wrote the entry.
    const unsigned host = r[5];
    e.flags = Le16(r + 8);
    e.method = Le16(r + 10);
    e.crc = Le32(r + 16);
    e.packedSize = Le32(r + 20);
    e.size = Le32(r + 24);
    const std::uint32_t attributes = Le32(r + 38);
    e.localOffset = Le32(r + 42);
    e.rawName.assign(reinterpret_cast<const char*>(r + kEntrySize), nameLength);
    const unsigned char* extra = r + kEntrySize + nameLength;
    e.unicodePath.clear();
    bool hasUnicodePath = false, zip64Short = false;
    // Fields are read from the 32-bit values and replaced when a zip64 field gives them. A
    // saturated field with too little zip64 data left marks the record as damaged.
    const bool extrasSound = ForEachExtra(extra, extraLength, [&](std::uint16_t id, const unsigned char* d, std::size_t n) {
        if (id == 0x0001) {
            // Only the saturated fields are present, in this order.
            std::size_t i = 0;
            for (std::uint64_t* field : {&e.size, &e.packedSize, &e.localOffset}) {
                if (*field != 0xFFFFFFFFu) continue;
                if (i + 8 > n) {
                    zip64Short = true;
                    return;
                }
                *field = Le64(d + i);
                i += 8;
            }
        } else if (id == 0x7075 && n >= 5 && d[0] == 1 && Le32(d + 1) == Crc32(r + kEntrySize, nameLength)) {
            // Only a field written for this very name counts (an archive changed by a tool that
            // knows nothing of the field keeps a stale one), as with Info-ZIP and libarchive.
            hasUnicodePath = true;
            e.unicodePath.assign(reinterpret_cast<const char*>(d + 5), n - 5);
        }
    });
    if (!extrasSound || zip64Short) {
        error = "damaged archive: an entry's extra fields in the central directory are damaged";
        return -1;
    }
    // When the UTF-8 flag is set, a Unicode path field is ignored. Either way, a name that is not
    // valid UTF-8 falls back to code page 437.
    if (e.flags & 0x800)
        e.name = Utf8Name(e.rawName);
    else
        e.name = Utf8Name(hasUnicodePath ? e.unicodePath : e.rawName);

    // The kind as libarchive gives it: a name ending in '/' is a folder; otherwise the Unix mode
    // of a Unix-made entry, the folder bit of an MS-DOS-made one.
    const auto type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
    e.mode = 0;
    if (host == 3) {
        // Only the permission bits are kept. The setuid, setgid and sticky bits are dropped.
        e.mode = (attributes >> 16) & 0777;
    } else if (host == 0) {
        // The MS-DOS folder attribute gives 0775, otherwise 0664. The read-only bit clears the
        // write bits, so 0664 & 0555 = 0444. Entries from other hosts get mode 0.
        e.mode = (attributes & 0x10) ? 0775 : 0664;
        if (attributes & 0x01) e.mode &= 0555;
    }
    // A trailing slash wins over any mode. A Unix type of 0 counts as a file. Any other
    // non-regular Unix type is Other.
    if (!e.rawName.empty() && e.rawName.back() == '/')
        e.kind = Entry::Kind::Folder;
    else if (host == 3 && type == S_IFDIR)
        e.kind = Entry::Kind::Folder;
    else if (host == 3 && type == S_IFLNK)
        e.kind = Entry::Kind::Link;
    else if (host == 3 && type != 0 && type != S_IFREG)
        e.kind = Entry::Kind::Other;
    else if (host == 0 && (attributes & 0x10))
        e.kind = Entry::Kind::Folder;
    else
        e.kind = Entry::Kind::File;

    // The cursor moves only once the whole record is accepted.
    pos_ += length;
    ++read_;
    return 1;
}

// Builds the records that follow a directory of count entries, written at offset and size bytes
// long. They are meant to be appended directly after it, since the locator points at offset +
// size.
std::string EndRecords(std::uint64_t count, std::uint64_t offset, std::uint64_t size) {
    std::string out;
    // A value equal to the saturated marker also needs zip64, because in the short record that
    // marker means "see the zip64 record".
    const bool zip64 = count >= 0xFFFF || offset >= 0xFFFFFFFFu || size >= 0xFFFFFFFFu;
    if (zip64) {
        const std::uint64_t recordAt = offset + size;
        Put32(out, kZip64EndSignature);
        // 56 - 12 = 44, which is what Open's check requires.
        Put64(out, kZip64EndSize - 12);
        Put16(out, 45);
        Put16(out, 45);
        Put32(out, 0);
        Put32(out, 0);
        Put64(out, count);
        Put64(out, count);
        Put64(out, size);
        Put64(out, offset);
        Put32(out, kZip64LocatorSignature);
        Put32(out, 0);
        Put64(out, recordAt);
        Put32(out, 1);
    }
    Put32(out, kEndSignature);
    Put16(out, 0);
    Put16(out, 0);
    // In zip64 form, every short field is saturated, and so agrees with the zip64 record under
    // Open's rule.
    Put16(out, zip64 ? 0xFFFF : static_cast<unsigned>(count));
    Put16(out, zip64 ? 0xFFFF : static_cast<unsigned>(count));
    Put32(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
    Put32(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
    Put16(out, 0);
    return out;
}

}  // namespace platform::ZipDirectory
