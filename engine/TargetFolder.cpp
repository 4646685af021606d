// The folder that receives the installed folder, and the wait while the system's zip handler
// expands the payload.
#include <algorithm>
#include <memory>

#include "engine/ExpansionEstimate.h"
#include "engine/FailureReason.h"
#include "engine/InstallProgress.h"
#include "engine/LongStep.h"
#include "installer/VarnoStubWindow.h"
#include "platform/app/Application.h"
#include "platform/windows/Controls.h"
#include "platform/windows/FolderDialog.h"
#include "platform/launch/Launcher.h"
#include "platform/windows/MessageBox.h"
#include "platform/app/Ticks.h"

std::string VarnoStubWindow::SelectTargetFolder(const std::string& start, bool emptyOnCancel) {
    platform::FolderDialogOptions dlg;
    dlg.actionCaption = "Select";
    dlg.title = CustomLabel(dlg.title, Label(14));
    dlg.actionCaption = CustomLabel(dlg.actionCaption, Label(15));
    dlg.cancelCaption = CustomLabel(dlg.cancelCaption, Label(3));
    if (!start.empty() && start.front() == '/') dlg.initialFolder = platform::FileItem::FromPath(start);

    platform::FileItemRef chosen = platform::SelectFolder(dlg);
    if (!chosen) return emptyOnCancel ? std::string() : start;
    std::string path = chosen->Path();
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (!chosen->IsWriteable()) {
        // The label table's text first; then which folder, in plain words.
        platform::MsgBox(FailureReason::Message(CustomLabel("Cannot write to selected location.", Label(0)),
                                                FailureReason::NotWritable(path)));
        return {};
    }
    return path;
}

void VarnoStubWindow::ZipFileProcess(const std::string& archivePath, platform::FileItemRef archiveItem) {
    (void)archivePath;
    const std::int64_t length = archiveItem ? archiveItem->Length() : 0;
    const std::int64_t estimate = ExpansionEstimate::Ticks(length, ExpansionEstimate::SlowSystem());
    if (!fProgress) {
        fProgress = std::make_unique<InstallProgress>(ProgressBar1());
        fProgress->Begin();
    }

    // The bar follows the estimate; the wait itself lasts until the zip handler has finished, so
    // nothing after it races the expansion. Without a handler process only the estimate runs.
    // Events run meanwhile; a quit ends the handler (a hung one too) and cancels the installation.
    const std::int64_t start = platform::Ticks();
    auto finished = [&] {
        const std::int64_t now = platform::Ticks();
        fProgress->Expanding(now - start, estimate);
        if (fExpansionHandle) return fExpansionHandle->Finished();
        return start + estimate < now;
    };
    try {
        // The handler's end wakes the wait: the installation goes on the moment it has finished.
        LongStep::WaitFor(finished, fExpansionHandle.get());
    } catch (const LongStep::Cancelled&) {
        // Its output is thrown away: a short grace only, then it is killed (a handler busy writing
        // may not take the polite request at once, and the user is waiting for the program to end).
        if (fExpansionHandle) fExpansionHandle->Terminate(100);
        fExpansionHandle.reset();
        throw;
    }
}
