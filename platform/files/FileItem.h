// A reference to a file or folder by its mac path, existing or not. Items are held through
// FileItemRef (shared_ptr); "no item" is nullptr. Every operation records its outcome in
// LastErrorCode() (0 for none, else an errno value) and never throws for file-system failures.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class FileItem;
using FileItemRef = std::shared_ptr<FileItem>;

class FileItem {
public:
    // Resolves an absolute mac path in shell-path mode (the path is taken as it stands).
    // Gives nullptr for an empty path; relative paths are resolved against "/".
    static FileItemRef FromPath(const std::string& macPath);
    static FileItemRef FromHostPath(const std::string& hostPath);

    // Special folders and fresh temporary files.
    static FileItemRef SystemFolder();
    static FileItemRef TemporaryFolder();
    static FileItemRef HomeFolder();
    static FileItemRef DesktopFolder();
    static FileItemRef Volume(int index);          // 0: the boot volume ("/")
    static FileItemRef NewTemporaryFile();         // not yet existing, unique, in TemporaryFolder
    // Removes what NewTemporaryFile's names (and names made from them by appending) left in the
    // temporary folder for a process that has ended: a killed run's download, its notes page.
    // Items of a process that still runs, and everything else there, stay.
    static void RemoveEndedTemporaryFiles();

    explicit FileItem(std::string macPath);

    // Queries.
    bool Exists() const;              // links count as existing even when dangling
    bool IsFolder() const;            // false when missing; follows links
    bool IsAlias() const;             // a symbolic link
    bool IsWriteable() const;
    bool Visible() const;             // see SetVisible
    std::int64_t Length() const;      // bytes; 0 for folders and missing items
    std::string Name() const;         // last path component; volume name for "/"
    std::string Path() const;         // mac path, no trailing "/" (except "/")
    std::string HostPath() const;     // where it lives on this machine
    // The path as one /bin/sh word: single-quoted host path, safe for any name.
    std::string ShellPath() const;
    FileItemRef Parent() const;       // nullptr for "/"
    FileItemRef Child(const std::string& name) const;
    // Children in a stable order (names sorted bytewise), index from 1. The resolving kind gives
    // an alias as the item it points to (nullptr for a dangling one); TrueChild gives it as itself.
    int Count() const;
    FileItemRef ChildAt(int index) const;
    FileItemRef TrueChildAt(int index) const;
    // Every child as TrueChildAt gives it, from one listing of the folder: a walk over a folder
    // of many items reads it once, not once per item.
    std::vector<FileItemRef> TrueChildren() const;
    // Target of an alias (nullptr when not an alias or dangling).
    FileItemRef Resolved() const;

    // Changes. Each returns true on success and sets LastErrorCode().
    bool CreateAsFolder();             // one level; exists already -> error EEXIST
    bool Delete();                     // a file, a link itself, or an empty folder
    bool CopyTo(const FileItem& dest); // file: copies bytes and mode; folder: creates dest folder
                                       // only (the caller fills it); existing dest -> EEXIST
    bool MoveTo(const FileItem& dest); // rename; across file systems: copy then delete
    // Puts this file or link in the place of the file or link at dest in one step (rename(2)):
    // there is no moment without a dest, and a link at dest is replaced, never followed. A folder
    // at dest, or a folder to move onto an existing item, is refused (EISDIR, ENOTDIR). Nothing at
    // dest: as MoveTo. Across file systems the copy lands beside dest first.
    bool MoveOver(const FileItem& dest);
    // The Finder's invisible flag, kept in the extended attribute "user.mac.invisible" where the
    // file system supports it; names beginning with "." are always invisible.
    bool SetVisible(bool visible);
    bool SetPermissions(unsigned mode);// chmod(2) on the item itself, never through a link
    unsigned Permissions() const;      // the item's own mode bits (07777); 0 when it cannot be read

    int LastErrorCode() const { return lastError_; }
    // Lets the platform's other services (streams) record their outcome on the item.
    void RecordError(int code) const { lastError_ = code; }

private:
    std::string macPath_;
    mutable int lastError_ = 0;
};

}  // namespace platform
