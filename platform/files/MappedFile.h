// A file read once, from start to end, by a task that is about to replace it. The pages already
// read can be let go of as the reading goes, so that a large file never sits in memory twice
// (once as itself and once as its replacement).
//
// Reading goes through pread(2) into the caller's buffer rather than through a mapping: on the
// machines measured, mapping windows of the file (populated, read sequentially, unmapped as the
// reading went) cost several times more than the copy it saves, and a mapped file that another
// process shortens meanwhile raises SIGBUS where pread(2) just returns fewer bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/files/FileItem.h"

namespace platform {

class MappedFile {
public:
    // nullptr when the item cannot be opened for reading or is a folder; item.LastErrorCode()
    // tells why.
    static std::unique_ptr<MappedFile> OpenForOnePass(const FileItem& item);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::int64_t Length() const { return length_; }   // when it was opened
    unsigned Mode() const { return mode_; }            // its permission bits (07777)
    std::int64_t Position() const { return position_; }
    // Reads up to n bytes at the position and moves past them; fewer only at the end of the
    // file or on an error (then Failed()).
    std::size_t Read(char* buffer, std::size_t n);
    bool Failed() const { return failed_; }
    // Lets the system drop its cached copy of the bytes read so far. The file stays as it is;
    // reading it again would come from the disk.
    void ForgetReadBytes();

private:
    MappedFile() = default;
    int fd_ = -1;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
    std::int64_t forgotten_ = 0;
    unsigned mode_ = 0;
    bool failed_ = false;
};

}  // namespace platform
