// Zip archives written byte by byte for tests, so that a test can hold exactly the archive it
// means: names with or without the UTF-8 flag, the Unicode path extra field, links, and damage
// (a wrong CRC, data longer or shorter than the headers say, a size off by gigabytes).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

struct ZipEntry {
    enum class Kind { File, Folder, Link };
    std::string name;           // as stored in the headers (bytes)
    std::string data;           // a file's content, a link's target
    Kind kind = Kind::File;
    bool deflate = false;       // stored otherwise
    bool utf8Flag = false;      // general purpose bit 11
    std::optional<std::string> unicodePath;   // Info-ZIP Unicode path extra field (0x7075)
    // The local header's own Unicode path field, when it is to differ from the directory's.
    std::optional<std::string> localUnicodePath;
    // The checksum the Unicode path fields give for the stored name, when not its own (a field a
    // tool left behind when it renamed the entry).
    std::optional<std::uint32_t> unicodePathCrc;
    // Damage: what the headers claim instead of the truth.
    std::optional<std::uint32_t> crc;
    std::optional<std::uint64_t> declaredSize;   // uncompressed; zip64 fields at 4 GiB and above
    std::optional<std::uint64_t> declaredPackedSize;

    static ZipEntry File(std::string name, std::string data) {
        ZipEntry e;
        e.name = std::move(name);
        e.data = std::move(data);
        return e;
    }
    static ZipEntry Folder(std::string name) {
        ZipEntry e;
        e.name = std::move(name);
        if (e.name.empty() || e.name.back() != '/') e.name += "/";
        e.kind = Kind::Folder;
        return e;
    }
    static ZipEntry Link(std::string name, std::string target) {
        ZipEntry e;
        e.name = std::move(name);
        e.data = std::move(target);
        e.kind = Kind::Link;
        return e;
    }
};

// The bytes of a zip holding the entries, in order, with a central directory.
std::string ZipBytes(const std::vector<ZipEntry>& entries);
// Writes them to a host path; returns the path.
std::string WriteZip(const std::string& hostPath, const std::vector<ZipEntry>& entries);

// Archives whose end records and central directory do not tell the truth, made from the bytes
// ZipBytes writes (one end record, no comment, unless a function below added one).
// `comment` becomes the archive comment.
std::string ZipWithComment(std::string zip, const std::string& comment);
// The directory leaves out the record of entry `index`: its local header and data stay.
std::string ZipWithoutRecord(std::string zip, std::size_t index);
// The directory lists entry `index` twice.
std::string ZipWithRecordTwice(std::string zip, std::size_t index);
// The end record counts `delta` entries more (or fewer) than the directory holds.
std::string ZipCountingMore(std::string zip, int delta);
// A zip64 end-of-directory locator pointing at `recordAt` stands before the end record.
std::string ZipWithZip64Locator(std::string zip, std::uint64_t recordAt);
// An end record of its own: `count` entries, a directory of `size` bytes at `offset`.
std::string EndRecord(std::uint16_t count, std::uint32_t size, std::uint32_t offset);

// The first bytes of an AppleDouble file, as the Mac's tools store beside a file ("._name").
std::string AppleDoubleBytes();

}  // namespace testkit
