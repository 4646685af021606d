#include "support/SideBySide.h"

#include <atomic>
#include <iostream>
#include <system_error>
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
    if (count >= kItemsForWorkers) {
        try {
            for (std::size_t w = 1; w < kWorkers; ++w) workers.emplace_back(work, w);
        } catch (const std::system_error&) {
            // No thread to spare: the ones made, this one among them, take every item.
            static std::atomic<bool> told{false};
            if (!told.exchange(true))
                std::cerr << "varno-installer: no thread to spare; the work of several runs on " << workers.size() + 1
                          << "\n";
        }
    }
    work(0);
    for (std::thread& t : workers) t.join();
    return !failed;
}

}  // namespace SideBySide
