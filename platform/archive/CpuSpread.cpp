#include "platform/archive/CpuSpread.h"

#include <sched.h>

namespace platform {

CpuSpread::CpuSpread() {
    std::lock_guard<std::mutex> hold(mutex_);
    Take(sched_getcpu());
}

bool CpuSpread::Take(int cpu) {
    if (cpu < 0) return true;
    if (static_cast<std::size_t>(cpu) >= taken_.size()) taken_.resize(cpu + 1, false);
    if (taken_[cpu]) return false;
    taken_[cpu] = true;
    return true;
}

void CpuSpread::Join() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Take(sched_getcpu())) return;
    cpu_set_t allowed, free;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    CPU_ZERO(&free);
    bool any = false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed) || (static_cast<std::size_t>(cpu) < taken_.size() && taken_[cpu])) continue;
        CPU_SET(cpu, &free);
        any = true;
    }
    if (!any) return;
    // Allowed only the free CPUs, the thread is moved to one of them before the call returns; the
    // whole set allowed again, it stays there until the system has a reason to move it.
    if (sched_setaffinity(0, sizeof free, &free) != 0) return;
    Take(sched_getcpu());
    sched_setaffinity(0, sizeof allowed, &allowed);
}

}  // namespace platform
