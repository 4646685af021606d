#include "platform/BackgroundDelete.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <mutex>
#include <vector>

#include "platform/PosixFile.h"

namespace platform::BackgroundDelete {
namespace {

using posixfile::Fd;

// Files below this size are removed by the caller: their blocks go in a moment.
constexpr off_t kWorthHandingOver = 8 << 20;

std::mutex gMutex;
std::vector<pid_t> gKeepers;   // processes still freeing, reaped as they end

void ReapEnded() {
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<pid_t> running;
    for (pid_t pid : gKeepers) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) running.push_back(pid);
    }
    gKeepers.swap(running);
}

// Closes every descriptor but `keep1` and `keep2`. Between fork and exit only calls that are
// safe in the child of a threaded process are made.
void CloseAllBut(int keep1, int keep2) {
    const int low = keep1 < keep2 ? keep1 : keep2, high = keep1 < keep2 ? keep2 : keep1;
    if (low > 0) ::close_range(0, static_cast<unsigned>(low - 1), 0);
    if (high > low + 1) ::close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
    ::close_range(static_cast<unsigned>(high + 1), ~0u, 0);
}

// Hands the last descriptor of a removed file to a process of its own, which closes it once this
// one has let go of its copy: the blocks are freed there. False when no process can be started
// (the caller then closes the descriptor itself).
bool HandOver(Fd& file) {
    Fd readEnd, writeEnd;
    if (!posixfile::MakePipe(readEnd, writeEnd)) return false;
    // _Fork: no fork handlers run, and the child only closes descriptors, reads and exits.
    const pid_t pid = ::_Fork();
    if (pid < 0) return false;
    if (pid == 0) {
        CloseAllBut(file.Get(), readEnd.Get());
        // Waits until the program has closed its copy (the pipe's other end goes with it).
        char byte;
        while (::read(readEnd.Get(), &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(file.Get());
        ::_exit(0);
    }
    file.Reset();
    writeEnd.Reset();
    std::lock_guard<std::mutex> lock(gMutex);
    gKeepers.push_back(pid);
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool File(const FileItem& item) {
    ReapEnded();
    const std::string host = item.HostPath();
    struct stat before {};
    if (::lstat(host.c_str(), &before) != 0) {
        item.RecordError(errno);
        return false;
    }
    if (S_ISDIR(before.st_mode)) {
        item.RecordError(EISDIR);
        return false;
    }
    // A link, a small file, a file with other names or one that cannot be opened for reading
    // is removed here, at once.
    Fd held;
    if (S_ISREG(before.st_mode) && before.st_size >= kWorthHandingOver && before.st_nlink == 1) {
        struct stat opened {};
        held = Fd(::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (held.Valid() && (::fstat(held.Get(), &opened) != 0 || !SameFile(opened, before))) held.Reset();
    }
    if (::unlink(host.c_str()) != 0) {
        item.RecordError(errno);
        return false;
    }
    item.RecordError(0);
    if (held.Valid() && !HandOver(held)) held.Reset();
    return true;
}

void Finish() {
    std::vector<pid_t> keepers;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        keepers.swap(gKeepers);
    }
    for (pid_t pid : keepers) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace platform::BackgroundDelete
