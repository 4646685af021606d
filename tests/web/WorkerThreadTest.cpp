// The worker thread under the request: its run happens once per start, and what it throws is
// kept for the starter instead of ending the process.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/app/Thread.h"

namespace {
struct Worker : platform::Thread {
    std::atomic<int> runs{0};
    bool fail = false;
    void Event_Run() override {
        ++runs;
        if (fail) throw std::runtime_error("worker failed");
    }
};
}  // namespace

TEST(WorkerThread, RunsOncePerStartAndKeepsWhatItThrows) {
    Worker w;
    w.SetPriority(100);
    EXPECT_EQ(w.Priority(), 100);
    w.Start();
    ASSERT_TRUE(w.Wait());
    EXPECT_FALSE(w.Running());
    EXPECT_EQ(w.runs, 1);
    EXPECT_FALSE(w.TakeFailure());

    w.fail = true;
    w.Start();
    ASSERT_TRUE(w.Wait());
    EXPECT_EQ(w.runs, 2);
    std::exception_ptr e = w.TakeFailure();
    ASSERT_TRUE(e);
    EXPECT_THROW(std::rethrow_exception(e), std::runtime_error);
    EXPECT_FALSE(w.TakeFailure());   // taken once
}
