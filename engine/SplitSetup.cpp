// Setups split over several discs. The installer on the first disc copies itself into the
// temporary folder, tells the copy on the clipboard where it came from, starts it and ends; the
// copy joins the pieces (asking for discs as needed) and installs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/BundleResources.h"
#include "engine/InstallProgress.h"
#include "engine/LongStep.h"
#include "engine/PartialFile.h"
#include "engine/SplitPayload.h"
#include "installer/VarnoStubWindow.h"
#include "platform/app/Application.h"
#include "platform/app/BackgroundWork.h"
#include "platform/app/Clipboard.h"
#include "platform/files/FileItem.h"
#include "platform/launch/Launcher.h"
#include "platform/mac/MacPaths.h"
#include "platform/windows/MessageBox.h"
#include "platform/mac/Shell.h"
#include "platform/files/Streams.h"
#include "platform/mac/Text.h"
#include "platform/app/Ticks.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"

namespace {

const char* const kNextDisc = "Insert next CD.  When you see the CD icon, click YES to continue or NO to quit.";

class WaitCursor {
public:
    WaitCursor() { platform::Application::SetWaitCursor(true); }
    ~WaitCursor() { platform::Application::SetWaitCursor(false); }
};

// The running bundle ("/Volumes/Disc/Setup.app"), taken from the executable's own
// Contents/MacOS/ so that a ".app" in a folder name above it cannot mislead.
std::string RunningBundle() {
    std::string resources = BundleResources::Path();
    const std::string tail = "/Contents/Resources/";
    if (resources.size() <= tail.size()) return {};
    return resources.substr(0, resources.size() - tail.size());
}

// A relocated copy lies inside the temporary folder and carries the first piece of a split
// setup; an ordinary setup that merely runs from somewhere below /tmp is not one.
bool RunsAsRelocatedCopy() {
    const std::string tmp = platform::MacPaths::TemporaryFolder();
    const std::string resources = BundleResources::Path();
    return !tmp.empty() && !resources.empty() && ViewConst::Pos(tmp, ViewConst::GetApplicationPath()) == 1 &&
           ViewConst::FileExists(resources + SplitPayload::PieceName(1));
}

void Fail(VarnoStubWindow& w, const std::string& why) {
    platform::MsgBox(w.CustomLabel("Installation Failed", w.Label(13)) + ViewConst::gLineBreak +
                     ViewConst::gLineBreak + why);
}

enum class Joining { Whole, Declined, Unreadable };

// One piece appended off the main thread, the progress bar following the bytes joined; a quit
// stops it between blocks (LongStep::Cancelled).
bool AppendInBackground(VarnoStubWindow& w, platform::BinaryStream& out, const std::string& path) {
    bool ok = false;
    const std::int64_t before = out.Position();
    std::atomic<std::int64_t> done{0};
    LongStep::Run(
        [&](const platform::CancelToken& cancel) {
            ok = SplitPayload::AppendPiece(out, path, [&](std::int64_t d) {
                done = d;
                return !cancel.Cancelled();
            });
        },
        [&] {
            if (InstallProgress* progress = w.Progress()) progress->Joined(before + done);
        });
    return ok;
}

// Appends "Data#1" and the pieces of `source` to `out`, asking for the next disc while a piece is
// missing. A disc is ejected once it holds nothing more for us, and after the last piece.
Joining JoinPieces(VarnoStubWindow& w, const std::string& data1Path, const std::string& source,
                   platform::BinaryStream& out, std::string& failedPiece) {
    const bool disc = w.SourceFolderIsCD(source);
    auto ejectWhenDone = [&](int next) {
        if (disc && !ViewConst::FileExists(source + SplitPayload::PieceName(next)) &&
            !ViewConst::FileExists(source + SplitPayload::LastPieceName()))
            w.EjectCD();
    };
    if (!AppendInBackground(w, out, data1Path)) {
        failedPiece = data1Path;
        return Joining::Unreadable;
    }
    ejectWhenDone(2);
    int n = 2;
    while (true) {
        std::string name = source + SplitPayload::PieceName(n);
        bool last = false;
        // "Data#End" ends the run only when no later numbered piece shows that this one is missing.
        if (!ViewConst::FileExists(name) && !SplitPayload::LaterPieceExists(source, n)) {
            name = source + SplitPayload::LastPieceName();
            last = true;
        }
        if (ViewConst::FileExists(name)) {
            if (!AppendInBackground(w, out, name)) {
                failedPiece = name;
                return Joining::Unreadable;
            }
            if (last) {
                if (disc) w.EjectCD();
                return Joining::Whole;
            }
            ejectWhenDone(++n);
            continue;
        }
        if (!GlobalsLu::YesNoDlg(w.CustomLabel(kNextDisc, w.Label(16)))) {
            LongStep::CheckQuit();
            return Joining::Declined;
        }
    }
}

// Joins the pieces into a new file at `partPath` and, when they make a whole archive, moves it to
// `archivePath` (the same path when the archive is written in place). Whatever goes wrong, no
// partial archive is left behind and the user is told, except when they chose to stop. True when
// the joining has already spoken for itself (its own message, or the user's No).
bool JoinInto(VarnoStubWindow& w, const std::string& data1Path, const std::string& archivePath,
              const std::string& partPath) {
    WaitCursor wait;
    std::string source = platform::Clipboard::Text();
    auto archive = GlobalsLu::MyGetFolderItem(archivePath);
    auto part = GlobalsLu::MyGetFolderItem(partPath);
    if (!archive || !part) return false;
    // Only a file of ours can stand here: the installation set aside whatever the user had.
    auto clear = [](const platform::FileItemRef& item) {
        if (item->Exists() && (item->IsAlias() || !item->IsFolder())) item->Delete();
    };
    if (partPath == archivePath) clear(part);

    if (source.empty() || source[0] != '/' || source.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
        Fail(w, "The folder that holds the other pieces of this setup is not known. Start the installer again "
                "from its first disc.");
        return true;
    }
    if (source.back() != '/') source += '/';
    PartialFile joining;
    auto out = platform::BinaryStream::CreateExclusive(*part, 0644);
    if (!out) return false;
    joining.Hold(part);

    std::string failedPiece;
    const Joining joined = JoinPieces(w, data1Path, source, *out, failedPiece);
    const bool written = out->Close();
    out.reset();
    bool whole = joined == Joining::Whole && written && SplitPayload::IsWholeArchive(partPath);
    if (whole && partPath != archivePath) {
        clear(archive);
        whole = part->MoveTo(*archive);
    }
    if (whole) {
        joining.Keep();
        return false;
    }

    joining.Remove();
    switch (joined) {
    case Joining::Declined:
        platform::Application::Quit(0);
        break;
    case Joining::Unreadable:
        Fail(w, "This piece of the setup could not be read, or the archive could not take it: " + failedPiece);
        break;
    case Joining::Whole:
        Fail(w, written ? "The pieces of this setup do not make a whole archive: a piece is missing or damaged."
                        : "The joined pieces could not be written to " + archivePath);
        break;
    }
    return true;
}

}  // namespace

