// The window script (VARNO_WINDOW_SCRIPT) answers a program's plain main window as well as its
// modal ones: once the main window is up, its next lines press the main window's buttons for
// as long as it stays up, as a user clicking through would. Without a script (or queued test
// answers) nothing happens and the user drives the window.
#pragma once

namespace platform {
class Window;

namespace ScriptedMainWindow {
// Gives the shown main window its turns. Returns when the script leaves it to the user, the
// window is gone, or the application is quitting.
void Drive(Window& window);
}  // namespace ScriptedMainWindow
}  // namespace platform
