// File and folder operations: copy, move, delete, folders, access and zip expansion.
#include "support/ViewConst.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/app/BackgroundDelete.h"
#include "platform/files/FileTree.h"
#include "platform/mac/MacPaths.h"
#include "platform/mac/Shell.h"
#include "platform/files/Streams.h"
#include "support/GlobalsLu.h"
#include "support/SideBySide.h"
#include "support/ViewConstNeighbour.h"

using platform::FileItem;
using platform::FileItemRef;
using platform::Text;
namespace Enc = platform::Encodings;

namespace ViewConst {

namespace {
// A path spelled without "//", "/./" and "/x/../", without a trailing "/", in lower case: two
// spellings of one item give the same key.
std::string PathKey(const std::string& path) {
    if (path.empty() || path[0] != '/') return Enc::Lower(path);
    std::string key = platform::MacPaths::Normalise(path);
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    return Enc::Lower(key);
}

// Copies source to a neighbour of dest and lets the neighbour replace dest. `lenient` accepts a
// copy that reported an error but left an item of the source's length.
bool CopyReplacing(const FileItemRef& src, const FileItemRef& dest, bool lenient) {
    if (!src->Exists()) return false;
    FileItemRef part = Neighbour(dest, "copy");
    if (!part) return false;
    NeighbourGuard guard(part);
    src->CopyTo(*part);
    if (src->LastErrorCode() != 0) {
        if (!lenient || !part->Exists() || part->Length() != src->Length()) return false;
    }
    if (!CopyFolder(src->Path(), part->Path())) return false;
    if (!ReplaceWith(part, dest)) return false;
    guard.Release();
    return true;
}

bool IsRealFolder(const FileItemRef& item) { return item->Exists() && !item->IsAlias() && item->IsFolder(); }

// The folder's children as ChildAt gives them (an alias as the item it points to, nothing for a
// dangling one), from one listing: a folder of many items is read once, not once per item.
std::vector<FileItemRef> ResolvedChildren(const FileItemRef& folder) {
    std::vector<FileItemRef> children = folder->TrueChildren();
    for (FileItemRef& child : children)
        if (child && child->IsAlias()) child = child->Resolved();
    return children;
}

// Lays the folder src over the existing folder dest, item by item: each file replaces its
// namesake (in one step), sub-folders are merged the same way, and what only dest holds stays.
// A link in dest is replaced as itself, never followed; a file cannot take the place of a folder
// that holds items. Every item is tried; true when all arrived.
bool MergeFolder(const FileItemRef& src, const FileItemRef& dest) {
    const std::string srcKey = PathKey(src->Path()) + "/";
    // A destination inside the source would be copied into itself again and again.
    if (PathKey(dest->Path()).rfind(srcKey, 0) == 0) return false;
    const std::string prefix = MyAbsolutePath(dest);
    bool result = true;
    const std::vector<FileItemRef> children = ResolvedChildren(src);   // an alias as what it points to
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        const FileItemRef& child = *it;
        if (!child) continue;
        FileItemRef target = GlobalsLu::MyGetFolderItem(prefix + child->Name());
        if (!target) {
            result = false;
            continue;
        }
        if (child->IsFolder()) {
            // A link back to the folder itself or above it would copy forever.
            if (srcKey.rfind(PathKey(child->Path()) + "/", 0) == 0) {
                result = false;
                continue;
            }
            if (IsRealFolder(target)) {
                if (!MergeFolder(child, target)) result = false;
            } else if (!CopyReplacing(child, target, true)) {
                result = false;
            }
        } else if (IsRealFolder(target) && target->Count() > 0) {
            result = false;
        } else if (!CopyReplacing(child, target, true)) {
            result = false;
        }
    }
    return result;
}
}  // namespace

void DeleteFile(const std::string& path) {
    FileItemRef item = GlobalsLu::MyGetFolderItem(path);
    // The name goes now; a large file's blocks are given back without keeping the caller waiting.
    if (item && item->Exists() && !platform::BackgroundDelete::File(*item)) item->Delete();
}

