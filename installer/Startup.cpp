// Start-up: account probe, setup description, system requirements and the dressed window.
#include "installer/VarnoStubWindow.h"

#include <cerrno>
#include <memory>

#include "engine/InstallTransaction.h"
#include "engine/PendingInstallations.h"
#include "installer/FlagGuard.h"
#include "platform/app/Application.h"
#include "platform/windows/Controls.h"
#include "platform/files/FileTree.h"
#include "platform/files/FileItem.h"
#include "platform/windows/MessageBox.h"
#include "platform/windows/Picture.h"
#include "platform/files/Streams.h"
#include "platform/mac/SystemInfo.h"
#include "platform/mac/Text.h"
#include "support/GlobalsLu.h"
#include "support/Security.h"
#include "support/ViewConst.h"

namespace {

// A picture built from a pixel string; with `whiteIsClear`, white pixels are drawn transparent.
std::unique_ptr<platform::Picture> BuildPicture(std::int64_t width, std::int64_t height,
                                                const std::string& pixels, bool whiteIsClear) {
    auto picture = ViewConst::PixelStringToPicture(width, height, pixels);
    if (!picture || !whiteIsClear) return picture;
    const platform::Color white{255, 255, 255, 255};
    for (int y = 0; y < picture->Height(); ++y)
        for (int x = 0; x < picture->Width(); ++x)
            if (picture->Pixel(x, y) == white) picture->SetPixel(x, y, platform::Color{255, 255, 255, 0});
    return picture;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start-up

void VarnoStubWindow::DoStartup() {
    Security::MyProcessToTop();
    if (!CheckAdminAccount()) {
        platform::Application::Quit(0);
        return;
    }
    if (!ReadData()) {
        platform::MsgBox(CustomLabel("Installation Failed", Label(13)));
        platform::Application::Quit(0);
        return;
    }
    if (!TargetFolderNameIsSafe()) {
        platform::MsgBox(CustomLabel("Installation Failed", Label(13)));
        platform::Application::Quit(0);
        return;
    }
    // Begun first, so that as much of it as can be is done by the time Install is pressed.
    if (fApplicationFolder) PrepareArchive();
    // An installation that an earlier run of any setup left half-done (the installer killed, the
    // machine stopped) is finished or undone before anything else happens, wherever it was; only
    // the removal of an earlier installation that a finished run left behind, which decides
    // nothing, goes on in the background.
    PendingInstallations::SettleAll();
    // A killed run's download and notes page in the private temporary folder go too.
    platform::FileItem::RemoveEndedTemporaryFiles();
    if (fApplicationFolder) {
        const std::string target = ViewConst::MyAbsolutePath(ViewConst::GetApplicationFolder()) + fTargetFolder;
        InstallTransaction::Recover(target, true);
        if (fInstallationPatch) InstallTransaction::Recover(target + "Patch", true);
    }
    if (!CheckMinOSorRAM()) {
        platform::Application::Quit(0);
        return;
    }
    if (RunningRelocatedInstaller()) {
        Hide();
        Security::MyProcessToTop();
        std::string choice, options;
        if (SelectChoiceAndOptions(choice, options)) {
            FlagGuard running(fInstallRunning);
            InstallChosen(choice, options);
        }
        platform::Application::Quit(0);
        return;
    }
    if (!DoExecuteBefore()) {
        platform::Application::Quit(0);
        return;
    }
    DressWindow();
}

void VarnoStubWindow::DressWindow() {
    SetTitle(CustomLabel(Title(), fWindowTitle));
    if (!fInfo.empty()) InfoBtn()->SetCaption(CustomLabel(InfoBtn()->Caption(), Label(6)));
    QuitBtn()->SetCaption(CustomLabel(QuitBtn()->Caption(), Label(1)));
    InstallBtn()->SetCaption(CustomLabel(InstallBtn()->Caption(), Label(2)));
    if (!fCopyright.empty()) {
        CopyrightLabel()->SetText(fCopyright);
        CopyrightLabel()->SetVisible(true);
    }
    MessageLabel()->SetText(fMessage);
    if (fCenterMessage) MessageLabel()->SetAlignment(platform::TextAlign::Center);

    if (!fPicturePixelStr.empty()) {
        if (auto picture = BuildPicture(fPictureWidth, fPictureHeight, fPicturePixelStr, true)) {
            PictureCanvas()->SetBackdrop(picture.get());
            PictureCanvas()->SetVisible(true);
        }
    }
    if (!fLogoPixelStr.empty()) {
        if (auto picture = BuildPicture(fLogoWidth, fLogoHeight, fLogoPixelStr, true)) {
            LogoCanvas()->SetBackdrop(picture.get());
            LogoCanvas()->SetVisible(true);
        }
    }
    if (!fBackgroundPixelStr.empty()) {
        if (auto picture = BuildPicture(fBackgroundWidth, fBackgroundHeight, fBackgroundPixelStr, false))
            SetBackdrop(picture.get());
    }
    if (!fURLActual.empty() || !fURLDisplayed.empty()) {
        if (fURLDisplayed.empty()) fURLDisplayed = fURLActual;
        URLLabel()->SetVisible(true);
        URLLabel()->SetText(fURLDisplayed);
    }
    if (!fInfo.empty()) {
        InfoBtn()->SetVisible(true);
        Refresh();
    }
}

bool VarnoStubWindow::CheckAdminAccount() {
    const std::string cannot =
        "Cannot Install" + ViewConst::gLineBreak + ViewConst::gLineBreak +
        "An Administrator account is required to run this installer.";
    std::string folder = ViewConst::MyAbsolutePath(ViewConst::GetApplicationFolder());
    if (folder.empty()) return false;
    if (!ViewConst::DirectoryExists(folder)) {   // a file in its place: nothing can go there
        platform::MsgBox(cannot);
        return false;
    }

    // A file without a name, where the file system makes one: nothing is left if the run ends
    // here, whatever way it ends.
    if (const auto writable = platform::FileTree::CanMakeFilesIn(folder)) {
        if (!*writable) platform::MsgBox(cannot);
        return *writable;
    }
    // Otherwise the probe is a file of our own, made exclusively under a name nothing else uses,
    // so that no file of the user's is replaced or deleted; only the file made here is deleted.
    platform::Random random;
    platform::FileItemRef probe;
    for (int attempt = 0; attempt < 50 && !probe; ++attempt) {
        std::string path = folder + ".VarnoInstallerProbe-" + std::to_string(random.InRange(100000, 999999));
        probe = GlobalsLu::MyGetFolderItem(path);
        if (!probe) return false;
        if (probe->Exists()) probe.reset();
    }
    if (!probe) {
        platform::MsgBox(cannot);
        return false;
    }
    {
        std::unique_ptr<platform::BinaryStream> stream = platform::BinaryStream::CreateExclusive(*probe, 0600);
        if (!stream) {
            platform::MsgBox(cannot);
            return false;
        }
        stream->Flush();
    }
    if (!ViewConst::FileExists(probe->Path())) {
        platform::MsgBox(cannot);
        return false;
    }
    ViewConst::DeleteFile(probe->Path());
    return true;
}

bool VarnoStubWindow::CheckMinOSorRAM() {
    struct Requirement { const char* code; std::int64_t need; const char* message; };
    static const Requirement kSystems[] = {
        {"MacOS10.7", 7, "Mac OS X 10.7 or later is required."},
        {"MacOS10.8", 8, "Mac OS X 10.8 or later is required."},
        {"MacOS10.9", 9, "Mac OS X 10.9 or later is required."},
        {"MacOS10.10", 10, "Mac OS X 10.10 or later is required."},
        {"MacOS10.11", 11, "Mac OS X 10.11 or later is required."},
        {"MacOS10.12", 12, "Mac OS X 10.12 or later is required."},
        {"MacOS10.13", 13, "Mac OS X 10.13 or later is required."},
    };
    static const Requirement kMemory[] = {
        {"250MB", 250, "250 MB RAM is required."},   {"500MB", 500, "500 MB RAM is required."},
        {"1GB", 1000, "1 GB RAM is required."},      {"2GB", 2000, "2 GB RAM is required."},
        {"4GB", 4000, "4 GB RAM is required."},      {"8GB", 8000, "8 GB RAM is required."},
        {"16GB", 16000, "16 GB RAM is required."},   {"32GB", 32000, "32 GB RAM is required."},
    };

    bool result = true;
    std::int64_t memory = platform::SystemInfo::Gestalt("ramm");
    std::int64_t major = platform::SystemInfo::Gestalt("sys1");
    std::int64_t minor = major != 0 ? platform::SystemInfo::Gestalt("sys2") : 0;

    // Every code names a 10.x system: any later major version (macOS 11 on) meets them all.
    for (const Requirement& r : kSystems) {
        if (!platform::Encodings::EqualsNoCase(fMinOS, r.code)) continue;
        bool met = major > 10 || (major == 10 && minor >= r.need);
        if (!met) {
            platform::MsgBox(r.message);
            result = false;
        }
    }
    for (const Requirement& r : kMemory) {
        if (platform::Encodings::EqualsNoCase(fMinRAM, r.code) && memory < r.need) {
            platform::MsgBox(r.message);
            result = false;
        }
    }
    return result;
}
