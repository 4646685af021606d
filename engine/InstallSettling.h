// Finishing or undoing a run by its record, touching only the items whose identity matches it:
// anything else under our names is left where it is, with a line on stderr. The items beside the
// target (the target itself, the work folder, the earlier installation set aside, the stash) are
// named relative to `beside`, the folder holding the target, held open by the caller.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/InstallRecord.h"
#include "platform/files/HeldFolder.h"
#include "platform/files/RecordFile.h"

namespace InstallSettling {

using Reach = platform::RecordFile::Reach;

// Before a record an earlier run left is undone: which of the items the run made the user has
// changed since. `sinceNs` is the record's change time as found (the clock of every item's change
// time; the run's last write of it). An item counts as changed when anything at any depth in it
// changed after that: before each step that moves an item the run made into place the record is
// written, so all it holds is older than the write. Only what the run itself changes after its
// last write is given a moment (kOwnStepsNs): the judged item itself (moved into place, its token
// removed), what the record names as moving in the step after the write and the folders it moves
// into, the run's other items inside it, and a patch's own expanded folder, emptied item by item.
// A patch's laid items are judged against its list's last write: those noted in an earlier step
// had moved by then; those of the list's last step are given the moment, but a laid file found
// at another size than the list gives counts as changed (unless the machine restarted since: its
// unsynced bytes may be lost). The run's roll-back
// writes the record as judged before it begins (see "undo").
// The record of what is left to undo, marked judged: a placed folder that changed stays with
// every copy of the run (the whole new installation is the user's now), and the earlier
// installation and what the copies replaced come back beside it under visible names; otherwise
// each copy, folder made on the way and item a patch laid that changed stays, and what it
// replaced comes back beside it. Each kept item is said in the log.
constexpr std::int64_t kOwnStepsNs = 2'000'000'000;
InstallRecord Judge(const InstallRecord& r, const platform::HeldFolder& beside, std::int64_t sinceNs);

// Undoes a run that did not complete, or whose completion is undone (a record judged by Judge):
// removes what it made and puts back what it set aside. What it replaced whose place is taken
// comes back beside it under a visible name ("Name (previous).ext").
void RollBack(const InstallRecord& r, const platform::HeldFolder& beside);

// The run completed: its own helpers (work folder, copy holders, the placed folder's token) go.
void RemoveOwn(const InstallRecord& r, const platform::HeldFolder& beside);

// The run completed: what the new installation replaced goes (the patch's set-aside items, the
// files the copies replaced, the earlier installation), each only once the new installation is
// on the disk: every file system that holds a new item of the run or an item to be deleted is
// synced first (once each), and once every sync returned without error `record`, when given, is
// written again with the mark "synced", through to the disk. A sync or that write that fails
// stops it: nothing is deleted, and the items are named in the log. A record already marked is
// not synced again. True when nothing of it is left. `stop` and `budget` as for a tree's removal.
bool RemoveReplaced(const InstallRecord& r, const platform::HeldFolder& beside, const std::atomic<bool>* stop = nullptr,
                    long* budget = nullptr, platform::RecordFile* record = nullptr);

// The run completed: the earlier installation, when among its first `items` items it holds one
// that its removal would fail on, is given a visible name at once (nothing is deleted); that
// name, or empty when it was not moved.
std::string KeepIfUndeletable(const InstallRecord& r, const platform::HeldFolder& beside, long items);

// A visible name beside the target for an earlier installation that cannot go back or go away:
// the user is told where it is and can remove it. `from` is its name in `beside`; its mac path.
std::string KeepVisible(const InstallRecord& r, const platform::HeldFolder& beside, const std::string& from,
                        const platform::FileTree::Identity& id);

}  // namespace InstallSettling
