#include "engine/PayloadArchive.h"

#include "engine/PartialFile.h"
#include "platform/Streams.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"

namespace PayloadArchive {

bool Rebuild(const std::string& scrambledPath, const std::string& archivePath, const BlockDone& onBlock) {
    auto source = GlobalsLu::MyGetFolderItem(scrambledPath);
    auto target = GlobalsLu::MyGetFolderItem(archivePath);
    if (!source || !target || !source->Exists() || source->IsFolder()) return false;
    auto in = platform::BinaryStream::Open(*source);
    if (!in) return false;
    PartialFile written;
    auto out = platform::BinaryStream::CreateExclusive(*target, 0644);
    if (!out) return false;
    written.Hold(target);

    // The scramble depends only on whether a byte's position is even or odd, so chunks of an even
    // length unscramble exactly as the whole file would.
    constexpr std::size_t kChunk = 4u << 20;
    std::string buffer;
    const std::int64_t total = in->Length();
    std::int64_t done = 0;
    bool ok = true;
    while (ok) {
        buffer = in->Read(kChunk);
        if (buffer.empty()) break;
        ViewConst::DecryptStr(buffer);
        ok = out->Write(buffer);
        done += static_cast<std::int64_t>(buffer.size());
        if (ok && onBlock && !onBlock(done, total)) ok = false;
        if (buffer.size() < kChunk) break;
    }
    ok = ok && !in->Failed() && out->Close();
    out.reset();
    if (ok) written.Keep();
    return ok;
}

}  // namespace PayloadArchive
