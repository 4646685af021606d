// Zip archives of a folder, as the installer's payload and resource archives hold them:
// deflated entries, file modes kept, symbolic links stored as links.
#pragma once
#include <string>

namespace ZipWriter {

// Writes the contents of `folder` to a new zip at `zipPath`. With a non-empty `root`, every
// entry is put under a top-level folder of that name. False with `error` set on failure (no
// partial archive is left).
bool ZipFolder(const std::string& folder, const std::string& root, const std::string& zipPath,
               std::string& error);

}  // namespace ZipWriter
