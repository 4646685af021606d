// The pace of the expansion's workers on a machine that others use too: as many run as there are
// CPUs that other programs leave free (their runnable threads, read from the system at the start
// and between batches), never fewer than two; and all wait while the system holds more data not
// yet written to its disks than it writes out without stalling the writers, so that the
// expansion writes no faster than the disk takes it. Those waits for the disk last a few hundred
// milliseconds in all for one expansion: data another program writes at the same time keeps the
// system behind for as long as that program writes, and from then on the system's own brake on
// writers paces the expansion, as it paces every other program.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class ExpansionPace {
public:
    // `most`: the workers there are. Reads the run queue before they start.
    explicit ExpansionPace(int most);

    // How many workers are wanted now.
    int Wanted() const { return wanted_; }

    // Between two batches, in worker `index` (0 to most - 1): waits while this worker is one too
    // many for the free CPUs (the first two never are), or while the disk is behind; returns at once
    // once `stop` is set.
    void Turn(int index, const std::atomic<bool>& stop);

    // Wakes every worker waiting in Turn, once `stop` is set: the last batch is not held up by a
    // worker that would otherwise look again only after its wait.
    void End();

    // What the system says now, for the pace and its tests.
    static int RunnableThreads();          // the run queue: threads running or waiting for a CPU
    static std::int64_t UnwrittenBytes();  // dirty and under writeback; -1 when unknown
    static std::int64_t UnwrittenLimit();  // where the system starts to hold writers up; -1 when unknown
    static int UsableCpus();               // the CPUs this process may run on

    // Test hook: the unwritten data and its limit read by these functions instead of the system
    // (nullptr: the system again).
    using Reading = std::int64_t (*)();
    static void SetDiskReadingsForTests(Reading unwritten, Reading limit);

    // How long the waits for the disk of one expansion last at most, all of them together.
    static constexpr std::chrono::milliseconds kDiskWaitBudget{250};

private:
    void Sample(std::chrono::steady_clock::time_point now);
    // The time waited for the disk so far (while at least one worker waited) is below the budget.
    bool DiskWaitLeft();
    void DiskWaitBegins();
    void DiskWaitEnds();

    const int most_;
    const int cpus_;
    const std::int64_t limit_;
    std::atomic<int> wanted_;
    std::atomic<int> running_;           // workers not held back
    std::atomic<bool> diskBehind_{false};
    std::mutex sampling_;
    std::mutex waiting_;
    std::condition_variable woken_;
    double others_ = 0;                  // other programs' runnable threads, smoothed
    std::chrono::steady_clock::time_point lastCpu_{}, lastDisk_{};
    std::mutex diskClock_;
    int diskWaiters_ = 0;                                // workers waiting for the disk now
    std::chrono::steady_clock::time_point diskSince_{};  // since when one of them has waited
    std::chrono::steady_clock::duration diskWaited_{};   // waited before that
};

}  // namespace platform
