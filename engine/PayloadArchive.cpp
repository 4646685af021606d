#include "engine/PayloadArchive.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/PartialFile.h"
#include "platform/archive/CpuSpread.h"
#include "platform/files/Streams.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"

namespace PayloadArchive {

namespace {
// One worker reads and unscrambles the next piece while the other writes its own: the writes
// into one file take turns in the file system anyway, and a third worker would only wait.
constexpr std::int64_t kMostWorkers = 2;
// A worker that finds the other writing looks again for this long before it sleeps: the other's
// write is mostly over by then, and waking a sleeper takes longer than that.
constexpr std::chrono::microseconds kLookForTurn{200};
}  // namespace

bool Rebuild(const std::string& scrambledPath, const std::string& archivePath, const BlockDone& onBlock) {
    auto source = GlobalsLu::MyGetFolderItem(scrambledPath);
    auto target = GlobalsLu::MyGetFolderItem(archivePath);
    if (!source || !target || !source->Exists() || source->IsFolder()) return false;
    PartialFile written;
    auto out = platform::BinaryStream::CreateExclusive(*target, 0644);
    if (!out) return false;
    written.Hold(target);
    bool ok = RebuildInto(scrambledPath, *out, onBlock) && out->Close();
    out.reset();
    if (ok) written.Keep();
    return ok;
}

bool RebuildInto(const std::string& scrambledPath, platform::BinaryStream& out, const BlockDone& onBlock) {
    auto source = GlobalsLu::MyGetFolderItem(scrambledPath);
    if (!source || !source->Exists() || source->IsFolder()) return false;
    auto in = platform::BinaryStream::Open(*source);
    if (!in) return false;

    // The pieces are unscrambled each at its own position in the file, so several workers share
    // the pass, each with one buffer of its own, taking the next piece not yet taken. The caller's
    // thread is one of them and alone tells of the progress. The writes take turns under a lock
    // of our own: the file system lets one write into a file at a time, and a writer that waits
    // there spins on a CPU for as long as the other writes, where one waiting here looks only
    // briefly before it sleeps.
    const std::int64_t total = in->Length();
    const std::int64_t piece = static_cast<std::int64_t>(ViewConst::kFilePiece);
    std::atomic<std::int64_t> next{0}, done{0};
    std::atomic<bool> stop{false}, failed{false};
    std::mutex writing;
    platform::CpuSpread spread;
    auto work = [&](bool tells) {
        if (!tells) spread.Join();
        std::vector<char> buffer(ViewConst::kFilePiece);
        while (!stop) {
            const std::int64_t at = piece * next.fetch_add(1);
            if (at >= total) break;
            const auto n = static_cast<std::size_t>(std::min(piece, total - at));
            const std::size_t got = in->ReadAt(buffer.data(), n, at);
            ViewConst::ScrambleAt(buffer.data(), got, at, false);
            bool written = false;
            if (got == n) {
                const auto until = std::chrono::steady_clock::now() + kLookForTurn;
                while (!writing.try_lock()) {
                    if (std::chrono::steady_clock::now() < until) continue;
                    writing.lock();
                    break;
                }
                std::lock_guard<std::mutex> hold(writing, std::adopt_lock);
                written = out.WriteAt(buffer.data(), got, at);
            }
            if (!written) {
                failed = true, stop = true;
                break;
            }
            const std::int64_t sum = done += static_cast<std::int64_t>(got);
            if (tells && onBlock && !onBlock(sum, total)) failed = true, stop = true;
        }
    };
    const int helpers = std::min<std::int64_t>(kMostWorkers, total / (4 * piece)) > 1
                            ? static_cast<int>(std::min<std::int64_t>(kMostWorkers, total / (4 * piece))) - 1
                            : 0;
    std::vector<std::thread> pool;
    try {
        for (int i = 0; i < helpers; ++i) pool.emplace_back(work, false);
    } catch (const std::system_error&) {
        // Fewer helpers than asked for: the pieces are shared among those there are.
    }
    work(true);
    for (auto& t : pool) t.join();
    bool ok = !failed;
    if (ok && onBlock) ok = onBlock(total, total);
    return ok && !in->Failed() && !out.Failed();
}

}  // namespace PayloadArchive
