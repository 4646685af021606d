// Installing the picked choice and the ticked options after the payload, then the release notes
// and the completion address.
#include <iostream>
#include <string>
#include <vector>

#include "dialogs/LicenseAgreementWindow.h"
#include "dialogs/TPreActivationMessageHTMLDlg.h"
#include "engine/BundleResources.h"
#include "engine/ChoiceList.h"
#include "engine/DestinationRule.h"
#include "engine/InstallTransaction.h"
#include "engine/LongStep.h"
#include "engine/PartialFile.h"
#include "installer/VarnoStubWindow.h"
#include "platform/app/Application.h"
#include "platform/app/BackgroundWork.h"
#include "platform/windows/Controls.h"
#include "platform/files/FileItem.h"
#include "platform/net/Http.h"
#include "platform/launch/Launcher.h"
#include "platform/windows/MessageBox.h"
#include "platform/files/Streams.h"
#include "platform/mac/Text.h"
#include "support/GlobalsLu.h"
#include "support/Security.h"
#include "support/ViewConst.h"

namespace {

constexpr int kDownloadTimeoutSeconds = 20;
// Anything shorter is an error page or a broken reply, never an archive of ours.
constexpr long long kMinimumDownload = 10000;

// Moves every item of `from` into `into`. A folder meeting a folder of the same name is merged
// into it rather than replacing it; each failed move is reported. With `tx`, an item that lands
// inside the folder the installation under way patches is laid there through it: what it
// replaces is set aside, and undoing the installation takes it out and puts that back.
void MergeItems(const std::string& from, const std::string& into, InstallTransaction* tx) {
    auto folder = GlobalsLu::MyGetFolderItem(from);
    if (!folder || !folder->IsFolder()) return;
    const std::vector<platform::FileItemRef> items = folder->TrueChildren();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const platform::FileItemRef& item = *it;
        if (!item) continue;
        const std::string name = item->Name();
        const std::string source = from + "/" + name;
        const std::string target = into + "/" + name;
        auto existing = GlobalsLu::MyGetFolderItem(target);
        const bool bothFolders = !item->IsAlias() && item->IsFolder() && existing && existing->Exists() &&
                                 !existing->IsAlias() && existing->IsFolder();
        if (bothFolders) {
            MergeItems(source, target, tx);
            continue;
        }
        bool moved = false;
        // A folder standing there is not replaced by a file, as without an installation under way.
        const bool overFolder = existing && existing->Exists() && !existing->IsAlias() && existing->IsFolder();
        if (tx && !overFolder && tx->Stashes(target)) {
            const auto laid = tx->LayInPlace(source, target);
            moved = laid == InstallTransaction::Laid::Moved;
            // Across file systems: set aside, then moved the platform's way (a copy).
            if (laid == InstallTransaction::Laid::NotMoved && tx->Stash(target)) {
                moved = ViewConst::RenameFile(source, target);
                if (moved)
                    tx->StashMade(target);
                else
                    tx->Unstash(target);
            }
        } else {
            moved = ViewConst::RenameFile(source, target);
        }
        if (!moved) platform::MsgBox("Failed to create " + target);
    }
}

// What MergeItems moves, and each folder it moves into, by the same walk.
void MergeMoves(const std::string& from, const std::string& into, std::vector<std::string>& moves) {
    auto folder = GlobalsLu::MyGetFolderItem(from);
    if (!folder || !folder->IsFolder()) return;
    moves.push_back(into);
    for (const platform::FileItemRef& item : folder->TrueChildren()) {
        if (!item) continue;
        const std::string target = into + "/" + item->Name();
        auto existing = GlobalsLu::MyGetFolderItem(target);
        if (!item->IsAlias() && item->IsFolder() && existing && existing->Exists() && !existing->IsAlias() &&
            existing->IsFolder())
            MergeMoves(from + "/" + item->Name(), target, moves);
        else
            moves.push_back(target);
    }
}

