// Deleting large files without waiting for it. Removing a file of a few GiB gives its blocks back
// to the file system extent by extent (and, on this kind of machine, discards them on the
// device): it can take as long as copying the file. Here the name goes at once, so the path is
// free again and a failure is known to the caller; the blocks are given back by a small process
// of its own that holds the last descriptor of the file and closes it. Nothing in this program
// waits for that, neither the caller nor the program's end.
#pragma once

#include "platform/FileItem.h"

namespace platform::BackgroundDelete {

// Removes the file or link `item` from its folder now; a large file's blocks are freed in the
// background. False when it cannot be removed (the item's LastErrorCode() tells why; a folder
// gives EISDIR).
bool File(const FileItem& item);

// Waits until the blocks of every file handed over so far have been freed (for tests, and for a
// caller that must know the space is back).
void Finish();

}  // namespace platform::BackgroundDelete