bool VarnoStubWindow::RelocateInstaller(const std::string& data1Path) {
    if (RunsAsRelocatedCopy()) return false;
    if (!ViewConst::FileExists(data1Path)) return false;
    const std::string bundle = RunningBundle();
    const std::string tmp = platform::MacPaths::TemporaryFolder();
    if (bundle.empty() || tmp.empty()) return false;

    platform::Clipboard::SetText(ViewConst::ExtractFilePath(bundle));

    // A fresh numbered folder of our own, private like the temporary folder itself: another
    // copy's folder is never reused or emptied.
    if (!ViewConst::gRandom) ViewConst::gRandom = std::make_shared<platform::Random>();
    std::string folder;
    for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
        const std::string candidate = tmp + std::to_string(ViewConst::gRandom->InRange(1000, 9999));
        auto item = GlobalsLu::MyGetFolderItem(candidate);
        if (item && item->CreateAsFolder()) {
            if (item->SetPermissions(0700)) folder = candidate;
            else item->Delete();
        }
    }
    if (folder.empty()) {
        Fail(*this, "No folder for a copy of the installer could be made in " + tmp);
        return true;
    }

    const std::string dest = folder + "/" + ViewConst::ExtractFileName(bundle);
    auto copy = GlobalsLu::MyGetFolderItem(dest);
    std::unique_ptr<platform::LaunchHandle> started;
    if (ViewConst::CopyFile(bundle, dest) && copy) started = platform::Launcher::Launch(*copy);
    if (!started || !started->Started()) {
        ViewConst::DeleteFolderOrApp(folder);
        Fail(*this, "The installer could not be copied to the temporary folder and started from there.");
    }
    return true;
}

bool VarnoStubWindow::RunningRelocatedInstaller() { return RunsAsRelocatedCopy(); }

void VarnoStubWindow::CombineSplitSetup(const std::string& data1Path, const std::string& archivePath) {
    fSplitJoinReported = JoinInto(*this, data1Path, archivePath, archivePath);
}

void VarnoStubWindow::CombineSplitSetupX(const std::string& data1Path, const std::string& archivePath) {
    // Joined beside the archive and put in place only once the last piece is in.
    fSplitJoinReported = JoinInto(*this, data1Path, archivePath, archivePath + ".joining");
}

void VarnoStubWindow::EjectCD() { platform::Shell::Run("/usr/bin/drutil tray eject -drive internal"); }

bool VarnoStubWindow::SourceFolderIsCD(const std::string& sourceFolder) {
    // A disc is a volume of its own under /Volumes/, not the start-up volume's entry there.
    const std::string volumes = "/Volumes/";
    if (ViewConst::Pos(volumes, sourceFolder) != 1) return false;
    const std::string rest = sourceFolder.substr(volumes.size());
    const std::string name = rest.substr(0, rest.find('/'));
    return !name.empty() && name != "." && name != ".." &&
           !platform::Encodings::EqualsNoCase(name, platform::MacPaths::BootVolumeName());
}
