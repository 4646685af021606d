// Workers that join a spread leave the CPUs the job's other threads are on, and may then go
// anywhere they were allowed before.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "platform/archive/CpuSpread.h"

using platform::CpuSpread;

namespace {

cpu_set_t Only(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    return set;
}

// Puts the calling thread on `cpu` (sched_setaffinity moves it before it returns), then allows it
// `allowed` again.
void MoveTo(int cpu, const cpu_set_t& allowed) {
    cpu_set_t one = Only({cpu});
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    ASSERT_EQ(sched_getcpu(), cpu);
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
}

struct Seen {
    int before = -1, after = -1;
    bool maskKept = false;
};

// A new thread, put on `start`, that joins `spread` and tells where it ran and what it may use.
Seen JoinFrom(CpuSpread& spread, int start, const cpu_set_t& allowed) {
    Seen seen;
    std::thread([&] {
        MoveTo(start, allowed);
        seen.before = sched_getcpu();
        spread.Join();
        seen.after = sched_getcpu();
        cpu_set_t now;
        CPU_ZERO(&now);
        seen.maskKept = sched_getaffinity(0, sizeof now, &now) == 0 && CPU_EQUAL(&now, &allowed);
    }).join();
    return seen;
}

}  // namespace

TEST(CpuSpreadTest, AWorkerLeavesTheCpusOfTheJobAndKeepsWhatItMayUse) {
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> usable;
    for (int c = 0; c < CPU_SETSIZE && usable.size() < 2; ++c)
        if (CPU_ISSET(c, &original)) usable.push_back(c);
    if (usable.size() < 2) GTEST_SKIP() << "one CPU only";
    const int a = usable[0], b = usable[1];
    const cpu_set_t two = Only({a, b});

    MoveTo(a, two);
    CpuSpread spread;   // the starter, on a

    // Started on the starter's CPU: moved to the other one, its whole set allowed again.
    Seen first = JoinFrom(spread, a, two);
    EXPECT_EQ(first.before, a);
    EXPECT_EQ(first.after, b);
    EXPECT_TRUE(first.maskKept);

    // Every CPU it may use has one of the job's threads already: it stays where it is.
    Seen second = JoinFrom(spread, a, two);
    EXPECT_EQ(second.after, a);
    EXPECT_TRUE(second.maskKept);

    // A worker on a CPU none of another job's threads is on does not move.
    MoveTo(b, two);
    CpuSpread other;   // the starter of the other job, on b
    Seen free = JoinFrom(other, a, two);
    EXPECT_EQ(free.after, a);
    EXPECT_TRUE(free.maskKept);

    sched_setaffinity(0, sizeof original, &original);
}
