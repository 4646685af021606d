// Half-written neighbours: a file or folder is written beside its destination under a hidden
// name and put in its place only once complete, so a failure loses nothing.
#pragma once

#include <utility>

#include "platform/files/FileItem.h"

namespace ViewConst {

// An unused path beside `item` for a half-written copy.
platform::FileItemRef Neighbour(const platform::FileItemRef& item, const char* purpose);

// Removes a half-written neighbour when the work did not complete.
class NeighbourGuard {
public:
    explicit NeighbourGuard(platform::FileItemRef item) : item_(std::move(item)) {}
    ~NeighbourGuard();
    void Release() { item_.reset(); }
    NeighbourGuard(const NeighbourGuard&) = delete;
    NeighbourGuard& operator=(const NeighbourGuard&) = delete;
private:
    platform::FileItemRef item_;
};

// Puts `fresh` in the place of `dest`: a file over a file in one rename; otherwise what stood
// there is set aside, removed only once the fresh item has arrived, and comes back when it
// cannot.
bool ReplaceWith(const platform::FileItemRef& fresh, const platform::FileItemRef& dest);

}  // namespace ViewConst
