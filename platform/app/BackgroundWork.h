// Long work on a worker thread while the main thread goes on running events: the windows repaint,
// buttons and menus answer, and a quit (Quit button, menu, SIGTERM) reaches the work as a cancel.
#pragma once
#include <atomic>
#include <functional>

namespace platform {

// Set by the main thread, read by the work between its blocks.
class CancelToken {
public:
    bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }

private:
    std::atomic<bool> cancelled_{false};
};

enum class WorkEnd { Done, Cancelled };

// Runs `work` on a worker thread and returns once it has ended. Meanwhile the calling (main) thread
// runs events, and `onTick`, when given, every few hundredths of a second (progress). A quit asked
// for before or during the work cancels the token; the call still waits until the work has
// stopped, with events running, and answers Cancelled. What the work throws is rethrown here.
// A quit asked for before the call answers Cancelled without starting the work.
WorkEnd RunWhileEventsRun(const std::function<void(const CancelToken&)>& work,
                          const std::function<void()>& onTick = {});

// Runs `work` on a worker thread to its end, with events running meanwhile; a quit neither stops
// nor skips it (undoing, deleting). What the work throws is rethrown here.
void RunToEndWhileEventsRun(const std::function<void()>& work);

// Lets events run on the calling (main) thread until `finished` answers true; `finished` is
// asked every few hundredths of a second, and also at once whenever `wakeDescriptor` (when not -1:
// a descriptor that turns readable when the awaited thing happens, as a process's end) turns
// readable. Answers Cancelled, without waiting further, as soon as a quit is asked for.
WorkEnd WaitWhileEventsRun(const std::function<bool()>& finished, int wakeDescriptor = -1);

}  // namespace platform
