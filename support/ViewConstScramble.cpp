// The keyless byte scramble of setup and payload files.
#include "support/ViewConst.h"

#include <vector>

#include "platform/files/MappedFile.h"
#include "platform/files/Streams.h"
#include "support/GlobalsLu.h"
#include "support/ViewConstNeighbour.h"

using platform::FileItemRef;

namespace ViewConst {

namespace {
// The scramble's two shifts, by the parity of a byte's position. The setup builder uses the
// same functions, so the values live here only.
constexpr std::uint8_t kEvenShift = 0x3D;
constexpr std::uint8_t kOddShift = 0xA7;
constexpr std::size_t kChunk = 4u << 20;     // old content let go of per chunk

// Adds (or subtracts) the shifts over a run whose first byte is at an even position when
// `evenStart`. Blocks of 32 bytes against a 32-byte pattern of the two shifts, a fixed inner
// loop that the compiler turns into a few vector additions; the tail byte by byte.
void Shift(unsigned char* p, std::size_t n, bool evenStart, bool add) {
    std::uint8_t a = add ? kEvenShift : static_cast<std::uint8_t>(-kEvenShift);
    std::uint8_t b = add ? kOddShift : static_cast<std::uint8_t>(-kOddShift);
    if (!evenStart) std::swap(a, b);
    constexpr std::size_t kBlock = 32;
    unsigned char pattern[kBlock];
    for (std::size_t t = 0; t < kBlock; ++t) pattern[t] = (t & 1) ? b : a;
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        for (std::size_t t = 0; t < kBlock; ++t) p[i + t] = static_cast<unsigned char>(p[i + t] + pattern[t]);
    }
    for (; i < n; ++i) p[i] = static_cast<unsigned char>(p[i] + pattern[i & 1]);
}
}  // namespace

std::string Encrypt(const std::string& bytes) {
    std::string out = bytes;
    Shift(reinterpret_cast<unsigned char*>(out.data()), out.size(), true, true);
    return out;
}

void DecryptStr(std::string& bytes) {
    Shift(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), true, false);
}

void ScrambleAt(char* bytes, std::size_t n, std::int64_t position, bool scramble) {
    Shift(reinterpret_cast<unsigned char*>(bytes), n, (position & 1) == 0, scramble);
}

namespace {

// Rewrites the file's own bytes piece by piece: no second copy of the file is written, and none
// is deleted afterwards.
bool RewriteInPlace(const FileItemRef& item, bool scramble) {
    auto file = platform::BinaryStream::Open(*item, true);
    if (!file) return false;
    std::vector<char> buffer(kFilePiece);
    std::int64_t done = 0;
    while (true) {
        const std::size_t got = file->Read(buffer.data(), buffer.size());
        if (got == 0) break;
        ScrambleAt(buffer.data(), got, done, scramble);
        file->SetPosition(done);
        if (!file->Write(buffer.data(), got)) return false;
        done += static_cast<std::int64_t>(got);
    }
    return !file->Failed() && file->Close();
}

// Writes the new content into a neighbour that replaces the file only once it is complete.
bool RewriteBeside(const FileItemRef& item, bool scramble) {
    auto in = platform::MappedFile::OpenForOnePass(*item);
    if (!in) return false;
    FileItemRef part = Neighbour(item, "scramble");
    if (!part) return false;
    auto out = platform::BinaryStream::CreateExclusive(*part, in->Mode() & 0777);
    if (!out) return false;
    NeighbourGuard guard(part);
    // The creation mask may have narrowed the mode: the result keeps the file's own.
    if (!part->SetPermissions(in->Mode() & 0777)) return false;
    const std::int64_t expected = in->Length();
    std::vector<char> buffer(kFilePiece);
    std::int64_t done = 0, sinceForget = 0;
    while (true) {
        std::size_t got = in->Read(buffer.data(), buffer.size());
        if (got == 0) break;
        ScrambleAt(buffer.data(), got, done, scramble);
        if (!out->Write(buffer.data(), got)) return false;
        done += static_cast<std::int64_t>(got);
        // The old content is not read again (it is replaced, or left as it was on failure):
        // its cached pages are let go chunk by chunk, so memory holds about one copy.
        sinceForget += static_cast<std::int64_t>(got);
        if (sinceForget >= static_cast<std::int64_t>(kChunk)) in->ForgetReadBytes(), sinceForget = 0;
    }
    if (in->Failed() || done != expected) return false;
    in.reset();
    if (!out->Close()) return false;
    out.reset();
    // The replaced content is deleted in the background (ReplaceWith).
    if (!ReplaceWith(part, item)) return false;
    guard.Release();
    return true;
}

}  // namespace

bool EncryptDecryptFileEnd(const std::string& path, bool scramble, Rewrite how) {
    FileItemRef item = GlobalsLu::MyGetFolderItem(path);
    if (!item || !item->Exists() || item->IsFolder()) return false;
    return how == Rewrite::InPlace ? RewriteInPlace(item, scramble) : RewriteBeside(item, scramble);
}

}  // namespace ViewConst
