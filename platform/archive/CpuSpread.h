// The workers of one job, each on a CPU of its own. When every CPU has something to run, the
// system starts a new thread on its starter's CPU and leaves it there for a good while: on a
// machine that other programs keep busy the job's workers would take turns on one CPU, while the
// programs on the other CPUs are left their whole share. A worker that joins the spread moves to
// a CPU none of the job's threads was on when it joined, and may then go wherever the system
// sends it.
#pragma once
#include <mutex>
#include <vector>

namespace platform {

class CpuSpread {
public:
    // Notes the CPU of the calling thread, which starts the workers (and may work too).
    CpuSpread();

    // In a worker, before its work: the move (nothing when its CPU is free of the job's other
    // threads, or when each CPU it may use has one of them already).
    void Join();

private:
    bool Take(int cpu);   // under mutex_; false when it was taken already

    std::mutex mutex_;
    std::vector<bool> taken_;
};

}  // namespace platform
