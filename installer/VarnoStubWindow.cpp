#include "installer/VarnoStubWindow.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "dialogs/LicenseAgreementWindow.h"
#include "dialogs/TPreActivationMessageHTMLDlg.h"
#include "installer/App.h"
#include "installer/MenuBar1.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Launcher.h"
#include "platform/Menu.h"
#include "platform/MessageBox.h"
#include "platform/Picture.h"
#include "platform/Process.h"
#include "platform/Streams.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"
#include "platform/Ticks.h"
#include "support/GlobalsLu.h"
#include "support/Security.h"
#include "support/ViewConst.h"

namespace {

VarnoStubWindow* gMainWindow = nullptr;
std::unique_ptr<VarnoStubWindow> gOwnedMainWindow;   // made by Current()

// The n-th field (from 1) of `text` split at `sep`; the empty text beyond the last field.
std::string NthField(const std::string& text, const std::string& sep, int n) {
    std::size_t start = 0;
    for (int i = 1; i < n; ++i) {
        std::size_t at = text.find(sep, start);
        if (at == std::string::npos) return {};
        start = at + sep.size();
    }
    std::size_t end = text.find(sep, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> Split(const std::string& text, const std::string& sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(sep, start);
        if (at == std::string::npos) break;
        parts.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

bool AsBoolean(const std::string& field) { return field == "1"; }

// The number at the start of the field (blanks before it allowed), truncated toward zero;
// 0 when the field does not begin with one. Out-of-range values are clamped.
std::int64_t AsNumber(const std::string& field) {
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
    std::size_t begin = i;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9') ++i, ++digits;
    if (i < field.size() && field[i] == '.') {
        ++i;
        while (i < field.size() && field[i] >= '0' && field[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < field.size() && (field[i] == 'e' || field[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < field.size() && (field[j] == '+' || field[j] == '-')) ++j;
        std::size_t expDigits = 0;
        while (j < field.size() && field[j] >= '0' && field[j] <= '9') ++j, ++expDigits;
        if (expDigits > 0) i = j;
    }
    double value = std::strtod(field.substr(begin, i - begin).c_str(), nullptr);
    value = std::trunc(value);
    if (!(value == value)) return 0;
    if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// A picture field: pixel string, width and height separated by ",". An empty field leaves all
// three as they are.
void StorePicture(const std::string& field, std::string& pixels, std::int64_t& width, std::int64_t& height) {
    pixels = field;
    if (pixels.empty()) return;
    height = AsNumber(NthField(field, ",", 3));
    width = AsNumber(NthField(field, ",", 2));
    pixels = NthField(field, ",", 1);
}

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

// Keeps a flag set for the life of a scope, also when an exception leaves it.
class FlagGuard {
public:
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;
private:
    bool& flag_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

VarnoStubWindow::VarnoStubWindow() {
    Layout();
    CreateControls();
    if (!gMainWindow) gMainWindow = this;
}

VarnoStubWindow::~VarnoStubWindow() {
    if (gMainWindow == this) gMainWindow = nullptr;
}

VarnoStubWindow* VarnoStubWindow::Existing() { return gMainWindow; }

VarnoStubWindow* VarnoStubWindow::Current() {
    if (gMainWindow) return gMainWindow;
    gOwnedMainWindow = std::make_unique<VarnoStubWindow>();
    gOwnedMainWindow->Open();
    return gOwnedMainWindow.get();
}

void VarnoStubWindow::DisposeCurrent() { gOwnedMainWindow.reset(); }

void VarnoStubWindow::Layout() {
    SetMenuBar(MenuBar1::Current());
    platform::WindowDesign design;
    design.title = "Install";
    design.width = 396;
    design.height = 238;
    design.frame = platform::FrameKind::MovableModal;
    design.resizable = false;
    design.hasBackColor = true;
    design.backColor = platform::Color{255, 255, 255, 255};
    design.visibleAtCreation = true;
    ApplyDesign(design);
}

void VarnoStubWindow::CreateControls() { _CreateControls0(); }

void VarnoStubWindow::_CreateControls0() {
    using namespace platform;

    auto* quit = AddControl<PushButton>("QuitBtn", 204, 198, 80, 20);
    quit->SetCaption("Quit");
    quit->OnAction([this](PushButton* b) { QuitBtn_Action(b); });

    auto* install = AddControl<PushButton>("InstallBtn", 296, 198, 80, 20);
    install->SetCaption("Install");
    install->SetDefault(true);
    install->OnAction([this](PushButton* b) { InstallBtn_Action(b); });

    auto* message = AddControl<platform::Label>("MessageLabel", 96, 14, 204, 77);
    message->SetText("Message");
    message->SetMultiline(true);
    message->SetAlignment(TextAlign::Left);
    message->SetTextColor(Color{0, 0, 0, 255});
    message->SetSelectable(false);
    message->SetAcceptsFocus(false);

    auto* progress = AddControl<ProgressBar>("ProgressBar1", 37, 198, 155, 20);
    progress->SetMaximum(100);
    progress->SetValue(0);
    progress->SetVisible(false);
    progress->SetAcceptsFocus(false);

    auto* url = AddControl<platform::Label>("URLLabel", 20, 104, 356, 20);
    url->SetText("URL");
    url->SetMultiline(false);
    url->SetAlignment(TextAlign::Center);
    url->SetUnderline(true);
    url->SetTextColor(Color{0, 0, 204, 255});   // the usual link blue
    url->SetSelectable(false);
    url->SetAcceptsFocus(false);
    url->SetVisible(false);
    url->OnMouseDown([this](platform::Label* l, int x, int y) { return URLLabel_MouseDown(l, x, y); });

    for (const char* name : {"PictureCanvas", "LogoCanvas"}) {
        auto* canvas = AddControl<Canvas>(name, name[0] == 'P' ? 20 : 312, 12, 64, 64);
        canvas->SetTransparent(true);
        canvas->SetAcceptsFocus(false);
        canvas->SetVisible(false);
    }

    auto* notice = AddControl<platform::Label>("CopyrightLabel", 20, 226, 356, 12);
    notice->SetText("Copyright");
    notice->SetMultiline(false);
    notice->SetAlignment(TextAlign::Left);
    notice->SetTextColor(Color{0, 0, 0, 255});
    notice->SetFontSize(9);
    notice->SetSelectable(false);
    notice->SetAcceptsFocus(false);
    notice->SetVisible(false);

    auto* info = AddControl<PushButton>("InfoBtn", 20, 198, 80, 20);
    info->SetCaption("Info");
    info->SetVisible(false);
    info->OnAction([this](PushButton* b) { InfoBtn_Action(b); });
}

// ---------------------------------------------------------------------------------------------
// Accessors

platform::PushButton* VarnoStubWindow::QuitBtn() const { return Find<platform::PushButton>("QuitBtn"); }
platform::PushButton* VarnoStubWindow::InstallBtn() const { return Find<platform::PushButton>("InstallBtn"); }
platform::Label* VarnoStubWindow::MessageLabel() const { return Find<platform::Label>("MessageLabel"); }
platform::ProgressBar* VarnoStubWindow::ProgressBar1() const { return Find<platform::ProgressBar>("ProgressBar1"); }
platform::Label* VarnoStubWindow::URLLabel() const { return Find<platform::Label>("URLLabel"); }
platform::Canvas* VarnoStubWindow::PictureCanvas() const { return Find<platform::Canvas>("PictureCanvas"); }
platform::Canvas* VarnoStubWindow::LogoCanvas() const { return Find<platform::Canvas>("LogoCanvas"); }
platform::Label* VarnoStubWindow::CopyrightLabel() const { return Find<platform::Label>("CopyrightLabel"); }
platform::PushButton* VarnoStubWindow::InfoBtn() const { return Find<platform::PushButton>("InfoBtn"); }

namespace {
platform::MenuItem* MenuItemOf(const platform::Window& w, const char* name, platform::MenuItem::Kind kind) {
    platform::MenuBar* bar = w.GetMenuBar();
    platform::MenuItem* item = bar ? bar->Find(name) : nullptr;
    return item && item->GetKind() == kind ? item : nullptr;
}
}  // namespace

using MK = platform::MenuItem::Kind;
platform::MenuItem* VarnoStubWindow::EditMenu() const { return MenuItemOf(*this, "EditMenu", MK::Plain); }
platform::MenuItem* VarnoStubWindow::EditSelectAll() const { return MenuItemOf(*this, "EditSelectAll", MK::Plain); }
platform::MenuItem* VarnoStubWindow::UntitledMenu0() const { return MenuItemOf(*this, "UntitledMenu0", MK::Separator); }
platform::MenuItem* VarnoStubWindow::EditClear() const { return MenuItemOf(*this, "EditClear", MK::Plain); }
platform::MenuItem* VarnoStubWindow::EditPaste() const { return MenuItemOf(*this, "EditPaste", MK::Plain); }
platform::MenuItem* VarnoStubWindow::EditCopy() const { return MenuItemOf(*this, "EditCopy", MK::Plain); }
platform::MenuItem* VarnoStubWindow::EditCut() const { return MenuItemOf(*this, "EditCut", MK::Plain); }
platform::MenuItem* VarnoStubWindow::UntitledMenu1() const { return MenuItemOf(*this, "UntitledMenu1", MK::Separator); }
platform::MenuItem* VarnoStubWindow::EditUndo() const { return MenuItemOf(*this, "EditUndo", MK::Plain); }
platform::MenuItem* VarnoStubWindow::FileMenu() const { return MenuItemOf(*this, "FileMenu", MK::Plain); }
platform::MenuItem* VarnoStubWindow::FileQuit() const { return MenuItemOf(*this, "FileQuit", MK::Quit); }

// ---------------------------------------------------------------------------------------------
// Handlers

void VarnoStubWindow::QuitBtn_Action(platform::PushButton*) {
    // The installation lets events run while it waits; a Quit press then must not leave a
    // half-installed folder behind. The run ends anyway when the installation is done.
    if (fInstallRunning) return;
    platform::Application::Quit(0);
}

void VarnoStubWindow::InstallBtn_Action(platform::PushButton*) {
    // A second press while the first road runs (events run during the waits) is ignored.
    if (fInstallRunning) return;
    {
        FlagGuard running(fInstallRunning);
        OKBtnClicked();
    }
    platform::Application::Quit(0);
}

bool VarnoStubWindow::URLLabel_MouseDown(platform::Label*, int, int) {
    if (fURLActual.empty()) return false;
    std::string address = fURLActual;
    if (ViewConst::Pos("http", address) == 0) address = "http://" + address;
    platform::Launcher::OpenURL(address);
    return false;
}

void VarnoStubWindow::InfoBtn_Action(platform::PushButton*) {
    if (fInstallRunning) return;
    InfoBtnClicked();
}

void VarnoStubWindow::Event_Open() { DoStartup(); }

bool VarnoStubWindow::Event_CancelClose(bool) { return false; }

// ---------------------------------------------------------------------------------------------
// Label table

std::string VarnoStubWindow::CustomLabel(const std::string& defaultText, const std::string& custom) const {
    return custom.empty() ? defaultText : custom;
}

std::string VarnoStubWindow::Label(std::size_t index) const {
    return index < fLabels.size() ? fLabels[index] : std::string();
}

// ---------------------------------------------------------------------------------------------
// Setup description

std::string VarnoStubWindow::ReadPlainOrHtmlText(const std::string& s) const {
    if (ViewConst::Pos("$HTML$", s) == 1) {
        std::string hex = ViewConst::ReplaceCh1WithCh2(s.substr(6), "|", "\n").bytes;
        return ViewConst::UnicodeFromHex(hex, true);
    }
    // Plain form: Mac Roman text; "|" stands for a line break.
    std::string macRoman = ViewConst::ReplaceCh1WithCh2(s, "|", "\n").bytes;
    return platform::Encodings::MacRomanToUtf8(macRoman);
}

bool VarnoStubWindow::ReadData() {
    // The bundle is the folder above the executable's Contents/MacOS/, wherever it lies (a
    // folder named "contents" higher up must not be taken for it).
    std::string data, textData;
    platform::FileItemRef exe = platform::Process::ExecutableFile();
    platform::FileItemRef macOS = exe ? exe->Parent() : nullptr;
    platform::FileItemRef contents = macOS ? macOS->Parent() : nullptr;
    if (contents && platform::Encodings::EqualsNoCase(macOS->Name(), "MacOS") &&
        platform::Encodings::EqualsNoCase(contents->Name(), "Contents")) {
        platform::FileItemRef resources = contents->Child("Resources");
        if (resources) {
            platform::FileItemRef dataItem = resources->Child("Data");
            if (dataItem && dataItem->Length() > 0 && !platform::ReadWholeFile(*dataItem, data)) data.clear();
            platform::FileItemRef textItem = resources->Child("TextData");
            if (textItem && textItem->Length() > 0 && !platform::ReadWholeFile(*textItem, textData))
                textData.clear();
        }
    }
    if (data.empty()) return false;

    ViewConst::DecryptStr(data);
    const std::string ds = "$|~";
    fTimeStamp = NthField(data, ds, 1);
    fApplicationFolder = AsBoolean(NthField(data, ds, 2));
    fExecuteAfterName = NthField(data, ds, 3);
    StorePicture(NthField(data, ds, 4), fLogoPixelStr, fLogoWidth, fLogoHeight);
    StorePicture(NthField(data, ds, 6), fPicturePixelStr, fPictureWidth, fPictureHeight);
    fPromptToReplace = AsBoolean(NthField(data, ds, 7));
    fExecuteBeforeName = NthField(data, ds, 8);
    StorePicture(NthField(data, ds, 9), fBackgroundPixelStr, fBackgroundWidth, fBackgroundHeight);
    fEncryptionLen = AsNumber(NthField(data, ds, 10));
    fCenterMessage = AsBoolean(NthField(data, ds, 11));

    // A byte-order mark some editors put in front is not part of the first field.
    if (textData.compare(0, 3, "\xEF\xBB\xBF") == 0) textData.erase(0, 3);
    const std::string ts = "|#|";
    fAgreement = ReadPlainOrHtmlText(NthField(textData, ts, 1));
    fMessage = NthField(textData, ts, 2);
    fURLActual = NthField(textData, ts, 3);
    fURLDisplayed = NthField(textData, ts, 4);
    fInfo = ReadPlainOrHtmlText(NthField(textData, ts, 5));
    fLabels = Split(NthField(textData, ts, 6), "|");
    fTargetFolder = NthField(textData, ts, 7);
    fCopyright = NthField(textData, ts, 8);
    fWindowTitle = NthField(textData, ts, 9);
    fInstallationPatch = AsBoolean(NthField(textData, ts, 13));
    fInstallChoices = NthField(textData, ts, 22);
    fInstallOptions = NthField(textData, ts, 23);
    fMinOS = NthField(textData, ts, 24);
    fMinRAM = NthField(textData, ts, 25);
    fCompletionURL = NthField(textData, ts, 26);
    fPreInstallNotes = ReadPlainOrHtmlText(NthField(textData, ts, 27));
    fPostInstallNotes = ReadPlainOrHtmlText(NthField(textData, ts, 28));
    fPostCopy = NthField(textData, ts, 29);
    return true;
}

bool VarnoStubWindow::TargetFolderNameIsSafe() const {
    // The installation deletes and replaces the folder of this name inside the folder it
    // installs into; anything but one plain name would point at that folder itself or beyond.
    const std::string& name = fTargetFolder;
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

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
            platform::Application::QuitHold hold;
            ExpandFolder();
            ExpandChoiceAndOptions(choice, options);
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

    // The probe is a file of our own, made exclusively under a name nothing else uses, so that
    // no file of the user's is replaced or deleted; only the file made here is deleted.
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

// ---------------------------------------------------------------------------------------------
// Install press and notes

bool VarnoStubWindow::ShowNotes(const std::string& text, const std::string& titleDefault,
                                std::size_t titleEntry, const std::string& acceptDefault,
                                std::size_t acceptEntry, bool withQuit) {
    if (ViewConst::Pos("<HTML>", text) > 0) {
        TPreActivationMessageHTMLDlg dlg;
        dlg.SetTitle(CustomLabel(titleDefault, Label(titleEntry)));
        if (withQuit)
            dlg.QuitBtn()->SetCaption(CustomLabel(dlg.QuitBtn()->Caption(), Label(1)));
        else
            dlg.QuitBtn()->SetVisible(false);
        dlg.ContinueBtn()->SetCaption(CustomLabel(acceptDefault, Label(acceptEntry)));
        dlg.LoadPage(text, platform::FileItem::NewTemporaryFile());
        dlg.ShowModal();
        return dlg.fBtnName == "ContinueBtn";
    }
    LicenseAgreementWindow dlg;
    dlg.SetTitle(CustomLabel(titleDefault, Label(titleEntry)));
    if (withQuit)
        dlg.QuitBtn()->SetCaption(CustomLabel(dlg.QuitBtn()->Caption(), Label(1)));
    else
        dlg.QuitBtn()->SetVisible(false);
    dlg.OKBtn()->SetCaption(CustomLabel(acceptDefault, Label(acceptEntry)));
    dlg.AgreementEdit()->SetText(text);
    dlg.ShowModal();
    return dlg.fBtnName == "OKBtn";
}

void VarnoStubWindow::OKBtnClicked() {
    bool accepted = true;
    if (!fPreInstallNotes.empty())
        accepted = ShowNotes(fPreInstallNotes, "Pre-Installation Notes", 25, "OK", 4, true);
    if (accepted && !fAgreement.empty())
        accepted = ShowNotes(fAgreement, "License Agreement", 7, "I Agree", 5, true);
    if (!accepted) return;

    std::string choice, options;
    accepted = SelectChoiceAndOptions(choice, options);
    if (accepted) {
        {
            // A quit chosen from the menu while files are being put in place waits for the
            // installation to end instead of cutting it short.
            platform::Application::QuitHold hold;
            ExpandFolder();
            ExpandChoiceAndOptions(choice, options);
        }
        platform::Application::Quit(0);
    }
}

void VarnoStubWindow::InfoBtnClicked() {
    ShowNotes(fInfo, "Information", 8, "OK", 4, false);
}
