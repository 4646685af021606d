// The expansion's pace follows what the system says: the readings themselves, fewer workers
// while other threads keep every CPU busy, and a worker held back only until the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/archive/ExpansionPace.h"

using platform::ExpansionPace;

TEST(ExpansionPace, TheSystemsReadingsAreThere) {
    EXPECT_GE(ExpansionPace::RunnableThreads(), 1);   // this thread, at least
    EXPECT_GE(ExpansionPace::UnwrittenBytes(), 0);
    EXPECT_GT(ExpansionPace::UnwrittenLimit(), 0);
    EXPECT_GE(ExpansionPace::UsableCpus(), 1);
}

TEST(ExpansionPace, BusyCpusHoldWorkersBackAndTheEndLetsThemGo) {
    using Clock = std::chrono::steady_clock;
    auto spin = [](std::chrono::milliseconds d) {
        for (const auto end = Clock::now() + d; Clock::now() < end;) {
        }
    };
    // As many busy threads as this process may use CPUs: none is free for more than the fewest
    // workers, whatever else the machine runs.
    std::atomic<bool> busy{true};
    std::vector<std::thread> loops;
    for (int i = 0; i < ExpansionPace::UsableCpus(); ++i)
        loops.emplace_back([&busy] {
            while (busy) {
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    constexpr int kWorkers = 4;
    ExpansionPace pace(kWorkers);
    std::atomic<bool> stop{false};
    // Workers that compute between their turns, as the expansion's do.
    std::atomic<int> turns[kWorkers] = {};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            while (!stop) {
                pace.Turn(w, stop);
                ++turns[w];
                spin(std::chrono::milliseconds(2));
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(pace.Wanted(), 2);
    const int held = turns[kWorkers - 1];
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(turns[kWorkers - 1], held);   // the last worker waits
    EXPECT_GT(turns[0], held);              // the first ones go on
    // The end lets every worker go.
    stop = true;
    pace.End();
    for (auto& t : workers) t.join();
    busy = false;
    for (auto& t : loops) t.join();
}

// A system that stays behind on its writes (another program writing heavily) holds the expansion
// up for the budget in all, not at every turn: 48 turns of two workers, the disk behind at each
// reading, once waited 3 s each.
TEST(ExpansionPace, ADiskThatStaysBehindHoldsTheExpansionUpOnlyForItsBudget) {
    using Clock = std::chrono::steady_clock;
    static std::atomic<int> readings{0};
    ExpansionPace::SetDiskReadingsForTests([]() -> std::int64_t { return ++readings, 2LL << 30; },
                                           []() -> std::int64_t { return 1LL << 30; });
    struct Restore {
        ~Restore() { ExpansionPace::SetDiskReadingsForTests(nullptr, nullptr); }
    } restore;
    ExpansionPace pace(2);
    std::atomic<bool> stop{false};
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w)
        workers.emplace_back([&, w] {
            for (int turn = 0; turn < 24; ++turn) pace.Turn(w, stop);
        });
    for (auto& t : workers) t.join();
    const auto took = Clock::now() - start;
    EXPECT_GT(readings.load(), 1);   // the fake reading was looked at, and found behind
    // The budget (250 ms) and some room for a loaded machine: far from 24 waits of seconds.
    EXPECT_LT(took, ExpansionPace::kDiskWaitBudget + std::chrono::milliseconds(1500));
    EXPECT_GE(took, ExpansionPace::kDiskWaitBudget - std::chrono::milliseconds(20));
}
