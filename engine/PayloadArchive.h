// The payload archive: rebuilt from the scrambled copy in the bundle into a plain zip archive.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace platform {
class BinaryStream;
}

namespace PayloadArchive {

// Streams the scrambled file at `scrambledPath` into a new plain archive at `archivePath` in one
// pass, one piece of `ViewConst::kFilePiece` bytes at a time, a large file's pieces shared by two
// workers, one writing while the other reads. Nothing is left at `archivePath`
// when it fails. `onBlock`, when given, hears after each piece the bytes done of the whole;
// answering false stops the rebuild (a cancel), which then fails.
using BlockDone = std::function<bool(std::int64_t done, std::int64_t total)>;
bool Rebuild(const std::string& scrambledPath, const std::string& archivePath, const BlockDone& onBlock = {});
// The same into `out`, a new empty file that the caller made and lets go of when this fails.
bool RebuildInto(const std::string& scrambledPath, platform::BinaryStream& out, const BlockDone& onBlock = {});

}  // namespace PayloadArchive
