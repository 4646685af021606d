#include "platform/app/Ticks.h"

#include <sched.h>
#include <sys/random.h>
#include <time.h>

#include <cerrno>
#include <chrono>

namespace platform {
namespace {

constexpr std::int64_t kNanos = 1000000000;

std::int64_t NowNanos() {
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kNanos + ts.tv_nsec;
}

}  // namespace

std::int64_t Ticks() {
    std::int64_t ns = NowNanos();
    return (ns / kNanos) * 60 + (ns % kNanos) * 60 / kNanos;
}

void SleepUntilTick(std::int64_t tick) {
    // Sleeps to the start of the wanted tick instead of spinning; the counter is read again
    // afterwards, so the return comes at the same tick a busy loop would have seen.
    while (Ticks() < tick) {
        std::int64_t target = (tick / 60) * kNanos + ((tick % 60) * kNanos + 59) / 60;
        timespec ts {};
        ts.tv_sec = static_cast<time_t>(target / kNanos);
        ts.tv_nsec = static_cast<long>(target % kNanos);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
}

void YieldThread() { sched_yield(); }

Random::Random() {
    state_[0] = state_[1] = 0;
    if (getrandom(state_, sizeof state_, 0) != sizeof state_ || (state_[0] | state_[1]) == 0) {
        auto t = static_cast<std::uint64_t>(NowNanos());
        state_[0] = t ^ 0x9E3779B97F4A7C15ull;
        state_[1] = (t << 17) ^ 0xD1B54A32D192ED03ull ^ reinterpret_cast<std::uintptr_t>(this);
    }
}

std::int64_t Random::InRange(std::int64_t lo, std::int64_t hi) {
    if (lo >= hi) return lo;
    auto next = [this] {
        // xorshift128+
        std::uint64_t s1 = state_[0];
        const std::uint64_t s0 = state_[1];
        state_[0] = s0;
        s1 ^= s1 << 23;
        state_[1] = s1 ^ s0 ^ (s1 >> 17) ^ (s0 >> 26);
        return state_[1] + s0;
    };
    std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
    if (span == 0) return static_cast<std::int64_t>(next());  // the whole 64-bit range
    // Rejection keeps every value equally likely: values below `threshold` would bias r % span.
    std::uint64_t threshold = (0 - span) % span;
    std::uint64_t r;
    do {
        r = next();
    } while (r < threshold);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + r % span);
}

}  // namespace platform
