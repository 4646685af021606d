#include "platform/archive/ExpansionPace.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/posix/PosixFile.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The run queue is read at most this often; each reading weighs this much in the average, so
// that one busy moment does not stop a worker.
constexpr milliseconds kCpuEvery{5};
constexpr double kWeight = 0.25;
// The unwritten data is read at most this often, and a worker held back looks again after this.
constexpr milliseconds kDiskEvery{20};
constexpr milliseconds kWait{10};
// Never fewer workers than this (when there are as many): one worker shares its CPU with a busy
// program as often as not, and then runs at half speed; two keep the expansion ahead of a
// one-threaded tool on a busy machine without taking the machine from the others.
constexpr int kFewestWorkers = 2;

using posixfile::ReadSmall;

// The number after `key` in /proc/meminfo, in bytes; -1 when missing.
std::int64_t MemInfo(const std::string& text, const char* key) {
    const long long kib = posixfile::NumberAfter(text, key);
    return kib < 0 ? -1 : kib * 1024;
}

std::int64_t Number(const char* path) {
    long long n = -1;
    const std::string text = ReadSmall(path);
    return std::sscanf(text.c_str(), "%lld", &n) == 1 ? n : -1;
}

std::atomic<ExpansionPace::Reading> gUnwrittenReading{nullptr}, gLimitReading{nullptr};

}  // namespace

void ExpansionPace::SetDiskReadingsForTests(Reading unwritten, Reading limit) {
    gUnwrittenReading = unwritten;
    gLimitReading = limit;
}

int ExpansionPace::RunnableThreads() {
    // "0.52 0.58 0.59 3/211 12345": the fourth field counts the threads running or runnable.
    const std::string text = ReadSmall("/proc/loadavg");
    double a, b, c;
    int running = -1, all = 0;
    return std::sscanf(text.c_str(), "%lf %lf %lf %d/%d", &a, &b, &c, &running, &all) == 5 ? running : -1;
}

std::int64_t ExpansionPace::UnwrittenBytes() {
    if (const Reading reading = gUnwrittenReading.load()) return reading();
    const std::string text = ReadSmall("/proc/meminfo");
    const std::int64_t dirty = MemInfo(text, "\nDirty:"), writeback = MemInfo(text, "\nWriteback:");
    return dirty < 0 || writeback < 0 ? -1 : dirty + writeback;
}

std::int64_t ExpansionPace::UnwrittenLimit() {
    if (const Reading reading = gLimitReading.load()) return reading();
    // The system starts writing out at the background threshold and holds writers up from
    // halfway between it and the hard one, both of them a share of the memory that may hold
    // file data unless set in bytes.
    const std::int64_t available = MemInfo(ReadSmall("/proc/meminfo"), "\nMemAvailable:");
    auto threshold = [&](const char* bytes, const char* ratio) -> std::int64_t {
        const std::int64_t b = Number(bytes);
        if (b > 0) return b;
        const std::int64_t r = Number(ratio);
        return r > 0 && available > 0 ? available / 100 * r : -1;
    };
    const std::int64_t background = threshold("/proc/sys/vm/dirty_background_bytes", "/proc/sys/vm/dirty_background_ratio");
    const std::int64_t hard = threshold("/proc/sys/vm/dirty_bytes", "/proc/sys/vm/dirty_ratio");
    return background < 0 || hard < 0 ? -1 : (background + hard) / 2;
}

int ExpansionPace::UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    return n > 0 ? n : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

ExpansionPace::ExpansionPace(int most)
    : most_(std::max(1, most)), cpus_(UsableCpus()), limit_(UnwrittenLimit()), wanted_(most_), running_(most_) {
    // This thread is one of the runnable ones; the workers are not started yet.
    const int runnable = RunnableThreads();
    others_ = runnable > 0 ? runnable - 1 : 0;
    wanted_ = std::clamp(cpus_ - static_cast<int>(std::lround(others_)), std::min(kFewestWorkers, most_), most_);
    lastCpu_ = Clock::now();
}

void ExpansionPace::Sample(Clock::time_point now) {
    if (now - lastCpu_ >= kCpuEvery) {
        lastCpu_ = now;
        const int runnable = RunnableThreads();
        if (runnable >= 0) {
            // Our own workers that are not held back are among the runnable ones (or waiting for
            // the disk, which makes the others seem fewer: they are not counted twice).
            const double others = std::max(0, runnable - running_.load());
            others_ += kWeight * (others - others_);
            wanted_ = std::clamp(cpus_ - static_cast<int>(std::lround(others_)), std::min(kFewestWorkers, most_), most_);
        }
    }
    if (limit_ > 0 && now - lastDisk_ >= kDiskEvery) {
        lastDisk_ = now;
        const std::int64_t unwritten = UnwrittenBytes();
        diskBehind_ = unwritten > limit_;
    }
}

void ExpansionPace::Turn(int index, const std::atomic<bool>& stop) {
    auto sample = [this] {
        std::unique_lock<std::mutex> hold(sampling_, std::try_to_lock);
        if (hold.owns_lock()) Sample(Clock::now());
    };
    // A wait ends after kWait, or at once when the work is over (End).
    auto wait = [this, &stop] {
        std::unique_lock<std::mutex> hold(waiting_);
        woken_.wait_for(hold, kWait, [&stop] { return stop.load(); });
    };
    sample();
    if (diskBehind_ && !stop && DiskWaitLeft()) {
        DiskWaitBegins();
        while (diskBehind_ && !stop && DiskWaitLeft()) {
            wait();
            sample();
        }
        DiskWaitEnds();
    }
    if (index < wanted_) return;
    --running_;
    while (index >= wanted_ && !stop) {
        wait();
        sample();
    }
    ++running_;
}

bool ExpansionPace::DiskWaitLeft() {
    std::lock_guard<std::mutex> hold(diskClock_);
    const auto waited = diskWaited_ + (diskWaiters_ > 0 ? Clock::now() - diskSince_ : Clock::duration{});
    return waited < kDiskWaitBudget;
}

void ExpansionPace::DiskWaitBegins() {
    std::lock_guard<std::mutex> hold(diskClock_);
    if (diskWaiters_++ == 0) diskSince_ = Clock::now();
}

void ExpansionPace::DiskWaitEnds() {
    std::lock_guard<std::mutex> hold(diskClock_);
    if (--diskWaiters_ == 0) diskWaited_ += Clock::now() - diskSince_;
}

void ExpansionPace::End() {
    // Taken once, so that no worker is between its look at `stop` and its wait.
    { std::lock_guard<std::mutex> hold(waiting_); }
    woken_.notify_all();
}

}  // namespace platform
