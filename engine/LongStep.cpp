#include "engine/LongStep.h"

#include "platform/app/Application.h"
#include "platform/app/BackgroundWork.h"

namespace LongStep {

void Run(const std::function<void(const platform::CancelToken&)>& work, const std::function<void()>& onTick) {
    if (platform::RunWhileEventsRun(work, onTick) == platform::WorkEnd::Cancelled) throw Cancelled();
}

void RunToEnd(const std::function<void()>& work) { platform::RunToEndWhileEventsRun(work); }

void WaitFor(const std::function<bool()>& finished) {
    if (platform::WaitWhileEventsRun(finished) == platform::WorkEnd::Cancelled) throw Cancelled();
}

void CheckQuit() {
    if (platform::Application::QuitRequested()) throw Cancelled();
}

}  // namespace LongStep