bool RenameFile(const std::string& fromPath, const std::string& toPath) {
    // Equal ignoring case or spelling ("//", "/./", "..", a trailing "/"): the same item, and
    // deleting the destination would delete the source.
    if (PathKey(fromPath) == PathKey(toPath)) return false;
    FileItemRef from = GlobalsLu::MyGetFolderItem(fromPath);
    if (!from || !from->Exists()) return false;
    FileItemRef to = GlobalsLu::MyGetFolderItem(toPath);
    // A file over a file: one rename, never a moment without either.
    if (to && to->Exists() && !IsRealFolder(from) && !IsRealFolder(to)) return from->MoveOver(*to);
    DeleteFile(toPath);
    if (!to) return false;
    // The platform's move falls back to copy and delete across file systems.
    return from->MoveTo(*to);
}

void DeleteFolderOrApp(const std::string& path) {
    FileItemRef item = GlobalsLu::MyGetFolderItem(path);
    if (!item) return;
    // Folder by folder through descriptors, so any depth goes; a link is removed as itself, never
    // followed. Files are not opened up first: unlinking needs only the folder's write access, and
    // a file with another name outside the tree must keep its mode.
    platform::FileTree::Remove(*item);
}

bool CopyFile(const std::string& source, const std::string& destination) {
    FileItemRef src = GlobalsLu::MyGetFolderItem(source);
    FileItemRef dest = GlobalsLu::MyGetFolderItem(destination);
    if (!src || !dest) return false;
    // A folder holding items at the destination stays: a folder is laid over it, each file
    // replacing its older copy; a file cannot take its place.
    if (IsRealFolder(dest) && dest->Count() > 0) {
        if (!src->Exists() || !src->IsFolder()) return false;
        return MergeFolder(src, dest);
    }
    return CopyReplacing(src, dest, true);
}

bool CopyFileB(const std::string& source, const std::string& destination) {
    FileItemRef src = GlobalsLu::MyGetFolderItem(source);
    FileItemRef dest = GlobalsLu::MyGetFolderItem(destination);
    if (!src || !dest) return false;
    return CopyReplacing(src, dest, false);
}

bool CopyFolder(const std::string& source, const std::string& destination) {
    FileItemRef src = GlobalsLu::MyGetFolderItem(source);
    FileItemRef dest = GlobalsLu::MyGetFolderItem(destination);
    if (!src || !dest) return false;
    const std::string srcKey = PathKey(source) + "/";
    // A destination inside the source would be copied into itself again and again.
    if (PathKey(destination).rfind(srcKey, 0) == 0) return false;
    dest->CreateAsFolder();   // usually there already
    const std::string prefix = MyAbsolutePath(dest);
    const std::vector<FileItemRef> children = src->TrueChildren();
    // A destination that is no folder (a file stands there) has no place for the children:
    // "/x/file" + name would scatter them beside it under made-up names.
    if (!children.empty() && (prefix.empty() || prefix.back() != '/')) return false;
    // The files are copied first, a few at a time when there are many: the files of one folder
    // are independent of one another, and a copy waits in turns on the folder and on the disk.
    // The sub-folders follow, one after another.
    std::mutex m;
    bool result = true;
    std::vector<std::pair<std::size_t, FileItemRef>> folders;   // by their place in the walk
    const bool filesWent = SideBySide::ForEach(children.size(), [&](std::size_t, std::size_t i) {
        FileItemRef child = children[children.size() - 1 - i];
        if (child && child->IsAlias()) child = child->Resolved();   // an alias as what it points to
        if (!child) return true;
        if (child->IsFolder()) {
            std::lock_guard<std::mutex> lock(m);
            folders.emplace_back(i, child);
            return true;
        }
        FileItemRef t = GlobalsLu::MyGetFolderItem(prefix + child->Name());
        // Each child by its own copy's outcome.
        return t && child->CopyTo(*t);
    });
    if (!filesWent) result = false;
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, child] : folders) {
        // A link back to the folder itself or above it would copy forever.
        if (srcKey.rfind(PathKey(child->Path()) + "/", 0) == 0) {
            result = false;
            continue;
        }
        if (!CopyFolder(MyAbsolutePath(child), prefix + child->Name())) result = false;
    }
    return result;
}

