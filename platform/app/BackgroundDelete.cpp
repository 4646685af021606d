#include "platform/app/BackgroundDelete.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <system_error>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app/BackgroundWork.h"
#include "platform/mac/MacPaths.h"
#include "platform/posix/PosixFile.h"
#include "platform/files/CrashPoint.h"
#include "platform/files/RecordFile.h"

extern char** environ;

namespace platform::BackgroundDelete {
namespace {

using posixfile::Fd;

// Files below this size are removed by the caller: their blocks go in a few milliseconds (about
// 4 ms for 64 MiB here), less than starting the process that would hold them.
constexpr off_t kWorthHandingOver = 64 << 20;

std::mutex gMutex;
// A process that frees a removed file's blocks, and the write end of its pipe: it frees them once
// that end goes, which is when this program ends (or Finish lets go of it).
struct Keeper {
    pid_t pid;
    Fd signal;
};
std::vector<Keeper> gKeepers;   // reaped as they end

// Freeing a large file's blocks while the disk is busy writing holds up the file system's
// journal, and every file operation of ours waits with it. A keeper therefore frees them when
// this program has ended, or after this long.
constexpr int kMostHeldMs = 5000;

void ReapEnded() {
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<Keeper> running;
    for (Keeper& k : gKeepers) {
        int status = 0;
        const pid_t r = ::waitpid(k.pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) running.push_back(std::move(k));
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

// How much of a removed file has blocks on the disk: the end of its last extent that is not
// still waiting for its blocks (delayed allocation); the file's size when that cannot be told.
// Only system calls: it runs in the keeper, between fork and exit.
off_t WrittenEnd(int fd, off_t size) {
    constexpr __u32 kExtents = 64;
    alignas(struct fiemap) unsigned char buffer[sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent)];
    auto* map = reinterpret_cast<struct fiemap*>(buffer);
    off_t end = 0;
    __u64 from = 0;
    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        map->fm_start = from;
        map->fm_length = FIEMAP_MAX_OFFSET;
        map->fm_extent_count = kExtents;
        // No FIEMAP_FLAG_SYNC: asked without writing anything out.
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return size;
        const __u32 n = map->fm_mapped_extents;
        if (n == 0) return end;
        for (__u32 i = 0; i < n; ++i) {
            const struct fiemap_extent& e = map->fm_extents[i];
            if (!(e.fe_flags & FIEMAP_EXTENT_DELALLOC)) end = static_cast<off_t>(e.fe_logical + e.fe_length);
            if (e.fe_flags & FIEMAP_EXTENT_LAST) return end < size ? end : size;
        }
        from = map->fm_extents[n - 1].fe_logical + map->fm_extents[n - 1].fe_length;
    }
}

// Hands the last descriptor of a removed file to a process of its own, which closes it once this
// program has ended (at most kMostHeldMs from now): the blocks are freed there. What of the file
// has no blocks yet (written just now, its pages still waiting for the disk) is let go at once
// there: those pages would otherwise be written out for nothing, taking the disk from what was
// just installed, and dropping them frees no blocks. False when no process can be started (the
// caller then closes the descriptor itself).
bool HandOver(Fd& file) {
    Fd readEnd, writeEnd;
    if (!posixfile::MakePipe(readEnd, writeEnd)) return false;
    // _Fork: no fork handlers run, and the child only closes descriptors, polls and exits.
    const pid_t pid = ::_Fork();
    if (pid < 0) return false;
    if (pid == 0) {
        CloseAllBut(file.Get(), readEnd.Get());
        // Letting go of many pages takes a while of a CPU: never the program's while it runs.
        ::setpriority(PRIO_PROCESS, 0, 19);
        struct stat st {};
        if (::fstat(file.Get(), &st) == 0) {
            const off_t written = WrittenEnd(file.Get(), st.st_size);
            if (written < st.st_size) ::ftruncate(file.Get(), written);
            // Nothing of it on the disk: nothing is left to free.
            if (written == 0) ::_exit(0);
        }
        // The pipe's other end goes when the program ends; the wait is bounded all the same.
        struct pollfd ended {readEnd.Get(), POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMostHeldMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&ended, 1, static_cast<int>(left.count())) != -1 || errno != EINTR) break;
        }
        ::close(file.Get());
        ::_exit(0);
    }
    file.Reset();
    std::lock_guard<std::mutex> lock(gMutex);
    gKeepers.push_back({pid, std::move(writeEnd)});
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
        // For writing where it may be, so that the keeper can let go of pages never written out.
        held = Fd(::open(host.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!held.Valid()) held = Fd(::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (held.Valid() && (::fstat(held.Get(), &opened) != 0 || !SameFile(opened, before))) held.Reset();
    }
    CrashPoint::Step("unlink", host);
    if (::unlink(host.c_str()) != 0) {
        item.RecordError(errno);
        return false;
    }
    item.RecordError(0);
    if (held.Valid() && !HandOver(held)) held.Reset();
    return true;
}

namespace {
void ReapTrees(bool all);
}  // namespace

void Finish() {
    // The trees first: a large file of theirs may go to a keeper.
    ReapTrees(true);
    std::vector<Keeper> keepers;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        keepers.swap(gKeepers);
    }
    // Their pipes' ends gone, the keepers free the blocks now.
    for (Keeper& k : keepers) k.signal.Reset();
    for (const Keeper& k : keepers) {
        int status = 0;
        while (::waitpid(k.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

namespace {

const char* const kRemoveTreeArg = "--varno-remove-tree";
// The longest the caller waits for a removal's first pass.
constexpr int kFirstPassMs = 500;

// One removal under way on its worker thread.
struct TreeJob {
    RemovalWork work;
    std::unique_ptr<RecordFile> record;   // held here once the caller has stopped waiting
    std::atomic<bool> stop{false}, firstStop{false};
    std::mutex m;
    bool firstPassDone = false, done = false, removed = false;
    std::thread worker;
};

std::mutex gTreesMutex;
std::vector<std::shared_ptr<TreeJob>> gTrees;

// Ends every job whose worker has finished: its record, when it holds one, goes with the work.
void ReapTrees(bool all) {
    std::vector<std::shared_ptr<TreeJob>> keep, ended;
    {
        std::lock_guard<std::mutex> lock(gTreesMutex);
        for (auto& job : gTrees) {
            std::lock_guard<std::mutex> jl(job->m);
            (job->done || all ? ended : keep).push_back(job);
        }
        gTrees.swap(keep);
    }
    for (auto& job : ended) {
        if (job->worker.joinable()) job->worker.join();
        if (job->record && job->removed) job->record->Remove();
    }
}

// Joins what is left at the process's end (the test programs, which never hand over).
struct TreesAtExit {
    ~TreesAtExit() { ReapTrees(true); }
} gTreesAtExit;

}  // namespace

TreeOutcome Run(RemovalWork work, std::unique_ptr<RecordFile>& record, long firstItems) {
    ReapTrees(false);
    auto job = std::make_shared<TreeJob>();
    job->work = std::move(work);
    auto pass = [job, firstItems] {
        // A first pass over a bounded number of items, which the caller waits for: small trees
        // end in it, and so do ones that cannot be removed whole.
        long budget = firstItems;
        bool removed = firstItems > 0 && job->work(&job->firstStop, &budget);
        {
            std::lock_guard<std::mutex> lock(job->m);
            job->firstPassDone = true;
            if (removed || (firstItems > 0 && budget > 0 && !job->firstStop)) {
                job->removed = removed;
                job->done = true;
                return;
            }
        }
        removed = job->work(&job->stop, nullptr);
        std::lock_guard<std::mutex> lock(job->m);
        job->removed = removed;
        job->done = true;
    };
    try {
        job->worker = std::thread(pass);
    } catch (const std::system_error&) {
        // No thread to spare: removed here, to the end, while the caller waits.
        std::cerr << "varno-installer: no thread to spare; a removal runs on the calling thread\n";
        const bool removed = job->work(nullptr, nullptr);
        return {true, removed};
    }
    // Events run meanwhile; a quit ends the wait at once. A first pass that takes long (large
    // files give their blocks back slowly) is cut short too: the rest goes on in the background.
    // Without a first pass there is nothing to wait for.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstPassMs);
    if (firstItems > 0) WaitWhileEventsRun([&] {
        std::lock_guard<std::mutex> lock(job->m);
        if (!job->firstPassDone && std::chrono::steady_clock::now() >= until) job->firstStop = true;
        return job->firstPassDone || job->firstStop;
    });
    std::unique_lock<std::mutex> lock(job->m);
    if (job->done) {
        lock.unlock();
        job->worker.join();
        return {true, job->removed};
    }
    job->record = std::move(record);
    lock.unlock();
    std::lock_guard<std::mutex> listed(gTreesMutex);
    gTrees.push_back(job);
    return {};
}

void WaitForRemovals() { ReapTrees(true); }

bool HoldsRecord(const std::string& recordMacPath) {
    ReapTrees(false);
    const std::string host = MacPaths::ToHost(recordMacPath);
    std::lock_guard<std::mutex> lock(gTreesMutex);
    for (auto& job : gTrees) {
        std::lock_guard<std::mutex> jl(job->m);
        if (!job->done && job->record && job->record->HostPath() == host) return true;
    }
    return false;
}

void LeaveTrees() {
    std::vector<std::shared_ptr<TreeJob>> jobs;
    {
        std::lock_guard<std::mutex> lock(gTreesMutex);
        jobs.swap(gTrees);
    }
    for (auto& job : jobs) {
        job->stop = true;
        job->firstStop = true;
        if (job->worker.joinable()) job->worker.join();
        if (job->removed) {
            if (job->record) job->record->Remove();
            continue;
        }
        if (!job->record) continue;
        // This program again, with nothing but the removal to do: the record's descriptor (and
        // its lock) goes along as descriptor 3, and the record says what to remove; no other
        // descriptor, no terminal.
        const std::string recordHost = job->record->HostPath();
        std::vector<char*> args = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(kRemoveTreeArg),
                                   const_cast<char*>(recordHost.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, job->record->Descriptor(), 3);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A group of its own: a signal to the installer's group does not end it.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // Not started: the rest is removed here after all.
        if (rc != 0 && job->work(nullptr, nullptr)) job->record->Remove();
        // Otherwise the record stays locked by the new process; this one lets go of its copy.
    }
}

bool HandedOverRecord(int argc, char** argv, std::unique_ptr<RecordFile>& record, int& code) {
    if (argc != 3 || std::strcmp(argv[1], kRemoveTreeArg) != 0) return false;
    code = 1;
    record = RecordFile::Adopt(3, argv[2]);
    return true;
}

}  // namespace platform::BackgroundDelete
