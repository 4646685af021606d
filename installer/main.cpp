// The installer program: the application object, the shared menu bar and the main window,
// then the event loop until the run ends.
#include "installer/App.h"
#include "installer/MenuBar1.h"
#include "installer/VarnoStubWindow.h"
#include "platform/ScriptedMainWindow.h"

int main(int argc, char** argv) {
    platform::Application::Initialise(argc, argv);
    App app;
    app.SetMenuBar(MenuBar1::Current());
    // The application's Open handler runs first (inside Run); then the main window is made, and
    // its start-up runs in its Open handler before the window is first shown.
    int code = app.Run([] {
        VarnoStubWindow* window = VarnoStubWindow::Current();
        // A window script, when one is given, clicks through the main window too.
        platform::ScriptedMainWindow::Drive(*window);
    });
    VarnoStubWindow::DisposeCurrent();
    return code;
}
