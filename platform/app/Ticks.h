// Time and randomness.
#pragma once
#include <cstdint>

namespace platform {

// Monotonic tick counter, 60 a second, never decreasing.
std::int64_t Ticks();
// Sleeps the thread until the tick counter reaches `tick` (returns at once when it has).
// Lets no user-interface event run.
void SleepUntilTick(std::int64_t tick);
// Gives other threads their turn.
void YieldThread();

class Random {
public:
    Random();                                       // seeded from the system
    // A whole number from lo to hi, both included (lo > hi gives lo).
    std::int64_t InRange(std::int64_t lo, std::int64_t hi);
private:
    std::uint64_t state_[2];
};

}  // namespace platform
