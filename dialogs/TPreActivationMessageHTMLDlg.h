// The HTML notes window: one HTML page in a viewer above Continue and Quit. The twin of
// LicenseAgreementWindow for texts that hold "<HTML>". The viewer's edit commands answer the
// shared menu bar's Edit items while the window lives.
#pragma once
#include <string>

#include "platform/windows/Controls.h"
#include "platform/files/FileItem.h"
#include "platform/windows/Window.h"

namespace platform {
class MenuBar;
}

class TPreActivationMessageHTMLDlg : public platform::Window {
public:
    TPreActivationMessageHTMLDlg();
    // Deletes the page's temporary file and drops the menu handlers.
    ~TPreActivationMessageHTMLDlg() override;

    platform::HTMLViewer* MyHTMLViewer() const;
    platform::PushButton* ContinueBtn() const;
    platform::PushButton* QuitBtn() const;

    // Shows `html` through a fresh temporary file that the window owns and deletes when it is
    // dropped (or when another page replaces it).
    void LoadPage(const std::string& html);
    // The same with a temporary file the caller made: the window takes it over.
    void LoadPage(const std::string& html, platform::FileItemRef tempFile);
    // The page's file while the window lives (nullptr before a page is loaded).
    platform::FileItemRef PageFile() const { return pageFile_; }

    // The Name of the button that hid the window ("ContinueBtn" or "QuitBtn"); empty until then.
    std::string fBtnName;

private:
    void Layout();
    void CreateControls();
    void BindEditMenu(platform::HTMLViewer* viewer);
    void DropPageFile();
    void ContinueBtn_Action(platform::PushButton* sender);
    void QuitBtn_Action(platform::PushButton* sender);

    platform::FileItemRef pageFile_;
    platform::MenuBar* editMenuBar_ = nullptr;
};