void Merge(const std::string& expansionFolder, const std::string& mergeTarget, InstallTransaction* tx) {
    // The record is written again first, naming what moves: the next run, seeing those changed
    // only just after it, knows the change for this run's own.
    if (tx) {
        std::vector<std::string> moves;
        MergeMoves(expansionFolder, mergeTarget, moves);
        tx->Touch(moves);
    }
    MergeItems(expansionFolder, mergeTarget, tx);
    // The step has ended: its list written through, the folders it held let go.
    if (tx) tx->Flush();
    ViewConst::DeleteFolderOrApp(expansionFolder);
}

// After a failed expansion: the temporary "_Choice"/"_Option" folder goes, and so does a
// destination folder that the failed expansion itself created.
void CleanUpFailed(const DestinationRule::Placement& placement) {
    if (ViewConst::DirectoryExists(placement.expansionFolder)) ViewConst::DeleteFolderOrApp(placement.expansionFolder);
}

// The archive tool's reason for a failed expansion, as a line below the message.
std::string Below(const std::string& reason) {
    return reason.empty() ? std::string() : ViewConst::gLineBreak + ViewConst::gLineBreak + reason;
}

// An archive whose destination is a new folder inside the installed folder is expanded in the
// run's work folder and moved into place as one step, recorded first (InstallTransaction::
// PlaceMade): a kill or a quit during the expansion leaves nothing of it inside the installed
// folder, only in the work folder, which goes with the run. Of a destination "a/b" where "a" is
// missing too, "a" moves, "b" inside it.
struct Staging {
    bool used = false;
    std::string scratch;      // the run's folder in the work folder, for this archive alone
    std::string expandInto;   // where the archive is expanded, inside `scratch`
    std::string from, to;     // what moves into place, and where
};

Staging StagingFor(const DestinationRule::Placement& placement, const std::string& installed, const std::string& work,
                   const std::string& suffix, InstallTransaction* tx) {
    Staging s;
    const std::string& dest = placement.expansionFolder;
    if (!tx || work.empty() || !placement.valid || !placement.mergeTarget.empty() || installed.empty() ||
        dest.size() <= installed.size() + 1 || dest.compare(0, installed.size() + 1, installed + "/") != 0)
        return s;
    // The field's folders, without empty or "." parts.
    std::vector<std::string> parts;
    const std::string rel = dest.substr(installed.size() + 1);
    for (std::size_t a = 0; a <= rel.size();) {
        std::size_t b = rel.find('/', a);
        if (b == std::string::npos) b = rel.size();
        const std::string part = rel.substr(a, b - a);
        if (!part.empty() && part != ".") parts.push_back(part);
        a = b + 1;
    }
    if (parts.empty()) return s;
    // The outermost folder of the way that is missing moves; the ones before it stand already.
    std::size_t first = parts.size() - 1;
    std::string at = installed;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at += "/" + parts[i];
        if (!ViewConst::DirectoryExists(at)) {
            first = i;
            break;
        }
    }
    static int count = 0;
    s.scratch = work + "/" + suffix + "-" + std::to_string(++count);
    s.to = installed;
    for (std::size_t i = 0; i <= first; ++i) s.to += "/" + parts[i];
    s.from = s.scratch + "/" + parts[first];
    s.expandInto = s.from;
    for (std::size_t i = first + 1; i < parts.size(); ++i) s.expandInto += "/" + parts[i];
    s.used = true;
    return s;
}

// After the expansion into `staging` (`expanded` when it succeeded): moved into place. What is
// left of it in the work folder goes.
bool PlaceStaged(const Staging& staging, bool expanded, InstallTransaction* tx, std::string& reason) {
    const bool placed = expanded && tx->PlaceMade(staging.from, staging.to);
    if (expanded && !placed && reason.empty()) reason = "It could not be moved to " + staging.to + ".";
    if (ViewConst::DirectoryExists(staging.scratch))
        LongStep::RunToEnd([&staging] { ViewConst::DeleteFolderOrApp(staging.scratch); });
    return placed;
}

