// Where a choice's or option's archive is expanded, and which existing folder its items are then
// moved into. The destination field names a folder relative to the installed folder; a field equal
// to the installed folder's own name (any letter case) means the installed folder itself.
#pragma once
#include <string>

namespace DestinationRule {

struct Placement {
    bool valid = false;             // false: the field would lead out of the installed folder, by
                                    // ".." or through a link
    std::string expansionFolder;    // where the archive is expanded
    std::string mergeTarget;        // existing folder receiving the items; empty for none
};

// installedFolder: full path without a trailing "/"; suffix: "_Choice" or "_Option".
Placement Apply(const std::string& installedFolder, const std::string& field, const std::string& suffix);

}  // namespace DestinationRule
