// The keyless byte scramble of setup and payload files.
#include "support/ViewConst.h"

#include <vector>

#include "platform/MappedFile.h"
#include "platform/Streams.h"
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
constexpr std::size_t kPiece = 256u << 10;   // even, so every piece starts on an even position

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

bool EncryptDecryptFileEnd(const std::string& path, bool scramble) {
    FileItemRef item = GlobalsLu::MyGetFolderItem(path);
    if (!item || !item->Exists() || item->IsFolder()) return false;
    auto in = platform::MappedFile::OpenForOnePass(*item);
    if (!in) return false;
    // The new content goes into a neighbour that replaces the file only once it is complete.
    FileItemRef part = Neighbour(item, "scramble");
    if (!part) return false;
    auto out = platform::BinaryStream::CreateExclusive(*part, in->Mode() & 0777);
    if (!out) return false;
    NeighbourGuard guard(part);
    // The creation mask may have narrowed the mode: the result keeps the file's own.
    if (!part->SetPermissions(in->Mode() & 0777)) return false;
    const std::int64_t expected = in->Length();
    // Small pieces: the buffer stays in the processor's cache, and the system fills the new
    // file's pages from memory it has just freed (large writes ask it for large fresh blocks,
    // which can cost several times the copy on virtual machines).
    std::vector<char> buffer(kPiece);
    std::int64_t done = 0, sinceForget = 0;
    while (true) {
        std::size_t got = in->Read(buffer.data(), buffer.size());
        if (got == 0) break;
        Shift(reinterpret_cast<unsigned char*>(buffer.data()), got, (done & 1) == 0, scramble);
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
    if (!ReplaceWith(part, item)) return false;
    guard.Release();
    return true;
}

}  // namespace ViewConst
