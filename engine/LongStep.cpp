/*
 * Runs long work while the application's events keep being handled. A run or wait that ends
 * cancelled, and a requested quit, become a thrown Cancelled.
 */
#include "engine/LongStep.h"

#include "platform/app/Application.h"
#include "platform/app/BackgroundWork.h"
#include "platform/launch/Launcher.h"

namespace LongStep {

void Run(const std::function<void(const platform::CancelToken&)>& work, const std::function<void()>& onTick) {
    if (platform::RunWhileEventsRun(work, onTick) == platform::WorkEnd::Cancelled) throw Cancelled();
}

// The work's outcome is not checked here, so this never throws Cancelled.
void RunToEnd(const std::function<void()>& work) { platform::RunToEndWhileEventsRun(work); }

void WaitFor(const std::function<bool()>& finished, const platform::LaunchHandle* process) {
    // Without a process there is no descriptor, so -1 is passed.
    const int wake = process ? process->EndDescriptor() : -1;
    if (platform::WaitWhileEventsRun(finished, wake) == platform::WorkEnd::Cancelled) throw Cancelled();
}

void CheckQuit() {
    if (platform::Application::QuitRequested()) throw Cancelled();
}

}  // namespace LongStep
