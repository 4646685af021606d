// The application object and its event loop (Qt Widgets underneath).
#pragma once
#include <functional>
#include <string>
#include "platform/FileItem.h"

namespace platform {

class MenuBar;

class Application {
public:
    // Creates the toolkit's application for argv. Call once, before any window. From then on
    // SIGTERM, SIGINT and SIGHUP ask for a quit (Quit(0)) once the main thread runs events.
    // Without XDG_RUNTIME_DIR it names a private folder of ours first (0700, in the temporary
    // folder), so that the toolkit has its runtime folder and says nothing on the terminal.
    static void Initialise(int& argc, char** argv);
    static bool IsInitialised();
    // True when Initialise named the local time zone for this process (TZ was unset): programs
    // it starts get the environment without it, as they would have had it.
    static bool GaveTimeZone();

    Application();                 // registers this object as the application
    virtual ~Application();

    // The registered application (nullptr before one is made).
    static Application* Registered();

    // Raises Event_Open, then `createMainWindow` (when given), then runs the event loop until
    // Quit. Returns the exit code. A Quit asked for before the loop runs still ends the run.
    int Run(const std::function<void()>& createMainWindow = {});

    // Lets pending events run for about `milliseconds` (0: just the pending ones).
    static void DoEvents(int milliseconds = 0);
    // Ends the run with `code` once control is back in the event loop (or at once when no loop
    // runs yet: Run returns it). Modal shows in progress are ended, and so is a wait for work
    // running in the background (platform/BackgroundWork.h), whose work is cancelled.
    static void Quit(int code = 0);
    static bool QuitRequested();
    static int ExitCode();
    // Forgets a quit asked for earlier (each test starts afresh; the test hooks' ClearAnswers
    // calls it).
    static void ForgetQuit();

    static void SetWaitCursor(bool on);
    static void Beep();

    void SetMenuBar(MenuBar* bar);
    MenuBar* GetMenuBar() const { return menuBar_; }

    FileItemRef ExecutableFile() const;

    virtual void Event_Open() {}

private:
    MenuBar* menuBar_ = nullptr;
};

}  // namespace platform
