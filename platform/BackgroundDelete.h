// Deleting large files without waiting for it. Removing a file of a few GiB gives its blocks back
// to the file system extent by extent (and, on this kind of machine, discards them on the device):
// it can take as long as copying the file. Here the name goes at once, so the path is free again
// and a failure is known to the caller; the blocks are given back on a worker thread, which the
// program waits for only when it ends, after its last window has gone.
#pragma once

#include "platform/FileItem.h"

namespace platform::BackgroundDelete {

// Removes the file or link `item` from its folder now; a file's blocks are freed on the worker.
// False when it cannot be removed (the item's LastErrorCode() tells why; a folder gives EISDIR).
bool File(const FileItem& item);

// Waits until the blocks of every file handed over have been freed. The program calls it at its
// end; it may be called at any time, and later calls to File start the worker again.
void Finish();

}  // namespace platform::BackgroundDelete