bool ExpandLocal(const std::string& archive, const DestinationRule::Placement& placement, const Staging& staging,
                 std::string& reason, InstallTransaction* tx) {
    reason.clear();
    if (!placement.valid || !ViewConst::FileExists(archive)) return false;
    if (staging.used) {
        bool expanded = false;
        LongStep::Run([&](const platform::CancelToken&) {
            expanded = ViewConst::ZipFileToFolder(archive, staging.expandInto, true, reason);
        });
        return PlaceStaged(staging, expanded, tx, reason);
    }
    const bool existedBefore = ViewConst::DirectoryExists(placement.expansionFolder);
    bool expanded = false;
    LongStep::Run([&](const platform::CancelToken&) {
        expanded = ViewConst::ZipFileToFolder(archive, placement.expansionFolder, true, reason);
    });
    if (!expanded) {
        if (!placement.mergeTarget.empty() || !existedBefore) CleanUpFailed(placement);
        return false;
    }
    if (!placement.mergeTarget.empty()) Merge(placement.expansionFolder, placement.mergeTarget, tx);
    return true;
}

// An archive whose items are merged into an existing folder is expanded inside the installation's
// work folder, so that a quit or a crash leaves nothing of it beside the destination.
DestinationRule::Placement InWorkFolder(DestinationRule::Placement placement, const std::string& work) {
    if (placement.valid && !placement.mergeTarget.empty() && !work.empty())
        placement.expansionFolder = work + "/" + ViewConst::ExtractFileName(placement.expansionFolder);
    return placement;
}

}  // namespace

