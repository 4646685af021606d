// A zip archive's central directory, read in pieces: the one reader that both the room check
// and the expansion trust, so that what is measured is what is written.
//
// An archive is sound for it only when there is no doubt which directory it has: the last end
// record in the file ends it (its comment reaches the last byte, or the zero bytes a writer
// filled its last block with; so it holds no other end record), the directory ends exactly where the end record (or the zip64 end record, whose
// locator lies inside the file) begins, it holds exactly the entries the end record counts and
// nothing else, on one disk. Anything else is damage.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/FileTree.h"

namespace platform::ZipDirectory {

struct Entry {
    enum class Kind { File, Folder, Link, Other };
    std::string rawName;    // as stored
    std::string name;       // as the archive means it, in UTF-8
    // The name in its Info-ZIP Unicode path field, "" without one; a field counts only when its
    // checksum is that of the stored name (otherwise a tool changed the name and not the field).
    std::string unicodePath;
    Kind kind = Kind::File;
    std::uint32_t mode = 0;            // permission bits the archive gives, 0 when none
    std::uint16_t flags = 0, method = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0, packedSize = 0;
    std::uint64_t localOffset = 0;     // of its local header
    std::uint64_t recordOffset = 0;    // of its own record in the file
    std::uint32_t recordSize = 0;
};

// A name as the archive means it, in UTF-8: names flagged as UTF-8 as they are; otherwise the
// Info-ZIP Unicode path field when there is one; otherwise a name that is UTF-8 (the Mac's own
// tools write them so) as it is, and any other in the legacy code page 437.
std::string Utf8Name(const std::string& raw);

// Where an entry's item lands inside the folder it is expanded into: the parts of its name that
// name something, joined by "/" ("" for the folder itself). Every name the entry has must pass
// FileTree::CheckName: the one it is installed under, and also the stored name and the Unicode
// path field, whichever it was not read from (none may hold a NUL byte). The fault otherwise.
FileTree::NameFault EntryPath(const Entry& e, std::string& path);
// Finder metadata (`__MACOSX/...`), which the Mac's own tools fold into the items: none of it is
// written.
bool IsFinderMetadata(const std::string& path);
bool IsUtf8(const std::string& s);

class Reader {
public:
    // Turns the bytes read at `position` of the file back into the archive's own, in place: for an
    // archive stored transformed byte by byte (each byte's change depending only on its position).
    using Transform = void (*)(unsigned char* bytes, std::size_t n, std::uint64_t position);
    // Set before Open: every byte read goes through `transform` first.
    void SetTransform(Transform transform) { transform_ = transform; }

    // Borrows `fd` for its whole life. False (and `error`) when the archive has no sound end
    // record or its directory does not lie where the end record says.
    bool Open(int fd, std::string& error);
    // Reads only `count` records that lie at `offset`, `size` bytes, in a directory already opened
    // by another reader.
    void OpenRange(int fd, std::uint64_t offset, std::uint64_t size, std::uint64_t count);

    std::uint64_t Count() const { return count_; }
    std::uint64_t DirectoryOffset() const { return offset_; }
    std::uint64_t DirectorySize() const { return size_; }

    // The next entry, in the directory's order: 1, 0 at the end (after checking that every byte
    // of the directory belonged to a counted entry), -1 on damage (`error`).
    int Next(Entry& e, std::string& error);

private:
    bool Fill(std::size_t need);
    bool Read(std::uint64_t offset, std::size_t n, unsigned char* out) const;

    int fd_ = -1;
    Transform transform_ = nullptr;
    std::uint64_t count_ = 0, offset_ = 0, size_ = 0;
    std::uint64_t read_ = 0;       // entries given so far
    std::uint64_t at_ = 0;         // file offset of buffer_[pos_]
    std::vector<unsigned char> buffer_;
    std::size_t pos_ = 0, end_ = 0;
};

// The end-of-directory records written after a directory of `count` entries, `size` bytes at
// `offset`: a zip64 end record and its locator first when a field needs it.
std::string EndRecords(std::uint64_t count, std::uint64_t offset, std::uint64_t size);

}  // namespace platform::ZipDirectory
