// A file the engine is writing: removed when the guard goes (whatever ended the writing) unless
// it was kept as a finished result.
#pragma once
#include <utility>

#include "platform/files/FileItem.h"

class PartialFile {
public:
    PartialFile() = default;
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // From now on `item` is ours to remove.
    void Hold(platform::FileItemRef item) { item_ = std::move(item); }
    // The file is finished: it stays.
    void Keep() { item_.reset(); }
    // Removes the file now (streams on it closed first).
    void Remove();

private:
    platform::FileItemRef item_;
};
