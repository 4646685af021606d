// Zip archives of a folder, as the installer's payload and resource archives hold them, made by
// libarchive's zip writer: deflated entries, file modes kept, symbolic links stored as links,
// zip64 where sizes need it, and the UTF-8 flag on every name that is not plain ASCII. The
// archive is streamed into a ScrambledOutput: files are read and written piece by piece, so
// memory stays the same whatever the folder holds.
#pragma once
#include <string>

class ScrambledOutput;

namespace ZipWriter {

// Writes the contents of `folder` as a zip into `out`. With a non-empty `root`, every entry is
// put under a top-level folder of that name. False with `error` set on failure.
bool ZipFolder(const std::string& folder, const std::string& root, ScrambledOutput& out, std::string& error);

// Same, into a new file at `zipPath` (removed again on failure).
bool ZipFolderToFile(const std::string& folder, const std::string& root, const std::string& zipPath,
                     bool scramble, std::string& error);

}  // namespace ZipWriter
