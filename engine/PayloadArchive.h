// The payload archive: rebuilt from the scrambled copy in the bundle into a plain zip archive.
#pragma once
#include <string>

namespace PayloadArchive {

// Streams the scrambled file at `scrambledPath` into a new plain archive at `archivePath` in one
// pass, one piece of `ViewConst::kFilePiece` bytes at a time. Nothing is left at `archivePath` when it fails.
bool Rebuild(const std::string& scrambledPath, const std::string& archivePath);

}  // namespace PayloadArchive
