// The installation's long steps (copying, joining and unscrambling the payload, deleting
// folders, waiting for the zip handler) run off the main thread or in another process while the
// main thread runs events. A quit asked for meanwhile (Quit button, menu, SIGTERM) cancels the
// installation: Cancelled is thrown, and the guards on the way undo what the run made.
#pragma once
#include <functional>
#include <stdexcept>

namespace platform {
class CancelToken;
class LaunchHandle;
}

namespace LongStep {

struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("the installation was cancelled") {}
};

// Runs `work` on a worker thread; `onTick` runs on the main thread every few hundredths of a
// second. Throws Cancelled after a quit, once the work has stopped.
void Run(const std::function<void(const platform::CancelToken&)>& work, const std::function<void()>& onTick = {});
// The same for work that must run to its end whatever happens (undoing, deleting a set-aside
// folder): a quit does not stop it, and nothing is thrown for one.
void RunToEnd(const std::function<void()>& work);
// Lets events run until `finished` answers true. Throws Cancelled after a quit. With `process`,
// the wait also looks again the moment that process ends, not only every few hundredths of a second.
void WaitFor(const std::function<bool()>& finished, const platform::LaunchHandle* process = nullptr);
// Throws Cancelled when a quit has been asked for.
void CheckQuit();

}  // namespace LongStep
