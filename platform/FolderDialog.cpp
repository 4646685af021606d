/*
 * Shows the folder dialog, or takes its answer from ModalAnswers when the test hooks planned one:
 * fail, quit, cancel, the initial folder or a given path. Only Plan::User shows Qt's own directory
 * dialog, run in a loop registered with EventLoops, so that a quit ends it. The host path picked
 * is turned back into a mac path.
 */
#include "platform/FolderDialog.h"

#include <QEventLoop>
#include <QFileDialog>

#include "platform/Application.h"
#include "platform/EventLoops.h"
#include "platform/MacPaths.h"
#include "platform/ModalAnswers.h"
#include "platform/TestHooks.h"
#include "platform/WindowImpl.h"

namespace platform {

FileItemRef SelectFolder(const FolderDialogOptions& options) {
    // A quit already asked for returns nullptr, with no answer taken and nothing shown.
    if (Application::QuitRequested()) return nullptr;
    ModalAnswers::FolderTurn turn = ModalAnswers::NextForFolder(options);
    switch (turn.plan) {
    case ModalAnswers::Plan::Fail:
        throw ModalUnanswered("no answer for the folder dialog \"" + options.title + "\"");
    case ModalAnswers::Plan::Quit:
        Application::Quit(3);
        return nullptr;
    case ModalAnswers::Plan::Answer:
        if (turn.cancelled) return nullptr;
        // May be nullptr when the options name no initial folder.
        if (turn.useInitial) return options.initialFolder;
        return FileItem::FromPath(turn.macPath);
    case ModalAnswers::Plan::User: break;
    }

    QFileDialog dialog(nullptr, ToQ(options.title));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!options.actionCaption.empty()) dialog.setLabelText(QFileDialog::Accept, ToQ(options.actionCaption));
    if (!options.cancelCaption.empty()) dialog.setLabelText(QFileDialog::Reject, ToQ(options.cancelCaption));
    // The dialog works in host paths; the result is turned back into a mac path below.
    if (options.initialFolder) dialog.setDirectory(ToQ(options.initialFolder->HostPath()));
    dialog.setWindowModality(Qt::ApplicationModal);

    // Our own loop, so that a quit ends the dialog like any modal show.
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, [&loop] { loop.exit(0); });
    dialog.open();
    // Push and Pop bracket exec, so the loop is registered only while it runs.
    EventLoops::Push(&loop);
    loop.exec();
    EventLoops::Pop(&loop);
    // Read before hide. A quit during the dialog counts as a cancel even when the dialog was
    // accepted.
    const bool accepted = dialog.result() == QDialog::Accepted && !Application::QuitRequested();
    dialog.hide();
    // Runs only once the loop is popped and the dialog hidden, so anything it throws leaves no
    // dialog on screen.
    EventLoops::RethrowParked();
    if (!accepted) {
        ModalAnswers::Note("  cancelled");
        return nullptr;
    }
    const QStringList picked = dialog.selectedFiles();
    // An empty selection returns nullptr without a note.
    if (picked.isEmpty()) return nullptr;
    std::string mac = MacPaths::FromHost(FromQ(picked.first()));
    ModalAnswers::Note("  picked " + mac);
    return FileItem::FromPath(mac);
}

}  // namespace platform
