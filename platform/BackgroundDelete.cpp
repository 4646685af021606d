#include "platform/BackgroundDelete.h"

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/PosixFile.h"

namespace platform::BackgroundDelete {
namespace {

using posixfile::Fd;

// Holds the last descriptor of each removed file; closing it is what frees the blocks.
class Worker {
public:
    ~Worker() { Finish(); }

    void Hand(Fd fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(fd));
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        wake_.notify_one();
    }

    void Finish() {
        std::thread ending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!thread_.joinable()) return;
            stopping_ = true;
            wake_.notify_one();
            ending = std::move(thread_);
        }
        ending.join();
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;   // stopping, nothing left
            Fd fd = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            fd.Reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Fd> queue_;
    std::thread thread_;
    bool stopping_ = false;
};

Worker& TheWorker() {
    static Worker worker;
    return worker;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool File(const FileItem& item) {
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
    // A link, a small file, or a file that cannot be opened for reading: removed here, at once.
    constexpr off_t kWorthHandingOver = 8 << 20;
    Fd held;
    struct stat opened {};
    if (S_ISREG(before.st_mode) && before.st_size >= kWorthHandingOver && before.st_nlink == 1) {
        held = Fd(::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (held.Valid() && (::fstat(held.Get(), &opened) != 0 || !SameFile(opened, before))) held.Reset();
    }
    if (::unlink(host.c_str()) != 0) {
        item.RecordError(errno);
        return false;
    }
    item.RecordError(0);
    // The blocks go when `held` closes.
    if (held.Valid()) TheWorker().Hand(std::move(held));
    return true;
}

void Finish() { TheWorker().Finish(); }

}  // namespace platform::BackgroundDelete
