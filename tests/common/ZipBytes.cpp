/*
 * Builds zip archives byte by byte. Each entry gets a local header followed by its data, its
 * central-directory record is kept aside, and all those records are appended after the data and
 * closed by an end record. The second group of functions reads back only the layout ZipBytes
 * writes: one end record found by its signature and a directory of fixed-size records plus their
 * variable parts. They then rewrite the directory or the end record to produce archives whose
 * directory disagrees with their contents. All multi-byte fields are little-endian.
 */
#include "tests/common/ZipBytes.h"

#include <QByteArray>
#include <fstream>

namespace testkit {
namespace {

// This is the bitwise CRC-32 that zip uses, with the reflected polynomial, a start value of all
// ones and a final inversion.
std::uint32_t Crc32(const std::string& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied only on odd values without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The low byte goes first: Put32 of 0x12345678 appends 78 56 34 12.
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

// Raw deflate data: zlib's stream without its two-byte header and four-byte check.
std::string RawDeflate(const std::string& data) {
    // Compression level 9. The result is a 4-byte length, a 2-byte zlib header, the deflate data
    // and a 4-byte checksum, so the data is the bytes from offset 6 up to the last 4.
    QByteArray z = qCompress(reinterpret_cast<const uchar*>(data.data()), static_cast<qsizetype>(data.size()), 9);
    // qCompress puts the length (4 bytes) before the zlib stream.
    return std::string(z.constData() + 6, static_cast<std::size_t>(z.size() - 10));
}

}  // namespace

std::string ZipBytes(const std::vector<ZipEntry>& entries) {
    std::string out;
    std::vector<std::string> centrals;
    for (const ZipEntry& e : entries) {
        const std::string packed = e.deflate ? RawDeflate(e.data) : e.data;
        // The CRC and the sizes use the caller's claimed values when they are set, so headers can
        // contradict the data actually written.
        const std::uint32_t crc = e.crc.value_or(Crc32(e.data));
        const std::uint64_t size = e.declaredSize.value_or(e.data.size());
        const std::uint64_t packedSize = e.declaredPackedSize.value_or(packed.size());
        // Either size reaching 0xFFFFFFFF switches to zip64: the header size fields hold
        // 0xFFFFFFFF and the real values go into the extra field.
        const bool zip64 = size >= 0xFFFFFFFFull || packedSize >= 0xFFFFFFFFull;
        unsigned flags = e.utf8Flag ? 0x800 : 0;
        // The Unix modes are a folder with 755, a symbolic link and a regular file with 644. They
        // go into the high half of the external attributes.
        unsigned mode = e.kind == ZipEntry::Kind::Folder ? 040755 : e.kind == ZipEntry::Kind::Link ? 0120777 : 0100644;

        auto extraWith = [&](const std::optional<std::string>& unicodePath) {
            std::string extra;
            if (zip64) {
                Put16(extra, 0x0001);
                Put16(extra, 16);
                Put64(extra, size);
                Put64(extra, packedSize);
            }
            if (unicodePath) {
                Put16(extra, 0x7075);
                // The length covers a 1-byte version, a 4-byte CRC and the path itself.
                Put16(extra, static_cast<unsigned>(5 + unicodePath->size()));
                extra += '\x01';
                // The CRC is taken over the stored name, not over the Unicode path.
                Put32(extra, e.unicodePathCrc.value_or(Crc32(e.name)));
                extra += *unicodePath;
            }
            return extra;
        };
        const std::string centralExtra = extraWith(e.unicodePath);
        // The local header uses its own Unicode path when one is given, and otherwise the same one
        // as the directory record.
        const std::string localExtra = extraWith(e.localUnicodePath ? e.localUnicodePath : e.unicodePath);
        // This is taken before the local header is appended, so the directory record points at
        // that header.
        const std::uint64_t offset = out.size();
        auto header = [&](std::string& h, bool central) {
            // The high byte 3 marks Unix as the host that made the entry, which makes readers
            // honour the mode bits. 45 is the format version.
            if (central) Put16(h, (3u << 8) | 45);   // made by Unix
            // Zip64 entries need version 4.5; all others claim 2.0.
            Put16(h, zip64 ? 45 : 20);
            Put16(h, flags);
            Put16(h, e.deflate ? 8 : 0);
            Put16(h, 0);        // time
            Put16(h, 0x21);     // date: 1980-01-01
            Put32(h, crc);
            Put32(h, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(packedSize));
            Put32(h, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
            Put16(h, static_cast<unsigned>(e.name.size()));
            const std::string& extra = central ? centralExtra : localExtra;
            Put16(h, static_cast<unsigned>(extra.size()));
            if (central) {
                Put16(h, 0);    // comment
                Put16(h, 0);    // disk
                Put16(h, 0);    // internal attributes
                // Folders also get 0x10, the MS-DOS directory attribute, for readers that ignore
                // Unix modes.
                Put32(h, (static_cast<std::uint32_t>(mode) << 16) | (e.kind == ZipEntry::Kind::Folder ? 0x10 : 0));
                Put32(h, static_cast<std::uint32_t>(offset));
            }
            h += e.name;
            h += extra;
        };
        Put32(out, 0x04034b50);
        header(out, false);
        out += packed;
        std::string c;
        Put32(c, 0x02014b50);
        header(c, true);
        centrals.push_back(c);
    }
    // The directory starts right after the data of the last entry.
    const std::uint64_t cdOffset = out.size();
    for (const std::string& c : centrals) out += c;
    const std::uint64_t cdSize = out.size() - cdOffset;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    // The entry count is written twice, for this disk and for the whole archive. The final zero is
    // the comment length.
    Put16(out, static_cast<unsigned>(entries.size()));
    Put16(out, static_cast<unsigned>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(cdSize));
    Put32(out, static_cast<std::uint32_t>(cdOffset));
    Put16(out, 0);
    return out;
}

std::string WriteZip(const std::string& hostPath, const std::vector<ZipEntry>& entries) {
    std::ofstream(hostPath, std::ios::binary | std::ios::trunc) << ZipBytes(entries);
    return hostPath;
}

namespace {

// Each byte is cast to unsigned char so that a byte such as 0xFF is read as 255 and not
// sign-extended from a negative char.
unsigned Get16(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t Get32(const std::string& b, std::size_t at) { return Get16(b, at) | (Get16(b, at + 2) << 16); }
void Set16(std::string& b, std::size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Set32(std::string& b, std::size_t at, std::uint32_t v) {
    Set16(b, at, v & 0xFFFF);
    Set16(b, at + 2, v >> 16);
}

// The end record and the directory's records of bytes ZipBytes wrote.
struct Layout {
    // end is the offset of the end record; directory is the offset of the first directory record.
    std::size_t end = 0, directory = 0;
    std::vector<std::pair<std::size_t, std::size_t>> records;   // where, how long
};

Layout Read(const std::string& zip) {
    Layout l;
    // The last end signature is used, so bytes that only look like one inside entry data earlier
    // in the file are not picked up.
    l.end = zip.rfind(std::string("PK\x05\x06", 4));
    l.directory = Get32(zip, l.end + 16);
    for (std::size_t at = l.directory, n = 0; n < Get16(zip, l.end + 10); ++n) {
        // Each directory record has 46 fixed bytes plus the name, extra and comment lengths found
        // at offsets 28, 30 and 32. A name "a.txt" with no extra and no comment gives 51.
        const std::size_t length = 46 + Get16(zip, at + 28) + Get16(zip, at + 30) + Get16(zip, at + 32);
        l.records.emplace_back(at, length);
        at += length;
    }
    return l;
}

// Puts the directory `records` in place of the old one and fixes the end record.
std::string WithRecords(const std::string& zip, const Layout& l, const std::string& records, std::size_t count) {
    // The directory keeps its start offset, so the end record's offset field stays right; only the
    // counts and the size change.
    std::string out = zip.substr(0, l.directory) + records + zip.substr(l.end);
    const std::size_t end = l.directory + records.size();
    Set16(out, end + 8, static_cast<unsigned>(count));
    Set16(out, end + 10, static_cast<unsigned>(count));
    Set32(out, end + 12, static_cast<std::uint32_t>(records.size()));
    return out;
}

}  // namespace

std::string ZipWithComment(std::string zip, const std::string& comment) {
    const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    // The comment length sits at offset 20 of the end record. Resizing to 22 bytes drops any
    // comment that was there before.
    Set16(zip, end + 20, static_cast<unsigned>(comment.size()));
    zip.resize(end + 22);
    return zip + comment;
}

std::string ZipWithoutRecord(std::string zip, std::size_t index) {
    const Layout l = Read(zip);
    std::string records;
    for (std::size_t i = 0; i < l.records.size(); ++i)
        if (i != index) records += zip.substr(l.records[i].first, l.records[i].second);
    return WithRecords(zip, l, records, l.records.size() - 1);
}

std::string ZipWithRecordTwice(std::string zip, std::size_t index) {
    const Layout l = Read(zip);
    std::string records;
    for (std::size_t i = 0; i < l.records.size(); ++i) {
        records += zip.substr(l.records[i].first, l.records[i].second);
        if (i == index) records += zip.substr(l.records[i].first, l.records[i].second);
    }
    return WithRecords(zip, l, records, l.records.size() + 1);
}

std::string ZipCountingMore(std::string zip, int delta) {
    const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    // The sum is taken as int so that a negative delta works. Below zero it wraps within 16 bits:
    // a count of 2 with delta -3 stores 0xFFFF.
    const unsigned count = static_cast<unsigned>(static_cast<int>(Get16(zip, end + 10)) + delta);
    Set16(zip, end + 8, count);
    Set16(zip, end + 10, count);
    return zip;
}

std::string ZipWithZip64Locator(std::string zip, std::uint64_t recordAt) {
    const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    std::string locator;
    Put32(locator, 0x07064b50);
    Put32(locator, 0);
    Put64(locator, recordAt);
    // The 20-byte locator holds a disk number of 0, the given offset and a total of 1 disk. It
    // goes between the directory and the end record, which moves neither of them.
    Put32(locator, 1);
    return zip.substr(0, end) + locator + zip.substr(end);
}

std::string EndRecord(std::uint16_t count, std::uint32_t size, std::uint32_t offset) {
    std::string out;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, count);
    Put16(out, count);
    Put32(out, size);
    Put32(out, offset);
    Put16(out, 0);
    return out;
}

std::string AppleDoubleBytes() {
    std::string b("\x00\x05\x16\x07\x00\x02\x00\x00", 8);
    b += "Mac OS X        ";
    b += std::string("\x00\x02\x00\x00\x00\x09\x00\x00\x00\x32\x00\x00\x00\x20", 14);
    // Zero bytes fill the result up to 82 bytes.
    b.resize(82, '\0');
    return b;
}

}  // namespace testkit
