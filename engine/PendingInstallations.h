// The installations of this user that may still need settling, wherever their targets lie: a
// small list in the user's Library ("Library/Application Support/Varno Installer/Pending
// Installations", one encoded target path a line). Every run notes its target before it touches
// anything, and every run of any setup settles each noted target whose record it can take, so
// that an installation into a picked folder is recovered without that folder being picked again.
#pragma once
#include <string>
#include <vector>

namespace PendingInstallations {

// Adds `target` to the list (once). With `throughToDisk`, the list is on the disk when the call
// returns, whether the target was listed before or not; without it, it may be in the system's
// cache only, which a kill does not lose.
void Note(const std::string& target, bool throughToDisk = true);

// Drops `target` from the list once it has no record left.
void Forget(const std::string& target);

// Settles every listed target that has a record no running installer holds, and drops the
// targets that have no record left.
void SettleAll();

// The listed targets, as read now.
std::vector<std::string> Listed();

}  // namespace PendingInstallations
