#include "support/ViewConstNeighbour.h"

#include "platform/files/HiddenName.h"
#include "support/ViewConst.h"

using platform::FileItemRef;

namespace ViewConst {

FileItemRef Neighbour(const FileItemRef& item, const char* purpose) {
    FileItemRef parent = item->Parent();
    if (!parent) return nullptr;
    // A name near the file system's limit gets a shortened hidden name, never one too long.
    const std::size_t limit = platform::HiddenName::NameLimit(*parent);
    for (int n = 1; n < 10000; ++n) {
        FileItemRef c = parent->Child(platform::HiddenName::Beside(item->Name(), purpose, n, limit));
        if (c && !c->Exists()) return c;
    }
    return nullptr;
}

NeighbourGuard::~NeighbourGuard() {
    if (item_ && item_->Exists()) DeleteFolderOrApp(item_->Path());
}

bool ReplaceWith(const FileItemRef& fresh, const FileItemRef& dest) {
    // A file (or link) over a file or link: one rename, so there is never a moment without one,
    // and a link at dest is replaced as itself.
    const bool freshIsFolder = fresh->IsFolder() && !fresh->IsAlias();
    const bool destIsFolder = dest->IsFolder() && !dest->IsAlias();
    if (!freshIsFolder && !destIsFolder) return fresh->MoveOver(*dest);
    FileItemRef backup;
    if (dest->Exists()) {
        backup = Neighbour(dest, "old");
        if (!backup || !dest->MoveTo(*backup)) return false;
    }
    if (!fresh->MoveTo(*dest)) {
        if (backup) backup->MoveTo(*dest);
        return false;
    }
    // A replaced file is deleted in the background: its name goes now, its blocks later.
    if (backup) {
        if (backup->IsAlias() || !backup->IsFolder()) DeleteFile(backup->Path());
        else DeleteFolderOrApp(backup->Path());
    }
    return true;
}

}  // namespace ViewConst
