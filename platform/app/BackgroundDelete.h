// Deleting large files without waiting for it. Removing a file of a few GiB gives its blocks back
// to the file system extent by extent (and, on this kind of machine, discards them on the
// device): it can take as long as copying the file. Here the name goes at once, so the path is
// free again and a failure is known to the caller; the blocks are given back by a small process
// of its own that holds the last descriptor of the file and closes it. Nothing in this program
// waits for that, neither the caller nor the program's end.
#pragma once

#include <memory>
#include <string>

#include "platform/files/FileItem.h"
#include "platform/files/FileTree.h"

namespace platform {
class RecordFile;
}

namespace platform::BackgroundDelete {

// Removes the file or link `item` from its folder now; a large file's blocks are freed in the
// background. False when it cannot be removed (the item's LastErrorCode() tells why; a folder
// gives EISDIR).
bool File(const FileItem& item);

// Waits until every tree removal of this process has ended and the blocks of every file handed
// over so far have been freed (for tests, and for a caller that must know the space is back).
void Finish();

// Whole trees. The folder at the mac path is removed with everything in it on a worker thread,
// only while it is the item `expected` (never through a link). `record`, the record that names
// it, is held meanwhile and removed with the tree. The caller waits, with events running (a quit
// ends the wait at once), for a first pass over at most `firstItems` items (a file counts one more
// for every 64 KiB it holds) and at most half a second: a removal that ended
// in it gives its outcome, and the record stays with the caller; one that goes on takes the
// record with it (the caller's pointer is then empty) and ends unseen.
struct TreeOutcome {
    bool finished = false;
    bool removed = false;   // nothing is left at the path
};
TreeOutcome Tree(const std::string& macPath, const FileTree::Identity& expected,
                 std::unique_ptr<RecordFile>& record, long firstItems);

// At the program's end: tree removals still under way stop and are handed to a process of their
// own (this program started again with the removal's arguments), which holds their records
// until the trees are gone and removes them then. Nothing waits for it.
void LeaveTrees();

// The hand-over's other side: true when the program was started to finish a removal, which has
// then been done; `code` is the exit code.
bool RunHandedOverRemoval(int argc, char** argv, int& code);

}  // namespace platform::BackgroundDelete