void VarnoStubWindow::ExpandChoiceAndOptions(const std::string& choice, const std::string& options) {
    // Nothing was installed by this process: nothing to add to, no notes, no address.
    if (fTargetFolder.empty()) return;
    const std::string resources = BundleResources::Path();
    const std::string work = fTransaction ? fTransaction->WorkFolder() : std::string();
    // Merged through the installation under way: a patch setup's choice and options land in the
    // installed folder it patched, and what they replace there is set aside.
    InstallTransaction* const merging = fTransaction.get();

    if (!choice.empty() || !options.empty()) {
        Security::MyProcessToTop();
        MessageLabel()->SetText(CustomLabel("Please Wait", Label(21)));
        Refresh();
        platform::Application::DoEvents(0);
    }

    if (!choice.empty()) {
        bool found = false;
        std::string archive;
        DestinationRule::Placement placement;
        for (const auto& entry : ChoiceList::Pickable(fInstallChoices)) {
            if (!platform::Encodings::EqualsNoCase(entry.name, choice)) continue;
            found = true;
            archive = resources + ViewConst::ExtractFileName(entry.archive);
            placement = InWorkFolder(DestinationRule::Apply(fTargetFolder, entry.destination, "_Choice"), work);
        }
        const Staging staging = StagingFor(placement, fTargetFolder, work, "_Choice", merging);
        std::string reason;
        if (!found || resources.empty() || !ExpandLocal(archive, placement, staging, reason, merging)) {
            LongStep::CheckQuit();
            platform::MsgBox("Install failed for selected choice" + Below(reason));
        }
    }

    if (!options.empty()) {
        for (const auto& entry : ChoiceList::Pickable(fInstallOptions)) {
            if (ViewConst::FindField(options, ",", entry.name) == 0) continue;
            const auto placement =
                InWorkFolder(DestinationRule::Apply(fTargetFolder, entry.destination, "_Option"), work);
            const bool existed = !placement.mergeTarget.empty();
            const Staging staging = StagingFor(placement, fTargetFolder, work, "_Option", merging);
            bool ok = false;
            std::string reason;
            if (ChoiceList::IsWebAddress(entry.archive)) {
                MessageLabel()->SetText(CustomLabel("Installing Options", Label(22)) + " " + entry.name);
                Refresh();
                platform::Application::DoEvents(0);
                if (placement.valid && staging.used) {
                    ok = DownloadURL(entry.archive, ChoiceList::DownloadFileName(entry.archive), staging.expandInto,
                                     false);
                    ok = PlaceStaged(staging, ok, merging, reason);
                } else if (placement.valid) {
                    // A leftover temporary folder of an earlier run must not mix with this one.
                    if (existed && ViewConst::DirectoryExists(placement.expansionFolder))
                        ViewConst::DeleteFolderOrApp(placement.expansionFolder);
                    const bool folderBefore = ViewConst::DirectoryExists(placement.expansionFolder);
                    ok = DownloadURL(entry.archive, ChoiceList::DownloadFileName(entry.archive),
                                     placement.expansionFolder, existed);
                    if (ok && existed) Merge(placement.expansionFolder, placement.mergeTarget, merging);
                    if (!ok && (existed || !folderBefore)) CleanUpFailed(placement);
                }
                MessageLabel()->SetText(CustomLabel("Please Wait", Label(21)));
                Refresh();
                platform::Application::DoEvents(0);
            } else {
                ok = !resources.empty() && ExpandLocal(resources + ViewConst::ExtractFileName(entry.archive), placement,
                                                       staging, reason, merging);
            }
            LongStep::CheckQuit();
            if (!ok) platform::MsgBox("Install failed for option " + entry.name + Below(reason));
        }
    }

    // The installation stands: the earlier one, set aside until now, goes.
    LongStep::CheckQuit();
    EndTransaction(true);

    // Past this point nothing is undone. A quit that comes now (during the last step above or
    // the release notes) lets the installation stand and ends the program at once: no notes, no
    // completion address.
    auto quitAfterCompletion = [this] {
        if (!platform::Application::QuitRequested()) return false;
        std::cerr << "varno-installer: the quit came after the point of no return: the installation of "
                  << fTargetFolder << " is complete and stays\n";
        return true;
    };
    if (quitAfterCompletion()) return;

    if (!fPostInstallNotes.empty()) {
        const std::string title = CustomLabel("Release Notes", Label(26));
        if (ViewConst::Pos("<HTML>", fPostInstallNotes) > 0) {
            TPreActivationMessageHTMLDlg notes;
            notes.SetTitle(title);
            notes.QuitBtn()->SetVisible(false);
            notes.ContinueBtn()->SetCaption(CustomLabel("OK", Label(4)));
            notes.LoadPage(fPostInstallNotes);
            notes.ShowModal();
        } else {
            LicenseAgreementWindow notes;
            notes.SetTitle(title);
            notes.QuitBtn()->SetVisible(false);
            notes.OKBtn()->SetCaption(CustomLabel("OK", Label(4)));
            notes.AgreementEdit()->SetText(fPostInstallNotes);
            notes.ShowModal();
        }
    }

    if (quitAfterCompletion()) return;
    if (!fCompletionURL.empty()) platform::Launcher::OpenURL(fCompletionURL);
}

bool VarnoStubWindow::DownloadURL(const std::string& url, const std::string& fileName, const std::string& dest,
                                  bool existed) {
    (void)existed;
    // The download waits in the private temporary folder, readable by this account only, never
    // beside the destination where it could replace a file of the user's.
    std::string name = fileName;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) name = "download.zip";
    auto unique = platform::FileItem::NewTemporaryFile();
    auto file = unique ? GlobalsLu::MyGetFolderItem(unique->Path() + "-" + name) : nullptr;
    if (!file || !platform::BinaryStream::CreateExclusive(*file, 0600)) {
        platform::MsgBox("Install of download failed.  Check account permissions.");
        return false;
    }
    // The download goes once it has been expanded, or failed, or the installation is cut short.
    PartialFile download;
    download.Hold(file);

    const platform::HttpResult got = platform::HttpGetToFile(url, *file, kDownloadTimeoutSeconds);
    if (!got.ok || got.bytes < kMinimumDownload) {
        download.Remove();
        platform::MsgBox("Setup file download failed.");
        return false;
    }
    file->SetPermissions(0600);

    bool ok = false;
    LongStep::Run([&](const platform::CancelToken&) { ok = ViewConst::ZipFileToFolder(file->Path(), dest, false); });
    download.Remove();
    return ok;
}
