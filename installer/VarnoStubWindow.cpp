/*
 * Builds and runs the installer's single main window. Layout applies the fixed window design and
 * the shared menu bar, and CreateControls adds the named controls and ties their handlers. The
 * accessors find those controls and menu items again by the same names. Current() makes and opens
 * a window when none is registered, and opening it runs the start-up through Event_Open. The first
 * window constructed registers itself in a file-level pointer that Existing() and Current() read,
 * and the Install and Info handlers check fInstallRunning so neither starts while an Install press
 * is under way.
 */
#include "installer/VarnoStubWindow.h"

#include <memory>

#include "engine/InstallProgress.h"
#include "engine/InstallTransaction.h"
#include "engine/PreparedArchive.h"
#include "installer/FlagGuard.h"
#include "installer/MenuBar1.h"
#include "platform/app/Application.h"
#include "platform/windows/Controls.h"
#include "platform/launch/Launcher.h"
#include "platform/windows/Menu.h"
#include "support/ViewConst.h"

namespace {

// Set by the first window constructed and cleared only by that window's destructor; a later window
// leaves it as it is.
VarnoStubWindow* gMainWindow = nullptr;
std::unique_ptr<VarnoStubWindow> gOwnedMainWindow;   // made by Current()

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

VarnoStubWindow::VarnoStubWindow() {
    Layout();
    CreateControls();
    // The window never refuses to close, and closing it ends the program: before an
    // installation at once, during one by cancelling it as the Quit button does.
    SetClosingQuits(true);
    if (!gMainWindow) gMainWindow = this;
}

VarnoStubWindow::~VarnoStubWindow() {
    // An installation still under way when the window goes is undone.
    fTransaction.reset();
    // Only the registered window clears the pointer, so destroying some other window leaves the
    // registration in place.
    if (gMainWindow == this) gMainWindow = nullptr;
}

VarnoStubWindow* VarnoStubWindow::Existing() { return gMainWindow; }

VarnoStubWindow* VarnoStubWindow::Current() {
    if (gMainWindow) return gMainWindow;
    // Only reached when no window is registered, so the new window's constructor registers itself
    // here.
    gOwnedMainWindow = std::make_unique<VarnoStubWindow>();
    // Open runs Event_Open and so DoStartup before the pointer is handed back.
    gOwnedMainWindow->Open();
    return gOwnedMainWindow.get();
}

// Resetting runs the owned window's destructor, which drops an unfinished installation and clears
// the registration; a window not made by Current() is left alone.
void VarnoStubWindow::DisposeCurrent() { gOwnedMainWindow.reset(); }

void VarnoStubWindow::Layout() {
    // The window uses the shared bar from MenuBar1::Current(), which the menu accessors below
    // search by name.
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

    // Each control is added under a name that its accessor passes to Find, so renaming one here
    // needs the matching accessor changed too.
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

    // Starts hidden at 0 of a maximum of 100, so a value set later reads as a percentage.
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
        // The first letter picks the column: PictureCanvas gets x 20 and LogoCanvas x 312, whose
        // 64-pixel width ends at 376, the same right edge as the Install button (296 + 80).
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
// Gives nullptr when the window has no menu bar, when no item has that name, or when the found
// item is of another kind; FileQuit, for example, gives nullptr if "FileQuit" is a plain item
// rather than a Quit item.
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
    // During an installation the quit cancels it: the installation's waits see it, stop the work
    // and undo what the run made before the run ends.
    platform::Application::Quit(0);
}

void VarnoStubWindow::InstallBtn_Action(platform::PushButton*) {
    // A second press while the first road runs (events run during the waits) is ignored.
    if (fInstallRunning) return;
    {
        // The guard's scope closes before Quit is called, so the flag's hold ends before the quit
        // is asked for.
        FlagGuard running(fInstallRunning);
        OKBtnClicked();
    }
    // Once OKBtnClicked returns, whatever the press led to, the program is asked to quit with code
    // 0.
    platform::Application::Quit(0);
}

bool VarnoStubWindow::URLLabel_MouseDown(platform::Label*, int, int) {
    // An empty address makes the click do nothing; both paths give the label false.
    if (fURLActual.empty()) return false;
    // The opener's gate puts "http://" in front of an address without a scheme, which gives
    // every web address the page it names; an address of another scheme is refused as written
    // rather than made into a broken web address.
    platform::Launcher::OpenURL(fURLActual);
    return false;
}

void VarnoStubWindow::InfoBtn_Action(platform::PushButton*) {
    // Checks the same flag as InstallBtn_Action, so the Info window cannot open in the middle of
    // an Install press.
    if (fInstallRunning) return;
    InfoBtnClicked();
}

void VarnoStubWindow::Event_Open() { DoStartup(); }

bool VarnoStubWindow::Event_CancelClose(bool) { return false; }
