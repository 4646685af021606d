// Deleting large files without waiting for it. Removing a file of a few GiB gives its blocks back
// to the file system extent by extent (and, on this kind of machine, discards them on the
// device): it can take as long as copying the file. Here the name goes at once, so the path is
// free again and a failure is known to the caller; the blocks are given back by a small process
// of its own that holds the last descriptor of the file and closes it. Nothing in this program
// waits for that, neither the caller nor the program's end. What of the file never reached the
// disk (its pages still waiting to be written, with no blocks yet) that process lets go of at
// once: it is not written out after the deletion.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// Removals that free space only, after an installation stands: `work` removes what the record
// names (it is called again until it says it is done; `stop`, once set, asks it to end early and
// is looked at per item; `budget`, when given, bounds a first pass as a count of items, a file
// counting one more for every 64 KiB it holds, and a budget left above zero means the pass was
// whole). It runs on a worker thread while `record`, the record that names the items, is held.
// The caller waits, with events running (a quit ends the wait at once), for a first pass over at
// most `firstItems` items and at most half a second: work that ended in it gives its outcome, and
// the record stays with the caller; work that goes on takes the record with it (the caller's
// pointer is then empty) and ends unseen. With `firstItems` 0 the caller does not wait at all.
struct TreeOutcome {
    bool finished = false;
    bool removed = false;   // the work said it is done
};
using RemovalWork = std::function<bool(const std::atomic<bool>* stop, long* budget)>;
TreeOutcome Run(RemovalWork work, std::unique_ptr<RecordFile>& record, long firstItems);

// True while a removal of this program holds the record at the mac path.
bool HoldsRecord(const std::string& recordMacPath);

// Waits until every removal still under way has ended (for tests, which look at the disk after).
void WaitForRemovals();

// At the program's end: removals still under way stop and are handed to a process of their own
// (this program started again with the record's path), which holds their records until the work
// is done and removes them then. Nothing waits for it.
void LeaveTrees();

// The hand-over's other side: true when the program was started to finish a removal; `record` is
// then the record it was handed, still locked, when its path names the very file it was handed
// (nullptr otherwise), and `code` the exit code when there is nothing to do.
bool HandedOverRecord(int argc, char** argv, std::unique_ptr<RecordFile>& record, int& code);

}  // namespace platform::BackgroundDelete
