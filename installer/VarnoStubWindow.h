// The installer's one window. It carries the whole installer: its properties hold the parsed
// setup description, and the start-up, the Install press and the installation engine are its
// methods. The start-up and the Install press live in installer/VarnoStubWindow.cpp; the
// installation engine's methods are defined in engine/*.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/FileItem.h"
#include "platform/windows/Window.h"

namespace platform {
class PushButton;
class Label;
class ProgressBar;
class Canvas;
class MenuItem;
class LaunchHandle;
}  // namespace platform

class InstallProgress;
class InstallTransaction;
class PreparedArchive;
namespace FailureReason {
struct Facts;
}

class VarnoStubWindow : public platform::Window {
public:
    // Applies the design (Layout) and creates the controls with their handlers
    // (CreateControls). The caller raises Open afterwards, which runs the start-up.
    VarnoStubWindow();
    ~VarnoStubWindow() override;

    // The one main window: the existing one, else a new one that has been opened (its start-up
    // has run). Only the program's start-up calls it.
    static VarnoStubWindow* Current();
    // Drops the window Current() made; the program calls it before the toolkit goes away.
    static void DisposeCurrent();
    // The main window while one exists, without creating one (nullptr otherwise).
    static VarnoStubWindow* Existing();

    // ---- Setup description, filled by ReadData ----
    std::string fExecuteAfterName;       // Data 3
    std::string fAgreement;              // TextData 1, decoded
    bool fApplicationFolder = false;     // Data 2
    std::string fLogoPixelStr;           // Data 4/1
    std::string fMessage;                // TextData 2
    std::string fPicturePixelStr;        // Data 6/1
    std::string fURLActual;              // TextData 3
    std::int64_t fLogoWidth = 0;         // Data 4/2
    std::int64_t fLogoHeight = 0;        // Data 4/3
    std::int64_t fPictureWidth = 0;      // Data 6/2
    std::int64_t fPictureHeight = 0;     // Data 6/3
    std::string fURLDisplayed;           // TextData 4
    std::string fTimeStamp;              // Data 1
    bool fPromptToReplace = false;       // Data 7
    std::vector<std::string> fLabels;    // TextData 6, split at "|"
    std::string fInfo;                   // TextData 5, decoded
    std::string fTargetFolder;           // TextData 7; the engine turns it into a full path
    std::string fExecuteBeforeName;      // Data 8
    std::string fBackgroundPixelStr;     // Data 9/1
    std::int64_t fBackgroundHeight = 0;  // Data 9/3
    std::int64_t fBackgroundWidth = 0;   // Data 9/2
    std::int64_t fEncryptionLen = 0;     // Data 10
    std::string fCopyright;              // TextData 8
    std::string fWindowTitle;            // TextData 9
    bool fCenterMessage = false;         // Data 11
    bool fInstallationPatch = false;     // TextData 13
    std::string fInstallChoices;         // TextData 22
    std::string fInstallOptions;         // TextData 23
    std::string fMinOS;                  // TextData 24
    std::string fMinRAM;                 // TextData 25
    std::string fCompletionURL;          // TextData 26
    std::string fPreInstallNotes;        // TextData 27, decoded
    std::string fPostInstallNotes;       // TextData 28, decoded
    std::string fPostCopy;               // TextData 29

    // ---- Window construction ----
    void Layout();
    void CreateControls();
    void _CreateControls0();

    // ---- Control accessors ----
    platform::PushButton* QuitBtn() const;
    platform::PushButton* InstallBtn() const;
    platform::Label* MessageLabel() const;
    platform::ProgressBar* ProgressBar1() const;
    platform::Label* URLLabel() const;
    platform::Canvas* PictureCanvas() const;
    platform::Canvas* LogoCanvas() const;
    platform::Label* CopyrightLabel() const;
    platform::PushButton* InfoBtn() const;

    // ---- Handlers ----
    void QuitBtn_Action(platform::PushButton* button);
    void InstallBtn_Action(platform::PushButton* button);
    bool URLLabel_MouseDown(platform::Label* label, int x, int y);
    void InfoBtn_Action(platform::PushButton* button);

    // ---- Menu accessors (items of the shared menu bar, by name) ----
    platform::MenuItem* EditMenu() const;
    platform::MenuItem* EditSelectAll() const;
    platform::MenuItem* UntitledMenu0() const;
    platform::MenuItem* EditClear() const;
    platform::MenuItem* EditPaste() const;
    platform::MenuItem* EditCopy() const;
    platform::MenuItem* EditCut() const;
    platform::MenuItem* UntitledMenu1() const;
    platform::MenuItem* EditUndo() const;
    platform::MenuItem* FileMenu() const;
    platform::MenuItem* FileQuit() const;

    // ---- Window events ----
    void Event_Open() override;
    bool Event_CancelClose(bool appQuitting) override;

