// Installing the main payload: target folder, an earlier installation set aside, the archive
// rebuilt and expanded by the system's zip handler, the run-after program.
#include <atomic>
#include <cstdint>
#include <string>

#include "dialogs/YesNoDialog.h"
#include "engine/BundleResources.h"
#include "engine/ChoiceList.h"
#include "engine/FailureReason.h"
#include "engine/InstallProgress.h"
#include "engine/InstallRoom.h"
#include "engine/InstallTransaction.h"
#include "engine/LongStep.h"
#include "engine/PayloadArchive.h"
#include "engine/PreparedArchive.h"
#include "installer/VarnoStubWindow.h"
#include "platform/app/Application.h"
#include "platform/app/BackgroundWork.h"
#include "platform/windows/Controls.h"
#include "platform/files/FileItem.h"
#include "platform/launch/Launcher.h"
#include "platform/mac/MacPaths.h"
#include "platform/mac/Text.h"
#include "platform/windows/MessageBox.h"
#include "platform/app/Ticks.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"

namespace {

bool ItemExists(const std::string& path) {
    auto item = GlobalsLu::MyGetFolderItem(path);
    return item && item->Exists();
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Folders the installation must never move or delete, whatever the target name and the picked
// folder make of the path.
bool IsProtectedFolder(const std::string& path, const std::string& picked) {
    const std::string p = WithoutTrailingSlash(path);
    if (p.empty() || p == "/") return true;
    for (const std::string& keep : {platform::MacPaths::ApplicationsFolder(), platform::MacPaths::HomeFolder(),
                                    platform::MacPaths::SystemFolder(), platform::MacPaths::DesktopFolder(),
                                    platform::MacPaths::TemporaryFolder(), std::string("/Users/"),
                                    std::string("/Volumes/"), std::string("/Library/"), picked})
        if (!keep.empty() && WithoutTrailingSlash(keep) == p) return true;
    // Every folder on the way to the home folder stays too.
    const std::string home = WithoutTrailingSlash(platform::MacPaths::HomeFolder());
    return home.rfind(p + "/", 0) == 0;
}

// Another installer holds the target's record: it is installing into the same place right now.
std::string AnotherInstallationText(const std::string& installed) {
    return "Another installation is running" + ViewConst::gLineBreak + ViewConst::gLineBreak +
           "Another installer is installing " + installed + " right now. Try again once it has finished.";
}

}  // namespace

bool VarnoStubWindow::RoomForWholeInstallation(const std::string& base, const std::string& payloadPath,
                                               FailureReason::Facts& facts, bool& payloadCounted) {
    // Everything the run writes lands inside `base`: the work folder with the payload's archive
    // and its expansion, and the choice and options, whose destinations never lead out of the
    // installed folder. The earlier installation is only set aside, and what a choice or an
    // option replaces too, until the end: nothing is freed on the way.
    InstallRoom room;
    const std::string resources = BundleResources::Path();
    // The archive's copy: a copy made ahead into this folder holds its blocks already.
    std::int64_t copiedAhead = 0;
    if (fPreparedArchive && fPreparedArchive->Folder() == base) copiedAhead = fPreparedArchive->Written();
    room.AddCopy(payloadPath, base, copiedAhead);
    payloadCounted = room.AddExpansion(payloadPath, base, true);
    if (!resources.empty() && !fChosenChoice.empty()) {
        std::string archive;
        for (const auto& entry : ChoiceList::Pickable(fInstallChoices))
            if (platform::Encodings::EqualsNoCase(entry.name, fChosenChoice))
                archive = resources + ViewConst::ExtractFileName(entry.archive);
        if (!archive.empty()) room.AddExpansion(archive, base);
    }
    // A downloaded option's size is known only once it has come.
    if (!resources.empty() && !fChosenOptions.empty())
        for (const auto& entry : ChoiceList::Pickable(fInstallOptions))
            if (ViewConst::FindField(fChosenOptions, ",", entry.name) != 0 && !ChoiceList::IsWebAddress(entry.archive))
                room.AddExpansion(resources + ViewConst::ExtractFileName(entry.archive), base);
    return room.Enough(facts);
}

void VarnoStubWindow::ShowInstallinProgress() {
    MessageLabel()->SetText(CustomLabel("Install in Progress...", Label(19)));
    MessageLabel()->Refresh();
    Refresh();
    platform::Application::DoEvents(0);
    LongStep::CheckQuit();
}

void VarnoStubWindow::ZipFileDelete(const std::string& archivePath, platform::FileItemRef afterItem) {
    // The run-after program comes up in front of its own accord; raising the installer's window
    // here would put it above the program.
    if (afterItem) platform::Launcher::Launch(*afterItem);
    // A few attempts, a second apart; an archive that will not go is left where it is.
    for (int attempt = 0; attempt < 5 && ViewConst::FileExists(archivePath); ++attempt) {
        if (attempt > 0) {
            const std::int64_t until = platform::Ticks() + 60;
            platform::WaitWhileEventsRun([until] { return platform::Ticks() > until; });
        }
        // Freeing a large file's blocks takes a while: off the main thread.
        LongStep::RunToEnd([&archivePath] { ViewConst::DeleteFile(archivePath); });
    }
}

void VarnoStubWindow::PrepareArchive() {
    const std::string resources = BundleResources::Path();
    if (resources.empty() || ViewConst::FileExists(resources + "Data#1")) return;
    fPreparedArchive = PreparedArchive::Start(
        resources + "Data2", WithoutTrailingSlash(ViewConst::MyAbsolutePath(ViewConst::GetApplicationFolder())));
}

void VarnoStubWindow::ExpandFolder() {
    InfoBtn()->SetVisible(false);

    // The payload and the run-after program, both resolved before anything is installed.
    const std::string resources = BundleResources::Path();
    std::string payloadPath, firstPiecePath;
    platform::FileItemRef afterItem;
    if (!resources.empty()) {
        payloadPath = resources + "Data2";
        firstPiecePath = resources + "Data#1";
        if (!fExecuteAfterName.empty()) {
            if (SpecialPath(fExecuteAfterName)) {
                if (ViewConst::FileExists(fExecuteAfterName)) afterItem = GlobalsLu::MyGetFolderItem(fExecuteAfterName);
            } else {
                afterItem = GlobalsLu::MyGetFolderItem(resources + fExecuteAfterName);
            }
        }
    }

    if (RelocateInstaller(firstPiecePath)) {
        fTargetFolder.clear();
        return;
    }

    // The target: a plain folder name inside the Applications folder or a picked folder.
    const std::string name = fTargetFolder;
    if (!TargetFolderNameIsSafe()) {
        platform::MsgBox(CustomLabel("Installation Failed", Label(13)));
        fTargetFolder.clear();
        return;
    }
    std::string base;
    if (fApplicationFolder) {
        base = WithoutTrailingSlash(ViewConst::MyAbsolutePath(ViewConst::GetApplicationFolder()));
    } else {
        base = SelectTargetFolder(ViewConst::GetApplicationPath(), true);
        if (base.empty()) {
            fTargetFolder.clear();
            return;
        }
    }
    fTargetFolder = base + "/" + name;
    const std::string installed = fTargetFolder;
    if (IsProtectedFolder(installed, base)) {
        platform::MsgBox(CustomLabel("Installation Failed", Label(13)));
        fTargetFolder.clear();
        return;
    }

    if (fInstallationPatch && !ViewConst::DirectoryExists(installed)) {
        platform::MsgBox(CustomLabel("Patch Failed.  No installation folder exists.", Label(18)));
        fTargetFolder.clear();
        return;
    }

    // The record is taken before anything beside the target is touched, a patch's leftover patch
    // folder included; a patch holds the installed folder's record too. What an earlier run that
    // was cut short left is settled on the way.
    if (fInstallationPatch) fTargetFolder = installed + "Patch";
    auto tx = InstallTransaction::Begin(fTargetFolder, fInstallationPatch ? installed : std::string());
    if (!tx) {
        platform::MsgBox(AnotherInstallationText(installed));
        fTargetFolder.clear();
        return;
    }
    // The room the whole installation holds at once, measured before anything is written: a disk
    // too small is told once, with all it lacks.
    bool payloadCounted = false;
    {
        FailureReason::Facts room;
        room.folderChosen = !fApplicationFolder;
        if (!RoomForWholeInstallation(base, payloadPath, room, payloadCounted)) {
            platform::MsgBox(FailureReason::Message(CustomLabel("Installation Failed", Label(13)), room));
            fTargetFolder.clear();
            return;
        }
    }
    // Clear the way. An earlier installation (a patch's leftover patch folder, without a question)
    // is only moved aside here; it is deleted once the whole installation stands, and comes back
    // when the installation fails or is cancelled.
    if (fInstallationPatch && ItemExists(fTargetFolder)) {
        ShowInstallinProgress();
        tx->SetAsideExisting();
    }
    const bool replacing = ItemExists(fTargetFolder);
    if (replacing && fPromptToReplace) {
        YesNoDialog ask;
        ask.SetTitle(CustomLabel(ask.Title(), Label(10)));
        ask.ConfirmLabel1()->SetText(CustomLabel(ask.ConfirmLabel1()->Text(), Label(11)));
        ask.ConfirmLabel2()->SetText(CustomLabel(ask.ConfirmLabel2()->Text(), Label(12)));
        ask.ConfirmLabel3()->SetText(fTargetFolder);
        ask.CancelBtn()->SetCaption(CustomLabel(ask.CancelBtn()->Caption(), Label(3)));
        ask.OKBtn()->SetCaption(CustomLabel(ask.OKBtn()->Caption(), Label(4)));
        ask.ShowModal();
        if (ask.fBtnName != "OKBtn") {
            fTargetFolder.clear();
            return;
        }
    }
    // The earlier installation stays at its place, usable, while the archive is copied and
    // expanded; it is set aside only just before the new folder moves in (below). Its files
    // leave the system's cache meanwhile.
    if (replacing) tx->LetGoOfExisting();

    // Rebuild the plain archive in a work folder of our own beside the target: whatever the
    // expansion makes lands there, and nothing of anybody else's is in the way or touched.
    ShowInstallinProgress();
    const std::string work = tx->MakeWorkFolder();
    fProgress = std::make_unique<InstallProgress>(ProgressBar1());
    fProgress->Begin();
    std::string archivePath;
    // A run that is cancelled or fails lets go of the rebuilt archive before the earlier
    // installation is put back: its name goes at once and its blocks are freed after the program,
    // so neither the putting back nor the program's end waits for a disk busy writing it.
    struct LetGoOfArchive {
        const std::string& path;
        void operator()() const {
            if (!path.empty() && ViewConst::FileExists(path)) ViewConst::DeleteFile(path);
        }
        ~LetGoOfArchive() {
            try {
                (*this)();
            } catch (...) {
            }
        }
    } letGoOfArchive{archivePath};
    bool built = false;
    // A join that failed has said why itself (or the user stopped it): no second message then.
    bool failureTold = false;
    // Why a step failed, in the user's words. The room for the expansion is measured here only
    // when it was not counted before the run (a payload joined from its pieces).
    FailureReason::Facts failure;
    if (work.empty()) failure = FailureReason::NotWritable(base, "no work folder can be made in " + base);
    failure.folderChosen = !fApplicationFolder;
    // Rebuilt ahead into the folder the installation goes to: it has only to be named. Named or
    // not, it is let go of before the room is measured, which its blocks would otherwise take.
    std::unique_ptr<PreparedArchive> prepared = std::move(fPreparedArchive);
    const bool taken = !work.empty() && prepared && prepared->Folder() == base &&
                       prepared->TakeAs(work + "/" + name + ".zip");
    prepared.reset();
    if (taken) {
        archivePath = work + "/" + name + ".zip";
        built = true;
    } else if (!work.empty()) {
        archivePath = work + "/" + name + ".zip";
        if (ViewConst::FileExists(firstPiecePath)) {
            fSplitJoinReported = false;
            CombineSplitSetup(firstPiecePath, archivePath);
            LongStep::CheckQuit();
            failureTold = fSplitJoinReported;
            // The pieces were unscrambled as they were joined.
            built = ViewConst::FileExists(archivePath);
        } else {
            std::atomic<std::int64_t> done{0}, total{0};
            LongStep::Run(
                [&](const platform::CancelToken& cancel) {
                    built = PayloadArchive::Rebuild(payloadPath, archivePath, [&](std::int64_t d, std::int64_t t) {
                        done = d;
                        total = t;
                        return !cancel.Cancelled();
                    });
                },
                [&] { fProgress->Rebuilt(done, total); });
        }
    }

    // Expand it with the system's handler and wait until the handler has finished.
    bool expanded = false;
    std::string reason;   // the zip handler's own word on a failed expansion
    const std::string expandedFolder = work + "/" + ViewConst::ExtractFileName(fTargetFolder);
    auto archiveItem = built ? GlobalsLu::MyGetFolderItem(archivePath) : nullptr;
    bool handlerDone = false;
    if (archiveItem && (payloadCounted || FailureReason::RoomToExpand(archivePath, base, failure))) {
        fProgress->Rebuilt(1, 1);
        fExpansionHandle = platform::Launcher::LaunchTied(*archiveItem);
        ZipFileProcess(archivePath, archiveItem);
        expanded = fExpansionHandle && fExpansionHandle->Started() && fExpansionHandle->Wait() == 0 &&
                   ViewConst::DirectoryExists(expandedFolder);
        handlerDone = fExpansionHandle && fExpansionHandle->Started() && fExpansionHandle->ExitStatus() == 0;
        if (fExpansionHandle && !handlerDone) reason = fExpansionHandle->ErrorLine();
        if (!reason.empty()) FailureReason::Failed(reason, base, failure);
        fExpansionHandle.reset();
        // The archive has served: it goes before anything else is written, so that what of it
        // the disk has not yet been given is let go rather than written out.
        LongStep::RunToEnd([&archivePath] { ViewConst::DeleteFile(archivePath); });
    }
    // A patch folder that did not arrive under its name is the patch step's own "Patch Not
    // Found"; nothing was replaced, so the installation goes on from there.
    const bool patchNotFound = fInstallationPatch && handlerDone && !expanded;
    // Something another program put at the target meanwhile is not the earlier installation the
    // user agreed to replace: it stays, and the installation fails as when the target is taken.
    if (expanded && replacing && tx->ExistingChanged()) expanded = false;
    bool setAside = true;
    if (expanded && replacing) {
        setAside = tx->SetAsideExisting();
        for (int wait : {1, 3}) {
            if (setAside) break;
            const std::int64_t until = platform::Ticks() + 60 * wait;
            LongStep::WaitFor([until] { return platform::Ticks() > until; });
            setAside = tx->SetAsideExisting();
        }
        if (!setAside) {
            letGoOfArchive();
            tx->RollBack();
            platform::MsgBox("Install Aborted" + ViewConst::gLineBreak + ViewConst::gLineBreak +
                             "Unable to delete existing installed folder.  Reboot the computer and try again or "
                             "manually delete the previously installed application folder.");
            fTargetFolder.clear();
            return;
        }
    }
    if (expanded) expanded = tx->Place(expandedFolder);
    if (!expanded && !patchNotFound) {
        // Everything the run made is in its work folder, or at the target once placed.
        letGoOfArchive();
        tx->RollBack();
        if (!failureTold) platform::MsgBox(FailureReason::Message(CustomLabel("Installation Failed", Label(13)), failure));
        fTargetFolder.clear();
        return;
    }
    // From here on the installation under way is the window's: the later steps set aside what
    // they replace through it, and a quit after any of them undoes it all (EndTransaction).
    fTransaction = std::move(tx);
    fProgress->Expanded();
    LongStep::CheckQuit();

    if (fInstallationPatch) {
        ApplyInstallationPatch();
        // The patch folder is gone now; what follows adds to the installed folder.
        fTargetFolder = installed;
        LongStep::CheckQuit();
    }
    PostInstallCopy();
    LongStep::CheckQuit();
    // The earlier installation is deleted once the choice and options are in too.
    ZipFileDelete(archivePath, afterItem);
}

void VarnoStubWindow::InstallChosen(const std::string& choice, const std::string& options) {
    // A quit during the installation (Quit button, menu, SIGTERM) cancels it: the long steps
    // throw, and the installation under way undoes itself on the way out.
    try {
        fChosenChoice = choice;
        fChosenOptions = options;
        ExpandFolder();
        ExpandChoiceAndOptions(choice, options);
    } catch (const LongStep::Cancelled&) {
        EndTransaction(false);
    }
}

void VarnoStubWindow::EndTransaction(bool keep) {
    fExpansionHandle.reset();
    if (!fTransaction) return;
    std::unique_ptr<InstallTransaction> tx = std::move(fTransaction);
    if (!keep) {
        tx->RollBack();
        return;
    }
    const std::string leftOver = tx->Complete();
    if (fProgress) fProgress->Finished();
    if (!leftOver.empty())
        platform::MsgBox("The earlier installation could not be deleted." + ViewConst::gLineBreak +
                         ViewConst::gLineBreak + "It is kept at " + leftOver + " for you to remove.");
}
