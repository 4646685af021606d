// How long the progress bar runs while the system's zip handler expands the payload: an estimate
// from the archive's size, in ticks (1/60 second).
#pragma once
#include <cstdint>

namespace ExpansionEstimate {

// Half a second for every started 3,000,000 bytes, doubled on a slow system, then halved above
// 30,000,000 bytes and quartered above 300,000,000 (both thresholds strict).
std::int64_t Ticks(std::int64_t archiveLength, bool slowSystem);

// A system whose minor version is 13 counts as slow.
bool SlowSystem();

}  // namespace ExpansionEstimate
