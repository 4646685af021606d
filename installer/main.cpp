// The installer program: the application object, the shared menu bar and the main window,
// then the event loop until the run ends.
#include <exception>
#include <iostream>

#include "engine/InstallTransaction.h"
#include "installer/App.h"
#include "installer/MenuBar1.h"
#include "installer/VarnoStubWindow.h"
#include "platform/app/BackgroundDelete.h"
#include "platform/files/RecordFile.h"
#include "platform/scripted/ScriptedMainWindow.h"

int main(int argc, char** argv) {
    // Started again by itself to finish removing an earlier installation after the run ended.
    int removalCode = 0;
    std::unique_ptr<platform::RecordFile> handed;
    if (platform::BackgroundDelete::HandedOverRecord(argc, argv, handed, removalCode))
        return handed ? InstallTransaction::FinishHandedOver(std::move(handed)) : removalCode;
    platform::Application::Initialise(argc, argv);
    App app;
    app.SetMenuBar(MenuBar1::Current());
    int code = 1;
    // A failure a handler let through ends the run here, after the stack has unwound, so that the
    // guards on the way put back what the installation had set aside.
    try {
        // The application's Open handler runs first (inside Run); then the main window is made,
        // and its start-up runs in its Open handler before the window is first shown.
        code = app.Run([] {
            VarnoStubWindow* window = VarnoStubWindow::Current();
            // A window script, when one is given, clicks through the main window too.
            platform::ScriptedMainWindow::Drive(*window);
        });
    } catch (const std::exception& e) {
        std::cerr << "The installer stopped: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "The installer stopped on an unknown failure.\n";
    }
    VarnoStubWindow::DisposeCurrent();
    // A set-aside earlier installation still being removed is left to a process of its own.
    platform::BackgroundDelete::LeaveTrees();
    return code;
}
