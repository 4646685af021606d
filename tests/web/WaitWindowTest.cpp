// The invisible wait window: its design and the ticks that end the wait.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/windows/Timer.h"
#include "web/THttpProgress.h"
#include "web/TLuHttp.h"

TEST(WaitWindow, HasItsDesign) {
    THttpProgress w;
    EXPECT_EQ(w.Width(), 112);
    EXPECT_EQ(w.Height(), 64);
    EXPECT_EQ(w.Title(), "");
    EXPECT_EQ(w.Design().frame, platform::FrameKind::Document);
    EXPECT_FALSE(w.Design().resizable);
    EXPECT_EQ(w.Label1()->Text(), "Please\rWait");
    EXPECT_EQ(w.Label1()->Left(), 20);
    EXPECT_EQ(w.Label1()->Top(), 12);
    EXPECT_EQ(w.Label1()->Width(), 80);
    EXPECT_EQ(w.Label1()->Height(), 32);
    // The timer runs from the moment the controls are made, once a second.
    EXPECT_EQ(w.SecondTimer()->Mode(), platform::TimerMode::Multiple);
    EXPECT_EQ(w.SecondTimer()->Period(), 1000);
    ASSERT_EQ(w.Controls().size(), 2u);
    EXPECT_EQ(w.Controls()[0]->Name(), "Label1");
    EXPECT_EQ(w.Controls()[1]->Name(), "SecondTimer");
}

TEST(WaitWindow, TicksEndTheWaitWhenDoneOrOutOfTime) {
    struct Case {
        std::string name;
        std::int64_t timeout;
        int doneBeforeTick;      // the request finishes just before this tick (0: never)
        std::int64_t hiddenAt;   // tick that hides the window
    };
    // Each case sets fDone just before the timer fires on the given tick. In "done after the time
    // ran out", timeout 2 hides the window at tick 2, so the reply planned for tick 5 never
    // counts. A timeout of zero or below hides it at the first tick.
    const std::vector<Case> cases = {
        {"no reply, three seconds", 3, 0, 3},
        {"done before the first tick", 30, 1, 1},
        {"reply between the second and third tick", 30, 3, 3},
        {"no time allowed", 0, 0, 1},
        {"negative time", -4, 0, 1},
        {"done after the time ran out", 2, 5, 2},
    };
    for (const auto& c : cases) {
        THttpProgress w;
        auto http = std::make_shared<TLuHttp>();
        // fSecond starts at zero, so afterwards it must equal the tick that hid the window: the
        // window counts one per tick.
        w.fSecond = 0;
        w.fTimeout = c.timeout;
        w.fLuHttp = http;
        w.Show();
        std::int64_t hiddenAt = 0;
        // The loop stops at the first tick that hides the window; hiddenAt stays 0 if that never
        // happens within ten ticks.
        for (int tick = 1; tick <= 10 && hiddenAt == 0; ++tick) {
            if (tick == c.doneBeforeTick) {
                http->fResponse = "x";
                http->fDone = true;
            }
            w.SecondTimer()->Fire();
            if (!w.Visible()) hiddenAt = tick;
        }
        EXPECT_EQ(hiddenAt, c.hiddenAt) << c.name;
        EXPECT_EQ(w.fSecond, c.hiddenAt) << c.name;
        // The timer must be off once the wait ends, so a later tick cannot act on a hidden window.
        EXPECT_EQ(w.SecondTimer()->Mode(), platform::TimerMode::Off) << c.name;
    }
}

// With no request object set, nothing can finish the wait, and the first tick ends it at once.
TEST(WaitWindow, NoRequestObjectEndsTheWaitAtTheFirstTick) {
    THttpProgress w;
    w.fTimeout = 30;
    w.Show();
    w.SecondTimer()->Fire();
    EXPECT_FALSE(w.Visible());
    EXPECT_EQ(w.fSecond, 1);
}
