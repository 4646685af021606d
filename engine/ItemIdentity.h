// How the record names an item of the run: by what it is (device, inode and birth time, which a
// name cannot fake and a recycled inode number does not bring along), and, for the folders the
// run made, by a token file written inside them before they move.
#pragma once
#include <optional>
#include <string>

#include "platform/files/FileTree.h"

namespace ItemIdentity {

using Identity = platform::FileTree::Identity;

// "<device> <inode> <birth>:<generation>": three fields of a record line.
std::string Text(const Identity& id);
// The identity from those three fields; nothing when they are not whole numbers or name no item.
std::optional<Identity> From(const std::string& device, const std::string& inode, const std::string& birth);

// A token of this run: the name of a file it writes inside each folder it makes.
std::string NewToken();
bool IsToken(const std::string& text);

}  // namespace ItemIdentity
