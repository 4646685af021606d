// The payload's archive rebuilt ahead of the Install press, while the first window is up, into a
// file without a name in the folder the installation goes to unless another is picked: at the
// press it only has to be named. A file without a name leaves nothing behind, however the run
// ends; and only a small payload is rebuilt ahead, so that a run that ends without installing
// has cost nothing worth the name.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/archive/CpuSpread.h"

namespace platform {
class BinaryStream;
}

class PreparedArchive {
public:
    static constexpr std::int64_t kMostBytes = std::int64_t{64} << 20;

    // Begins the rebuild of the scrambled payload at `scrambledPath` on a thread of its own, into
    // the folder `folder`; nullptr when the payload is larger than kMostBytes or the folder cannot
    // hold a file without a name.
    static std::unique_ptr<PreparedArchive> Start(const std::string& scrambledPath, const std::string& folder);
    // Stops the rebuild and lets go of the file, unless it was named.
    ~PreparedArchive();
    PreparedArchive(const PreparedArchive&) = delete;
    PreparedArchive& operator=(const PreparedArchive&) = delete;

    // The folder the archive is rebuilt in.
    const std::string& Folder() const { return folder_; }
    // Bytes of the archive written so far: the room they take there is taken already.
    std::int64_t Written() const { return written_; }
    // Waits, with events running, for the rebuild to end, then names the archive `archivePath`, a
    // new name in Folder() or in a folder inside it. False when the rebuild failed or the name
    // cannot be given; nothing is then at `archivePath`, and the caller rebuilds it there itself.
    bool TakeAs(const std::string& archivePath);

private:
    PreparedArchive(std::string folder, std::unique_ptr<platform::BinaryStream> out);

    std::string folder_;
    std::unique_ptr<platform::BinaryStream> out_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> written_{0};
    bool rebuilt_ = false;   // written by the thread, read once it has been joined
    // Made on the thread that starts the rebuild (the window's), whose CPU the rebuild leaves to it.
    platform::CpuSpread spread_;
    std::thread thread_;
};
