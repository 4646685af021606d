#include "dialogs/TPreActivationMessageHTMLDlg.h"

#include "platform/app/Application.h"
#include "platform/windows/Menu.h"

TPreActivationMessageHTMLDlg::TPreActivationMessageHTMLDlg() {
    Layout();
    CreateControls();
}

TPreActivationMessageHTMLDlg::~TPreActivationMessageHTMLDlg() {
    if (editMenuBar_) editMenuBar_->RemoveHandlers(this);
    DropPageFile();
}

void TPreActivationMessageHTMLDlg::Layout() {
    platform::WindowDesign d;
    d.title = "";   // every caller sets its own
    d.width = 762;
    d.height = 511;
    d.resizable = true;
    ApplyDesign(d);
    if (auto* app = platform::Application::Registered()) SetMenuBar(app->GetMenuBar());
}

void TPreActivationMessageHTMLDlg::CreateControls() {
    auto* viewer = AddControl<platform::HTMLViewer>("MyHTMLViewer", 0, 0, 762, 460);
    viewer->SetVisible(true);
    viewer->SetEnabled(true);
    viewer->SetLocks(true, true, true, true);   // follows every edge of the window
    BindEditMenu(viewer);

    auto* cont = AddControl<platform::PushButton>("ContinueBtn", 642, 472, 100, 22);
    cont->SetCaption("Continue");
    cont->SetDefault(true);
    cont->SetCancel(false);
    cont->SetLocks(false, false, true, true);   // keeps its place by the bottom-right corner
    cont->OnAction([this](platform::PushButton* b) { ContinueBtn_Action(b); });

    auto* quit = AddControl<platform::PushButton>("QuitBtn", 530, 472, 100, 22);
    quit->SetCaption("Quit");
    quit->SetDefault(false);
    quit->SetCancel(true);
    quit->SetLocks(false, false, true, true);
    quit->OnAction([this](platform::PushButton* b) { QuitBtn_Action(b); });
    // Where Quit is hidden (the information and release notes), a close request or Escape
    // leaves as the accept button does.
    SetCloseButtons({"QuitBtn", "ContinueBtn"});
}

// The viewer's own commands serve the Edit menu's items by their names.
void TPreActivationMessageHTMLDlg::BindEditMenu(platform::HTMLViewer* viewer) {
    auto* app = platform::Application::Registered();
    platform::MenuBar* bar = app ? app->GetMenuBar() : nullptr;
    if (!bar) return;
    editMenuBar_ = bar;
    bar->AddHandler("EditClear", this, [viewer] { viewer->Clear(); });
    bar->AddHandler("EditCopy", this, [viewer] { viewer->Copy(); });
    bar->AddHandler("EditCut", this, [viewer] { viewer->Cut(); });
    bar->AddHandler("EditPaste", this, [viewer] { viewer->Paste(); });
    bar->AddHandler("EditSelectAll", this, [viewer] { viewer->SelectAll(); });
}

platform::HTMLViewer* TPreActivationMessageHTMLDlg::MyHTMLViewer() const {
    return Find<platform::HTMLViewer>("MyHTMLViewer");
}
platform::PushButton* TPreActivationMessageHTMLDlg::ContinueBtn() const {
    return Find<platform::PushButton>("ContinueBtn");
}
platform::PushButton* TPreActivationMessageHTMLDlg::QuitBtn() const { return Find<platform::PushButton>("QuitBtn"); }

void TPreActivationMessageHTMLDlg::LoadPage(const std::string& html) {
    LoadPage(html, platform::FileItem::NewTemporaryFile());
}

void TPreActivationMessageHTMLDlg::LoadPage(const std::string& html, platform::FileItemRef tempFile) {
    // A page left behind in the temporary folder would outlive the window with the publisher's
    // text in it; the window owns the file from here on.
    if (tempFile != pageFile_) DropPageFile();
    pageFile_ = std::move(tempFile);
    if (!pageFile_) pageFile_ = platform::FileItem::NewTemporaryFile();
    if (auto* viewer = MyHTMLViewer(); viewer && pageFile_) viewer->LoadPage(html, *pageFile_);
}

namespace {
// Only a file inside the temporary folder is ours to delete: a caller that handed over some
// other file keeps it.
bool InTemporaryFolder(const platform::FileItem& file) {
    auto temp = platform::FileItem::TemporaryFolder();
    if (!temp) return false;
    std::string folder = temp->Path();
    if (folder.empty() || folder.back() != '/') folder += '/';
    const std::string path = file.Path();
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path.find("/../") == std::string::npos;
}
}  // namespace

void TPreActivationMessageHTMLDlg::DropPageFile() {
    if (pageFile_ && InTemporaryFolder(*pageFile_) && pageFile_->Exists() && !pageFile_->IsFolder())
        pageFile_->Delete();
    pageFile_.reset();
}

void TPreActivationMessageHTMLDlg::ContinueBtn_Action(platform::PushButton* sender) {
    fBtnName = sender->Name();
    Hide();
}

void TPreActivationMessageHTMLDlg::QuitBtn_Action(platform::PushButton* sender) {
    fBtnName = sender->Name();
    Hide();
}
