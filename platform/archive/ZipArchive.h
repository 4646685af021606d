// Zip expansion on libarchive, shared by the ditto stand-in and the stand-in zip handler.
// One function decides what is safe: every name is judged by FileTree::CheckName as the bytes the
// system will read (a NUL byte, in the name, the Unicode path field or a link's text, an absolute
// name, a ".." part, a part or a name longer than the system takes are refused), and so are paths
// that would pass through a symbolic link, any entry kind other than file, folder and symbolic
// link, and a link whose text could lead out of the folder (FileTree's rule for links). Where
// libarchive reads an entry, it must name it as the directory does. An archive that would install
// nothing (no entries, only folders, the folder itself or Finder metadata) fails.
// Damaged data fails the expansion: a wrong CRC, data longer or shorter than the headers
// declare, headers that disagree. Names are installed as the archive means them (UTF-8, or code
// page 437 for old unflagged names); Finder metadata (`__MACOSX/`, AppleDouble `._name`) is not
// written. Expansion streams entry data; nothing is held whole in memory.
//
// The archive is judged whole by its central directory (ZipDirectory, the reader the room check
// uses too): every entry it lists is expanded or checked, its local header must be where the
// directory says and name the same entry, and the entries must follow one another from the
// first byte to the directory, so that nothing it leaves out can be read. Every record is read
// and every name and link checked before anything is written; then the folders are made, in the
// archive's order; then several workers check and write the files, a batch of neighbouring
// entries at a time, each batch through a reader that is shown only that batch's records (so
// that memory does not grow with the number of entries); the symbolic links come last. Reads and
// writes go in blocks of at most 256 KiB.
#pragma once
#include <string>

namespace platform::ZipArchive {

struct Result {
    bool ok = false;        // true only when every entry was written
    std::string error;      // first problem met, one line, for messages
    long long entries = 0;
};

// Expands the archive into `hostFolder`, creating it (and its parents) when missing. Existing
// items are replaced by the archive's. Host paths. `workers`: how many files are written at once;
// 0 lets the machine decide (its cores, at most 8).
Result ExpandInto(const std::string& hostArchive, const std::string& hostFolder, int workers = 0);

// As the Mac's archive handler does: expands beside the archive. A single top-level folder lands
// as it is; otherwise the items go into a new folder named after the archive without ".zip",
// with the modes the user's umask gives a new folder.
Result ExpandBeside(const std::string& hostArchive);

}  // namespace platform::ZipArchive
