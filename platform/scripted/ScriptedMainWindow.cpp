#include "platform/scripted/ScriptedMainWindow.h"

#include "platform/app/Application.h"
#include "platform/scripted/ModalAnswers.h"
#include "platform/launch/Process.h"
#include "platform/windows/Window.h"

namespace platform::ScriptedMainWindow {

void Drive(Window& window) {
    bool first = true;
    while (window.Visible() && !Application::QuitRequested()) {
        // Only a script (or answers a test queued) drives the main window; the user does otherwise.
        if (ModalAnswers::Pending() == 0 && Process::Env("VARNO_WINDOW_SCRIPT").empty()) return;
        if (first) ModalAnswers::RecordWindow(window);
        first = false;
        ModalAnswers::WindowTurn turn = ModalAnswers::NextForWindow(window);
        switch (turn.plan) {
        case ModalAnswers::Plan::Answer: turn.run(window); break;
        case ModalAnswers::Plan::Quit: Application::Quit(3); return;
        default: return;
        }
    }
}

}  // namespace platform::ScriptedMainWindow
