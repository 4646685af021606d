// The pieces of a payload split over several discs: "Data#1" in the bundle, then "Data#2",
// "Data#3", … and last "Data#End" beside the installer on the discs. Joined byte for byte they
// make the scrambled payload archive; they are unscrambled as they are joined.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace platform {
class BinaryStream;
}

namespace SplitPayload {

// "Data#<number>" in decimal, without leading zeros.
std::string PieceName(int number);
// The last piece's name.
std::string LastPieceName();

// Appends the file at `path` to `out`, unscrambled on the way, one piece of
// `ViewConst::kFilePiece` bytes at a time: joining the pieces gives the plain archive in one pass.
// The piece lands at out's position, which tells each byte's position in the whole archive.
// False when the piece cannot be read to its end or the archive cannot take it. `onBlock`, when
// given, hears the bytes of this piece done after each block; answering false stops the join (a
// cancel), which then fails.
bool AppendPiece(platform::BinaryStream& out, const std::string& path,
                 const std::function<bool(std::int64_t done)>& onBlock = {});

// True when `folder` (ending in "/") holds a numbered piece above `number`: the piece `number`
// is then missing from a run, not the end of it.
bool LaterPieceExists(const std::string& folder, int number);

// True when the joined (plain) archive at `path` holds a whole zip archive: its central directory
// ends right where its end record begins. A missing or short piece breaks that.
bool IsWholeArchive(const std::string& path);

}  // namespace SplitPayload
