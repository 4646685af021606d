// Many independent items worked on side by side: each exactly once, and any failure told.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "support/SideBySide.h"

TEST(SideBySide, EachItemOnceAndEveryFailureTold) {
    struct Case {
        std::size_t count;
        std::size_t failAt;   // the item that fails (count: none)
        bool throws;
    };
    const std::vector<Case> cases = {
        {0, 0, false}, {5, 5, false}, {63, 63, false}, {64, 64, false}, {5000, 5000, false},
        {5, 2, false}, {5000, 1234, false}, {5000, 4999, true}, {10, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " items, failing at " << c.failAt);
        std::vector<std::atomic<int>> seen(c.count);
        std::atomic<bool> badWorker{false}, otherThanFirst{false};
        const bool all = SideBySide::ForEach(c.count, [&](std::size_t worker, std::size_t i) {
            ++seen[i];
            if (worker >= SideBySide::kWorkers) badWorker = true;
            if (worker != 0) otherThanFirst = true;
            if (i == c.failAt && c.throws) throw std::runtime_error("failed");
            return i != c.failAt;
        });
        EXPECT_EQ(all, c.failAt >= c.count);
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
        EXPECT_FALSE(badWorker.load());
        // A few items take no other thread.
        if (c.count < 64) EXPECT_FALSE(otherThanFirst.load());
    }
}
