// The event loops the platform runs (the application's and each modal show's), so that a quit
// can end them all, and the one place where an exception raised inside a Qt slot is parked
// until the loop it interrupted returns: exceptions never cross the Qt event loop.
#pragma once
#include <exception>
#include <utility>

class QEventLoop;

namespace platform::EventLoops {

// nullptr stands for the application's own loop (QApplication::exec).
void Push(QEventLoop* loop);
void Pop(QEventLoop* loop);
bool MainRunning();
// Asks every registered loop to end.
void ExitAll();

// Keeps the first exception and ends the innermost loop; the code that started that loop
// rethrows it once the loop has returned.
void Park(std::exception_ptr e);
// The parked exception (and forgets it), or nullptr.
std::exception_ptr Take();
// Rethrows a parked exception, if any.
void RethrowParked();

// Runs `f` at a Qt slot's edge: whatever it throws is parked.
template <class F>
void Guarded(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (...) {
        Park(std::current_exception());
    }
}

}  // namespace platform::EventLoops