    // ---- Start-up, setup description, Install press (installer/) ----
    bool ReadData();
    void DoStartup();
    void OKBtnClicked();
    std::string CustomLabel(const std::string& defaultText, const std::string& custom) const;
    void InfoBtnClicked();
    bool CheckAdminAccount();
    bool CheckMinOSorRAM();
    std::string ReadPlainOrHtmlText(const std::string& s) const;
    // Entry `index` of the label table, or the empty text when the table has no such entry.
    // (Inside the class, the control kind is written platform::Label.)
    std::string Label(std::size_t index) const;
    // The progress bar over the installation under way (nullptr before it begins).
    InstallProgress* Progress() const { return fProgress.get(); }
    // True while an Install press is walking its road (notes, pickers, installation).
    bool InstallRunning() const { return fInstallRunning; }

    // ---- Installation engine (engine/) ----
    void ExpandFolder();
    void ZipFileProcess(const std::string& archivePath, platform::FileItemRef archiveItem);
    std::string SelectTargetFolder(const std::string& start, bool emptyOnCancel);
    bool DoExecuteBefore();
    void CombineSplitSetup(const std::string& data1Path, const std::string& archivePath);
    bool RelocateInstaller(const std::string& data1Path);
    bool RunningRelocatedInstaller();
    void EjectCD();
    bool SourceFolderIsCD(const std::string& sourceFolder);
    void ApplyInstallationPatch();
    void ApplyPatchFolder(platform::FileItemRef folder, const std::string& relative, const std::string& base);
    // Removes an installed item a patch deletes (set aside under an installation under way).
    void RemovePatched(const std::string& target, bool folder);
    // Puts patch files (source, target) in their places in the installed folder; each that could
    // not be put there is reported.
    void LayPatchFiles(const std::vector<std::pair<std::string, std::string>>& files);
    void ZipFileDelete(const std::string& archivePath, platform::FileItemRef afterItem);
    void ShowInstallinProgress();
    void CombineSplitSetupX(const std::string& data1Path, const std::string& archivePath);
    bool SelectChoiceAndOptions(std::string& choice, std::string& options);
    void ExpandChoiceAndOptions(const std::string& choice, const std::string& options);
    bool DownloadURL(const std::string& url, const std::string& fileName, const std::string& dest, bool existed);
    void PostInstallCopy();
    bool SpecialPath(std::string& name);
    bool CommunicateWithExecuteBefore();

private:
    // Shows a notes text in the plain or HTML notes window; returns whether it was accepted.
    bool ShowNotes(const std::string& text, const std::string& titleDefault, std::size_t titleEntry,
                   const std::string& acceptDefault, std::size_t acceptEntry, bool withQuit);
    // True when fTargetFolder is a plain folder name the installation may create and replace.
    bool TargetFolderNameIsSafe() const;
    void DressWindow();

    bool fInstallRunning = false;

    // ---- Engine state (added by the engine, engine/*.cpp) ----
    // The zip handler's process expanding the payload archive, waited for by ZipFileProcess.
    std::shared_ptr<platform::LaunchHandle> fExpansionHandle;
    // Set by the last join of a split payload that told the user itself why no archive resulted.
    bool fSplitJoinReported = false;
    // The installation under way from the payload's expansion to the end of the choice and
    // option step: dropped unfinished (a quit, a failure), it undoes itself.
    std::unique_ptr<InstallTransaction> fTransaction;
    // The progress bar over the installation.
    std::unique_ptr<InstallProgress> fProgress;
    // The payload's archive rebuilt ahead in the Applications folder while the window is up.
    std::unique_ptr<PreparedArchive> fPreparedArchive;
    // Begins that, for a whole (not split) payload installed into the Applications folder.
    void PrepareArchive();
    // What the patch step has to tell, in order: the walk runs off the main thread, and its
    // messages are shown once it has ended.
    std::vector<std::string> fPatchMessages;
    // Ends the installation under way: keeps it when `keep`, else undoes it.
    void EndTransaction(bool keep);
    // Installs the payload, then the chosen choice and options; a quit on the way cancels the
    // installation, which undoes itself.
    void InstallChosen(const std::string& choice, const std::string& options);
    // The choice and options InstallChosen was given, for the room check.
    std::string fChosenChoice, fChosenOptions;
    // Whether the disk of `base` takes all the installation holds at once: the payload archive's
    // copy, its expansion, and the chosen choice's and options' expansions as far as their sizes
    // are known. When not, `facts` tells the whole need. `payloadCounted`: the payload's expansion
    // was measured (not for a payload still in pieces).
    bool RoomForWholeInstallation(const std::string& base, const std::string& payloadPath,
                                  FailureReason::Facts& facts, bool& payloadCounted);
    // ---- end of engine state ----
};
