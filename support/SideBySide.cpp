#include "support/SideBySide.h"

#include <atomic>
#include <thread>
#include <vector>

namespace SideBySide {

bool ForEach(std::size_t count, const std::function<bool(std::size_t worker, std::size_t index)>& each) {
    // Below this, the threads would cost more than they save.
    constexpr std::size_t kItemsForWorkers = 64;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&](std::size_t worker) {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                if (!each(worker, i)) failed = true;
            } catch (...) {
                failed = true;
            }
        }
    };
    std::vector<std::thread> workers;
    if (count >= kItemsForWorkers)
        for (std::size_t w = 1; w < kWorkers; ++w) workers.emplace_back(work, w);
    work(0);
    for (std::thread& t : workers) t.join();
    return !failed;
}

}  // namespace SideBySide
