#include "engine/PayloadArchive.h"

#include <cstdint>
#include <vector>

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

    // One buffer for the whole pass, read into and written from piece by piece; each piece is
    // unscrambled at its own position in the file.
    std::vector<char> buffer(ViewConst::kFilePiece);
    const std::int64_t total = in->Length();
    std::int64_t done = 0;
    bool ok = true;
    while (ok) {
        const std::size_t got = in->Read(buffer.data(), buffer.size());
        if (got == 0) break;
        ViewConst::ScrambleAt(buffer.data(), got, done, false);
        ok = out->Write(buffer.data(), got);
        done += static_cast<std::int64_t>(got);
        if (ok && onBlock && !onBlock(done, total)) ok = false;
    }
    ok = ok && !in->Failed() && out->Close();
    out.reset();
    if (ok) written.Keep();
    return ok;
}

}  // namespace PayloadArchive
