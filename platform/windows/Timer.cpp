/*
 * Timer drives a QTimer. SetMode and SetPeriod restart it, and each timeout runs the action inside
 * EventLoops::Guarded, while Fire runs the action directly without touching the mode.
 */
#include "platform/windows/Timer.h"

#include <QTimer>
#include <algorithm>

#include "platform/app/EventLoops.h"

namespace platform {

struct Timer::TimerImpl {
    QTimer qt;
};

Timer::Timer() : timer_(std::make_unique<TimerImpl>()) {
    QObject::connect(&timer_->qt, &QTimer::timeout, &timer_->qt, [this] {
        // A Single timer reads Off before its action runs, so the action can re-arm it with
        // SetMode.
        if (mode_ == TimerMode::Single) mode_ = TimerMode::Off;
        EventLoops::Guarded([&] { Fire(); });
    });
}

Timer::~Timer() { timer_->qt.stop(); }

// No widget: a timer has no place on the screen.
void Timer::Create(Window*) {}

void Timer::SetMode(TimerMode mode) {
    mode_ = mode;
    Restart();
}

void Timer::SetPeriod(int milliseconds) {
    // A negative period becomes 0.
    period_ = std::max(milliseconds, 0);
    // An Off timer only stores the period until SetMode starts it.
    if (mode_ != TimerMode::Off) Restart();
}

void Timer::Restart() {
    timer_->qt.stop();
    if (mode_ == TimerMode::Off) return;
    timer_->qt.setSingleShot(mode_ == TimerMode::Single);
    timer_->qt.start(period_);
}

void Timer::OnAction(std::function<void(Timer*)> handler) { action_ = std::move(handler); }

void Timer::Fire() {
    if (action_) action_(this);
}

}  // namespace platform