void ForceDirectories(const std::string& path, bool showErrors) {
    DebugConsole("FD0");
    std::string p = path;
    DropTrailingPathSeparator(p);
    DebugConsole("FD1");
    if (p.empty() || DirectoryExists(p)) return;
    DebugConsole("FD2");
    bool goOn = true;
    DebugConsole("FD3");
    GlobalsLu::gConflictType = 0;
    for (std::int64_t level = 2;; ++level) {
        DebugConsole("FD4");
        std::string levelPath = DirectoryPathExtract(p, level);
        DebugConsole("FD4.1");
        if (levelPath.empty()) break;
        DebugConsole("FD4.2");
        FileItemRef item = GlobalsLu::MyGetFolderItem(levelPath);
        DebugConsole("FD4.3");
        if (item && item->Exists()) {
            DebugConsole("FD5");
            if (!item->IsFolder()) {
                goOn = false;
                if (showErrors) {
                    GlobalsLu::gConflictType = 999;
                    GlobalsLu::gErrorString = GlobalsLu::MyGetString(36) + levelPath;
                    GlobalsLu::PoseConflictDialog();
                }
            }
        } else {
            DebugConsole("FD6");
            if (item) item->CreateAsFolder();
            if (!item || !item->Exists()) {
                goOn = false;
                if (showErrors) {
                    GlobalsLu::gConflictType = 999;
                    GlobalsLu::gErrorString = GlobalsLu::MyGetString(34) + levelPath;
                    GlobalsLu::PoseConflictDialog();
                }
            }
        }
        if (!goOn) break;
    }
    DebugConsole("FD7");
}

void DataFileRead(const std::string& path, Text& text) {
    text = Text::Raw({});
    FileItemRef item = GlobalsLu::MyGetFolderItem(path);
    if (!item || !item->Exists()) return;
    auto stream = platform::BinaryStream::Open(*item);
    if (!stream) return;
    text.bytes = stream->Read(static_cast<std::size_t>(std::max<std::int64_t>(0, stream->Length())));
    stream->Close();
}

void AllUsersFullAccessOnMac(const FileItemRef& item) {
    if (!item) return;
    // Read, write and execute added for everyone ("ugo+rwx"), on the item itself: a link's target
    // is never touched, nor a file with another name (a hard link), and the set-id and sticky bits
    // stay as they were.
    try {
        platform::FileTree::OpenToEveryone(*item);
    } catch (...) {
    }
}

void AllUsersFullAccess(const std::string& path) {
    FileItemRef item = GlobalsLu::MyGetFolderItem(path);
    if (item) AllUsersFullAccessOnMac(item);
}

void SetInvisible(const std::string& path) {
    FileItemRef item = FileItem::FromPath(path);
    if (item && item->Exists()) item->SetVisible(false);
}

bool ZipFileToFolder(const std::string& archive, const std::string& folder, bool replace) {
    std::string reason;
    return ZipFileToFolder(archive, folder, replace, reason);
}

bool ZipFileToFolder(const std::string& archive, const std::string& folder, bool replace, std::string& reason) {
    reason.clear();
    if (replace && DirectoryExists(folder)) DeleteFolderOrApp(folder);
    FileItemRef dest = GlobalsLu::MyGetFolderItem(folder);
    FileItemRef zip = GlobalsLu::MyGetFolderItem(archive);
    if (!dest || !zip) return false;
    // An argument list, no shell line: names reach the archive tool exactly as they are.
    platform::ShellResult r =
        platform::Shell::RunArgs({"ditto", "-xk", zip->HostPath(), dest->HostPath()});
    if (r.exitStatus == 0) return true;
    // The tool's last line says why.
    std::string& out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    const std::size_t cut = out.find_last_of("\r\n");
    reason = cut == std::string::npos ? out : out.substr(cut + 1);
    return false;
}

}  // namespace ViewConst
