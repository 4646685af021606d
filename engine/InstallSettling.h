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

// Undoes a run that did not complete: removes what it made and puts back what it set aside.
// `untouchedSince`, for a record left by an earlier run, is the time of its last write: a placed
// folder in which anything was modified later (the user may have worked in the new installation
// since) stays, and the earlier installation is put beside it under a visible name instead.
void RollBack(const InstallRecord& r, const platform::HeldFolder& beside,
              std::optional<std::int64_t> untouchedSince = std::nullopt);

// The run completed: its own helpers (work folder, copy holders, the placed folder's token) go.
void RemoveOwn(const InstallRecord& r, const platform::HeldFolder& beside);

// The run completed: what the new installation replaced goes (the patch's set-aside items, the
// files the copies replaced, the earlier installation), each only once the new installation is
// on the disk. True when nothing of it is left. `stop` and `budget` as for a tree's removal.
bool RemoveReplaced(const InstallRecord& r, const platform::HeldFolder& beside, const std::atomic<bool>* stop = nullptr,
                    long* budget = nullptr);

// The run completed: the earlier installation, when among its first `items` items it holds one
// that its removal would fail on, is given a visible name at once (nothing is deleted); that
// name, or empty when it was not moved.
std::string KeepIfUndeletable(const InstallRecord& r, const platform::HeldFolder& beside, long items);

// A visible name beside the target for an earlier installation that cannot go back or go away:
// the user is told where it is and can remove it. `from` is its name in `beside`; its mac path.
std::string KeepVisible(const InstallRecord& r, const platform::HeldFolder& beside, const std::string& from,
                        const platform::FileTree::Identity& id);

}  // namespace InstallSettling
