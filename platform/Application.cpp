/*
 * Wraps the Qt application object with process-wide state held in file-level variables: the
 * registered Application, the quit request and its code, and the wait cursor. Run and DoEvents
 * push their loops onto EventLoops, which Quit asks to exit. A Quit made while any QuitHold is
 * alive is stored and replayed when the last hold goes.
 */
#include "platform/Application.h"
#include "platform/Process.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QTimer>

#include "platform/EventLoops.h"
#include "platform/Menu.h"

namespace platform {

namespace {
Application* gRegistered = nullptr;
bool gQuitRequested = false;
int gExitCode = 0;
bool gWaitCursor = false;
int gQuitHolds = 0;
bool gQuitPending = false;
int gPendingCode = 0;
}  // namespace

void Application::Initialise(int& argc, char** argv) {
    // Test processes make their own QApplication first; use it.
    if (!QApplication::instance()) new QApplication(argc, argv);
    // Closing the last window does not stop the Qt loop, so the run ends only through Quit.
    QApplication::setQuitOnLastWindowClosed(false);
}

bool Application::IsInitialised() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

Application::Application() { gRegistered = this; }

Application::~Application() {
    if (gRegistered == this) gRegistered = nullptr;
}

Application* Application::Registered() { return gRegistered; }

int Application::Run(const std::function<void()>& createMainWindow) {
    if (QApplication::instance()) QApplication::setQuitOnLastWindowClosed(false);
    // Each step is skipped once a quit has been asked for, so a quit during Event_Open also stops
    // the main window from being made.
    if (!gQuitRequested) Event_Open();
    if (!gQuitRequested && createMainWindow) createMainWindow();
    // A quit asked for during start-up ends the run before the loop starts.
    if (gQuitRequested) return gExitCode;
    EventLoops::Push(nullptr);
    int rc = QApplication::exec();
    EventLoops::Pop(nullptr);
    EventLoops::RethrowParked();
    return gQuitRequested ? gExitCode : rc;
}

void Application::DoEvents(int milliseconds) {
    // Zero or a negative wait handles pending events once and returns.
    if (milliseconds <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(0); });
    timer.start(milliseconds);
    EventLoops::Push(&loop);
    loop.exec();
    EventLoops::Pop(&loop);
}

void Application::Quit(int code) {
    if (gQuitHolds > 0) {
        // Under a hold only the first code is kept: Quit(3) then Quit(5) replays 3.
        if (!gQuitPending) gPendingCode = code;
        gQuitPending = true;
        return;
    }
    // The first requested code also stays: Quit(2) then Quit(7) exits with 2.
    if (!gQuitRequested) gExitCode = code;
    gQuitRequested = true;
    EventLoops::ExitAll();
}

bool Application::QuitRequested() { return gQuitRequested; }
int Application::ExitCode() { return gExitCode; }

Application::QuitHold::QuitHold() { ++gQuitHolds; }

Application::QuitHold::~QuitHold() {
    // Only releasing the last hold replays a deferred quit; the count never drops below zero.
    if (gQuitHolds > 0 && --gQuitHolds == 0 && gQuitPending) {
        gQuitPending = false;
        Quit(gPendingCode);
    }
}

bool Application::QuitHeld() { return gQuitHolds > 0; }
bool Application::QuitPending() { return gQuitPending; }

// Clears the request, the pending quit and both codes, but leaves the hold count untouched.
void Application::ForgetQuit() {
    gQuitPending = false;
    gPendingCode = 0;
    gQuitRequested = false;
    gExitCode = 0;
}

void Application::SetWaitCursor(bool on) {
    // A repeat of the current state does nothing, so the override cursor is set once and restored
    // once.
    if (on == gWaitCursor || !QApplication::instance()) return;
    gWaitCursor = on;
    if (on)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

void Application::Beep() {
    if (QApplication::instance()) QApplication::beep();
}

void Application::SetMenuBar(MenuBar* bar) { menuBar_ = bar; }

FileItemRef Application::ExecutableFile() const { return Process::ExecutableFile(); }

}  // namespace platform
