// Tests on a real X display. A test joins them by living in tests/realdisplay/ (its CTest
// name then starts with "RealDisplay.", label RealDisplay) or, in any other test program, by
// having "RealDisplay" in its suite or test name (TEST(HelpKeyRealDisplay, ...)): run on its
// own, as CTest runs each test, such a test gets Qt's xcb platform when DISPLAY is set.
// scripts/test runs every test whose name holds "RealDisplay" under xvfb-run with a window
// manager (scripts/with-window-manager), one at a time, and the rest without; a plain ctest
// run without a display has them skip. A test starts with REQUIRE_REAL_DISPLAY() and drives
// windows with real key presses through xdotool.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {
class Window;
}

namespace testkit {

// True when the windows of this process appear on an X display.
bool OnRealDisplay();

// Skips the test without a display; fails it instead where one was promised
// (VARNO_REAL_DISPLAY_REQUIRED=1, as scripts/test sets), so that no such test skips unseen.
bool RealDisplayRequired();
#define REQUIRE_REAL_DISPLAY()                                                                   \
    do {                                                                                         \
        if (!testkit::OnRealDisplay()) {                                                         \
            if (testkit::RealDisplayRequired()) FAIL() << "no X display although one was promised"; \
            GTEST_SKIP() << "needs an X display: scripts/test runs it under xvfb-run";           \
        }                                                                                        \
    } while (0)

// Runs xdotool with these arguments and waits for it; true when it succeeded.
bool Xdotool(const std::vector<std::string>& args);

// Turns the event loop for this long (milliseconds), so that the X server and the window
// manager catch up.
void Settle(int ms);

// Runs `user` once `window` is shown and has the keyboard, from inside the window's show
// (make it before Show or ShowModal). `user` may press keys with Xdotool, look, and end the
// show. A window still up when the time runs out is hidden and the test fails.
class WhenShown {
public:
    WhenShown(platform::Window& window, std::function<void()> user, int timeoutMs = 20000);
    ~WhenShown();
    WhenShown(const WhenShown&) = delete;
    WhenShown& operator=(const WhenShown&) = delete;
    // After a plain Show: turns the event loop until `user` has run (or the time runs out).
    void Wait();
    bool Ran() const { return ran_; }

private:
    struct Timer;
    platform::Window& window_;
    std::function<void()> user_;
    int timeoutMs_;
    bool ran_ = false;
    bool timedOut_ = false;
    Timer* timer_;
};

// The X window id of the window (0 before it is shown).
unsigned long XWindowId(platform::Window& window);
// The text xprop gives for one property of the window ("" when unset).
std::string XProperty(platform::Window& window, const std::string& property);

}  // namespace testkit
