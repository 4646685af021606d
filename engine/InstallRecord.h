// What the record beside a target says, field by field, and its one text form:
// (<birth> stands for "<birth time>:<generation>", see ItemIdentity)
//   varno-install-record 4
//   target <path>
//   boot <boot id>                                         (the boot it was written in; "-" unknown)
//   work <name> [<device> <inode> <birth>] <token>            (no identity: not yet made)
//   aside <name> <device> <inode> <birth>
//   placed [<device> <inode> <birth>] <token>              (no identity: not yet placed)
//   stash <name> [<device> <inode> <birth>] <token>           (no identity: not yet made)
//   folder <path>                                          (any number, in order)
//   holding <destination> <token> [<device> <inode> <birth>]   (any number, in order)
//   replaced <path> <set-aside path> <device> <inode> <birth>   (any number, in order)
//   made <path> <device> <inode> <birth>                   (any number, in order)
//   kept <path>                                            (any number, in order)
//   moving <path>                                          (any number: moved by the step after this write)
//   undo                                                   (judged: what it names is undone)
//   synced                                                 (only before "state complete")
//   state prepared|placed|complete
//   end
// "synced" is written once every file system that holds a new item of the run or an item its
// completion deletes has been synced without error: from there on the new installation is on the
// disk. A record of version 3 (no boot, never synced) is read as written in this boot.
// "undo" is written when a roll-back begins: the run's items that the user changed since were
// left out of the record (or, for items a patch laid, named in "kept" lines), and everything still
// named is undone by its identity, without judging again what the roll-back itself changes.
// Names and paths are encoded (every byte outside "!".."~", and "%", as %XX), so that no name
// can make a field or a line of its own. Every hidden name beside the target or beside a copy is
// shortened the same way when the plain form would pass the file system's limit on a name.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/ItemIdentity.h"

struct InstallRecord {
    using Identity = ItemIdentity::Identity;
    struct Folder {
        std::string name;
        Identity id;
        std::string token;   // the token file's name inside it, for folders the run made
    };
    // A folder of the run's beside a copy's destination, in which the copy is made before it
    // moves into place (InstallNames::Holding); its name carries the run's token, and the token
    // file is inside it.
    struct Holding {
        std::string destination, token;
        std::optional<Identity> id;   // once made
    };
    struct Replaced {
        std::string path, aside;
        Identity id;
    };
    struct MadeItem {
        std::string path;
        Identity id;
    };
    std::string target;
    std::optional<Folder> work, aside, placed, stash;
    std::vector<std::string> folders;   // made on the way to a copy, outermost first
    std::vector<Holding> holdings;
    std::vector<Replaced> replaced;
    std::vector<MadeItem> made;
    std::string state = "prepared";
    std::string boot;      // empty: not known
    bool synced = false;   // in "complete" only
    bool undo = false;     // judged, being undone
    std::vector<std::string> kept;   // items a patch laid that stay, changed since
    // What the step right after this write moves into place, and each folder it moves them into:
    // their change times come after the record's own, by the run's hand.
    std::vector<std::string> moving;

    // Written in an earlier boot than `now` (both known and different): the file cache the run
    // relied on may have been lost since.
    bool EarlierBoot(const std::string& now) const { return !boot.empty() && !now.empty() && boot != now; }

    std::string Text() const;
    // The record in `text` when it is whole, in the one format, and for `target`; nothing
    // otherwise.
    static std::optional<InstallRecord> Parse(const std::string& text, const std::string& target);
};

namespace InstallNames {

constexpr int kNumbered = 64;   // how many numbered names of one kind are tried

std::string Record(const std::string& target);   // the record's path beside the target
std::string DamagedRecord(const std::string& target, int n);
std::string Work(const std::string& name, int n);
std::string Aside(const std::string& name, int n);
std::string Stash(const std::string& name);
std::string StashAside(const std::string& name, int n);   // a stash of an earlier run, set aside
// Beside a file a copy replaces or makes (full paths).
std::string Replaced(const std::string& path, int n);
std::string Holding(const std::string& path, const std::string& token);
// The folder whose items a run's stash holds, with a "/" after it: the installed folder a patch
// is laid over, whose path is the patch run's target without its "Patch". Empty for any other
// target: nothing is stashed for it.
std::string StashRoot(const std::string& target);

}  // namespace InstallNames
