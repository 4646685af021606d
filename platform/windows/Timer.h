// A timer owned by a window (made with Window::AddControl, like a control, but never seen).
// Its action runs on the main thread, inside whatever event loop is running, once per period.
#pragma once
#include <functional>
#include <memory>

#include "platform/windows/Controls.h"

namespace platform {

enum class TimerMode { Off = 0, Single = 1, Multiple = 2 };

class Timer : public Control {
public:
    Timer();
    ~Timer() override;

    TimerMode Mode() const { return mode_; }
    // Off stops; Single runs the action once, one period from now, then turns Off;
    // Multiple repeats every period.
    void SetMode(TimerMode mode);
    int Period() const { return period_; }
    // Milliseconds; a running timer starts its period afresh.
    void SetPeriod(int milliseconds);

    void OnAction(std::function<void(Timer*)> handler);
    // Runs the action now, as a tick would.
    void Fire();

    const char* Kind() const override { return "Timer"; }

    struct TimerImpl;

private:
    void Create(Window* owner) override;
    void Restart();
    std::unique_ptr<TimerImpl> timer_;
    std::function<void(Timer*)> action_;
    TimerMode mode_ = TimerMode::Off;
    int period_ = 1000;
};

}  // namespace platform
