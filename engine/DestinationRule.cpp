#include "engine/DestinationRule.h"

#include "platform/files/FileItem.h"
#include "platform/files/FileTree.h"
#include "platform/mac/Text.h"

namespace DestinationRule {
namespace {

bool IsFolder(const std::string& path) {
    std::string p = path;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    auto item = platform::FileItem::FromPath(p);
    return item && item->Exists() && item->IsFolder();
}

// A field may hold further folder levels, but never climb out of the installed folder.
bool StaysInside(const std::string& field) {
    if (!field.empty() && field.front() == '/') return false;
    std::string::size_type start = 0;
    for (;;) {
        auto slash = field.find('/', start);
        std::string part = field.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::string LastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Placement Apply(const std::string& installedFolder, const std::string& field, const std::string& suffix) {
    Placement p;
    if (platform::Encodings::EqualsNoCase(field, LastComponent(installedFolder))) {
        p.valid = true;
        p.expansionFolder = installedFolder + suffix;
        p.mergeTarget = installedFolder;
        return p;
    }
    // Nor through a link that the payload or an earlier archive put in the installed folder: the
    // expansion and the merge would write wherever it points.
    if (!StaysInside(field) || !platform::FileTree::StaysBeneath(installedFolder, field)) return p;
    p.valid = true;
    std::string inside = installedFolder + "/" + field;
    if (IsFolder(inside)) {
        if (field.empty()) {
            // The installed folder itself: expand into "<suffix>" inside it.
            p.expansionFolder = installedFolder + "/" + suffix;
            p.mergeTarget = installedFolder;
        } else {
            while (inside.size() > 1 && inside.back() == '/') inside.pop_back();
            p.expansionFolder = inside + suffix;
            p.mergeTarget = inside;
        }
    } else {
        p.expansionFolder = inside;
    }
    return p;
}

}  // namespace DestinationRule
