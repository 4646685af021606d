// Binary file streams over file items. RAII: a stream closes when it goes out of scope.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include "platform/files/FileItem.h"

namespace platform {

class BinaryStream {
public:
    // nullptr when the file cannot be opened; item->LastErrorCode() tells why.
    static std::unique_ptr<BinaryStream> Open(const FileItem& item, bool writeable = false);
    // Creates or truncates the file.
    static std::unique_ptr<BinaryStream> Create(const FileItem& item);
    // Creates the file only when nothing is at its path (O_EXCL); nullptr otherwise.
    static std::unique_ptr<BinaryStream> CreateExclusive(const FileItem& item, unsigned mode = 0600);
    // A new file without a name in the folder `folder`: nobody else can open it, and it goes with
    // the stream (or with the process, however that ends) unless LinkAs names it. nullptr when the
    // folder's file system cannot make one.
    static std::unique_ptr<BinaryStream> CreateUnnamed(const FileItem& folder, unsigned mode = 0600);
    ~BinaryStream();
    BinaryStream(const BinaryStream&) = delete;
    BinaryStream& operator=(const BinaryStream&) = delete;

    std::int64_t Length() const;
    std::int64_t Position() const;
    void SetPosition(std::int64_t pos);
    bool EndOfFile() const;
    // Reads up to n bytes (fewer at the end of the file).
    std::string Read(std::size_t n);
    std::size_t Read(char* buffer, std::size_t n);
    bool Write(std::string_view bytes);
    bool Write(const char* data, std::size_t n);
    // At a given place in the file, leaving the stream's position alone; several threads may
    // read and write different places of one stream at once.
    std::size_t ReadAt(char* buffer, std::size_t n, std::int64_t position);
    bool WriteAt(const char* data, std::size_t n, std::int64_t position);
    // Hands written bytes to the system. The stream keeps none of its own (every Write goes
    // straight to the file), so this only reports whether the writes so far succeeded; it does
    // not wait for the disk, which with other writes pending can take a good part of a second.
    bool Flush();
    // Writes the file's bytes through to the disk (fsync); false when that fails.
    bool Sync();
    bool Close();       // false when a write or the close failed
    // Names a file made by CreateUnnamed `item` (in a folder on the same volume), never over
    // anything there; false otherwise, and the file stays without a name.
    bool LinkAs(const FileItem& item);
    bool Failed() const { return failed_; }

private:
    BinaryStream() = default;
    int fd_ = -1;
    std::atomic<bool> failed_{false};
};

// Whole-file helpers used by tests and tools.
bool ReadWholeFile(const FileItem& item, std::string& out);
bool WriteWholeFile(const FileItem& item, std::string_view bytes);

}  // namespace platform
