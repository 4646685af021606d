/*
 * Estimates expansion time in ticks from the archive's size, and flags a slow system by its minor
 * version.
 */
#include "engine/ExpansionEstimate.h"

#include "platform/mac/SystemInfo.h"

namespace ExpansionEstimate {

std::int64_t Ticks(std::int64_t archiveLength, bool slowSystem) {
    const std::int64_t n = archiveLength < 0 ? 0 : archiveLength;
    // For 45,000,000 bytes this is (15 + 1) * 30 = 480, halved to 240 because the size is above
    // 30,000,000.
    std::int64_t t = (n / 3000000 + 1) * 30;
    if (slowSystem) t *= 2;
    if (n > 300000000)
        t /= 4;
    else if (n > 30000000)
        t /= 2;
    return t;
}

bool SlowSystem() {
    if (platform::SystemInfo::Gestalt("sys1") <= 0) return false;
    return platform::SystemInfo::Gestalt("sys2") == 13;
}

}  // namespace ExpansionEstimate
