/*
 * Joins split pieces into the plain archive, unscrambling each block by its position in the whole.
 * It also finds numbered pieces above a given one, and checks that the joined file ends in a
 * consistent zip end record. The helpers read little-endian fields and test "PK" signatures on
 * byte strings read at absolute offsets.
 */
#include "engine/SplitPayload.h"

#include <cstdint>
#include <vector>

#include "platform/files/Streams.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"

namespace SplitPayload {
namespace {

// `n` bytes at `offset` of the joined archive.
std::string ReadAt(platform::BinaryStream& in, std::int64_t offset, std::size_t n) {
    in.SetPosition(offset);
    return in.Read(n);
}

std::uint64_t Little(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t v = 0;
    // Reads from the highest byte down, so the bytes 0x34 0x12 at width 2 give 0x1234.
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

bool Signature(const std::string& bytes, std::size_t at, char third, char fourth) {
    // The length check comes before any indexing, so a signature near the end of a short read
    // yields false.
    return at + 4 <= bytes.size() && bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == third &&
           bytes[at + 3] == fourth;
}

}  // namespace

std::string PieceName(int number) { return "Data#" + std::to_string(number); }

std::string LastPieceName() { return "Data#End"; }

bool AppendPiece(platform::BinaryStream& out, const std::string& path,
                 const std::function<bool(std::int64_t done)>& onBlock) {
    auto item = GlobalsLu::MyGetFolderItem(path);
    if (!item || !item->Exists() || item->IsFolder()) return false;
    auto in = platform::BinaryStream::Open(*item);
    if (!in) return false;
    const std::int64_t expected = in->Length();
    // Where the piece begins in the joined archive decides the parity of its first byte.
    std::int64_t at = out.Position();
    std::int64_t done = 0;
    std::vector<char> buffer(ViewConst::kFilePiece);
    while (true) {
        const std::size_t got = in->Read(buffer.data(), buffer.size());
        if (got == 0) break;
        // Each block is unscrambled with its offset in the whole archive, so the second piece
        // carries on from where the first one ended.
        ViewConst::ScrambleAt(buffer.data(), got, at, false);
        if (!out.Write(buffer.data(), got)) return false;
        done += static_cast<std::int64_t>(got);
        at += static_cast<std::int64_t>(got);
        // A false answer fails at once and leaves the bytes already written in out.
        if (onBlock && !onBlock(done)) return false;
    }
    // A disc pulled out half-way gives a short read, not an error.
    return !in->Failed() && done == expected;
}

bool LaterPieceExists(const std::string& folder, int number) {
    auto item = GlobalsLu::MyGetFolderItem(folder);
    if (!item || !item->IsFolder()) return false;
    const std::string prefix = "Data#";
    // Children are numbered from 1 to Count.
    for (int i = 1, n = item->Count(); i <= n; ++i) {
        auto child = item->TrueChildAt(i);
        if (!child) continue;
        const std::string name = child->Name();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        // Only digits without a leading zero count, and at most 9 of them, so stoi cannot
        // overflow. "Data#07" and "Data#End" are skipped.
        if (digits[0] == '0' || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (std::stoi(digits) > number) return true;
    }
    return false;
}

bool IsWholeArchive(const std::string& path) {
    auto item = GlobalsLu::MyGetFolderItem(path);
    if (!item || !item->Exists() || item->IsFolder()) return false;
    auto in = platform::BinaryStream::Open(*item);
    if (!in) return false;
    const std::int64_t length = in->Length();
    // The end record takes at least 22 bytes, and its comment can add up to 65,535 more.
    constexpr std::int64_t kEndRecord = 22, kLongestComment = 0xFFFF;
    if (length < kEndRecord) return false;

    // The end record: its signature, followed by exactly its comment up to the end of the file.
    const std::int64_t tailStart = length > kEndRecord + kLongestComment ? length - kEndRecord - kLongestComment : 0;
    // Reads at most the last 65,557 bytes; a 100-byte file is read whole from offset 0.
    const std::string tail = ReadAt(*in, tailStart, static_cast<std::size_t>(length - tailStart));
    if (static_cast<std::int64_t>(tail.size()) != length - tailStart) return false;
    std::int64_t endAt = -1;
    // Scans backward from the last possible start. The first signature whose comment length, at
    // offset 20, ends exactly at the file's end is taken; with no comment that is tail.size()-22.
    for (std::int64_t i = static_cast<std::int64_t>(tail.size()) - kEndRecord; i >= 0; --i) {
        const auto at = static_cast<std::size_t>(i);
        if (Signature(tail, at, 5, 6) && at + kEndRecord + Little(tail, at + 20, 2) == tail.size()) {
            endAt = i;
            break;
        }
    }
    if (endAt < 0) return false;
    const auto at = static_cast<std::size_t>(endAt);
    // The directory size sits at offset 12 and its offset at 16, 4 bytes each.
    std::uint64_t directorySize = Little(tail, at + 12, 4);
    std::uint64_t directoryOffset = Little(tail, at + 16, 4);
    // The directory must end at the end record's absolute position.
    std::uint64_t directoryEnd = static_cast<std::uint64_t>(tailStart + endAt);

    // An all-ones field means the real value is in the Zip64 end record.
    if (directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) {
        // Zip64: a locator right before the end record points at the larger end record.
        if (endAt < 20 || !Signature(tail, at - 20, 6, 7)) return false;
        // The locator's 8-byte field at offset 8 gives the position of the 56-byte Zip64 record,
        // which has to fit before the end record.
        const std::uint64_t recordAt = Little(tail, at - 20 + 8, 8);
        if (recordAt + 56 > directoryEnd) return false;
        const std::string record = ReadAt(*in, static_cast<std::int64_t>(recordAt), 56);
        if (record.size() != 56 || !Signature(record, 0, 6, 6)) return false;
        // In the Zip64 record the size sits at offset 40 and the offset at 48, and the directory
        // then ends where that record starts.
        directorySize = Little(record, 40, 8);
        directoryOffset = Little(record, 48, 8);
        directoryEnd = recordAt;
    }
    // With offset 1000 and size 200, the end must be at 1200; a missing piece shifts the end, and
    // the check fails.
    if (directoryOffset > directoryEnd || directoryEnd - directoryOffset != directorySize) return false;
    // An empty directory counts as a whole archive.
    if (directorySize == 0) return true;
    // The directory has to open with a central directory header signature.
    return Signature(ReadAt(*in, static_cast<std::int64_t>(directoryOffset), 4), 0, 1, 2);
}

}  // namespace SplitPayload
