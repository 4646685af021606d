// The HTML notes window: the page's temporary file lives exactly as long as the window, and the
// shared Edit menu's items reach the viewer while the window is up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTextBrowser>

#include <cstdlib>
#include <filesystem>

#include "dialogs/TPreActivationMessageHTMLDlg.h"
#include "installer/MenuBar1.h"
#include "platform/app/Application.h"
#include "platform/app/Clipboard.h"
#include "platform/files/FileItem.h"
#include "platform/mac/MacPaths.h"
#include "platform/windows/Menu.h"
#include "platform/scripted/TestHooks.h"
#include "platform/windows/WindowImpl.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;

namespace {

const std::string kPage =
    "<html><body><h1>Licence</h1><p>You may install this product once.</p></body></html>";

TEST(HTMLNotes, PageFileIsRemovedWhenTheWindowIsDropped) {
    struct Case {
        std::string name;
        std::string press;
        std::string expected;
        int pages;   // loaded one after the other
    };
    const std::vector<Case> cases = {
        {"accepted", "ContinueBtn", "ContinueBtn", 1},
        {"refused", "QuitBtn", "QuitBtn", 1},
        {"page replaced before the show", "ContinueBtn", "ContinueBtn", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> hostFiles;
        std::string shownText;
        {
            TPreActivationMessageHTMLDlg dlg;
            dlg.SetTitle("License Agreement");
            for (int i = 0; i < c.pages; ++i) {
                dlg.LoadPage(kPage);
                ASSERT_TRUE(dlg.PageFile());
                hostFiles.push_back(dlg.PageFile()->HostPath());
                EXPECT_TRUE(fs::exists(hostFiles.back())) << "the viewer's page is on disk";
                for (size_t k = 0; k + 1 < hostFiles.size(); ++k)
                    EXPECT_FALSE(fs::exists(hostFiles[k])) << "a replaced page's file is gone";
            }
            platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
                [&](platform::Window&) { shownText = dlg.MyHTMLViewer()->PlainText(); },
                platform::TestHooks::PressButton(c.press)));
            dlg.ShowModal();
            EXPECT_EQ(dlg.fBtnName, c.expected);
            EXPECT_TRUE(fs::exists(hostFiles.back())) << "hidden, not dropped: the page stays";
        }
        EXPECT_NE(shownText.find("You may install this product once."), std::string::npos);
        for (const auto& f : hostFiles) EXPECT_FALSE(fs::exists(f)) << f;
    }
}

// A file the caller hands over is the window's only when it lies in the temporary folder.
TEST(HTMLNotes, HandedOverFileIsDeletedOnlyInsideTheTemporaryFolder) {
    struct Case {
        std::string name;
        std::function<platform::FileItemRef()> file;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"fresh temporary file", [] { return platform::FileItem::NewTemporaryFile(); }, true},
        {"file on the desktop",
         [] { return platform::FileItem::FromPath(platform::MacPaths::DesktopFolder() + "notes.html"); }, false},
        {"escape from the temporary folder",
         [] { return platform::FileItem::FromPath(platform::MacPaths::TemporaryFolder() + "../keep.html"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FileItemRef file = c.file();
        ASSERT_TRUE(file);
        const std::string host = file->HostPath();
        {
            TPreActivationMessageHTMLDlg dlg;
            dlg.LoadPage(kPage, file);
        }
        EXPECT_EQ(fs::exists(host), !c.removed) << host;
        std::error_code ec;
        fs::remove(host, ec);
    }
}

TEST(HTMLNotes, EditMenuItemsReachTheViewerWhileTheWindowLives) {
    // The viewer copies to the desktop's own clipboard, not to a shared clipboard file.
    unsetenv("VARNO_CLIPBOARD_FILE");
    platform::Application app;
    MenuBar1 bar;   // the installer's own bar, as installed at start-up
    app.SetMenuBar(&bar);
    platform::Clipboard::SetText("before");

    {
        TPreActivationMessageHTMLDlg dlg;
        dlg.SetTitle("Information");
        dlg.LoadPage(kPage);
        std::string selected, clipboard;
        bool chosenAll = false, chosenCopy = false;
        platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
            [&](platform::Window&) {
                dlg.MyHTMLViewer()->SetFocus();
                chosenAll = bar.Choose("EditSelectAll");
                selected = dlg.MyHTMLViewer()->SelectedText();
                chosenCopy = bar.Choose("EditCopy");
                clipboard = platform::Clipboard::Text();
                // The page is read-only: cut, paste and delete leave it as it is.
                bar.Choose("EditCut");
                bar.Choose("EditPaste");
                bar.Choose("EditClear");
            },
            platform::TestHooks::PressButton("ContinueBtn")));
        dlg.ShowModal();
        EXPECT_TRUE(chosenAll);
        EXPECT_TRUE(chosenCopy);
        EXPECT_NE(selected.find("You may install this product once."), std::string::npos);
        EXPECT_NE(clipboard.find("You may install this product once."), std::string::npos);
        EXPECT_NE(dlg.MyHTMLViewer()->PlainText().find("You may install this product once."), std::string::npos);
    }
    // The dropped window leaves no handler behind.
    for (const char* name : {"EditCut", "EditCopy", "EditPaste", "EditClear", "EditSelectAll"})
        EXPECT_FALSE(bar.Choose(name)) << name;
    app.SetMenuBar(nullptr);
}

// Without an application menu bar the window still works; there is simply nothing to bind.
TEST(HTMLNotes, WorksWithoutAMenuBar) {
    TPreActivationMessageHTMLDlg dlg;
    dlg.LoadPage(kPage);
    platform::TestHooks::PushAnswer(platform::TestHooks::PressEscape());
    dlg.ShowModal();
    EXPECT_EQ(dlg.fBtnName, "QuitBtn");
}

}  // namespace

namespace {

// Return goes on and Escape quits even while a link of the page has the keyboard: the link
// opens nothing. (tests/realdisplay presses the same keys on a real display.)
TEST(HTMLNotes, ReturnAndEscapeWinOverAFocusedLink) {
    struct Case { Qt::Key key; std::string expected; };
    for (const Case& c : {Case{Qt::Key_Return, "ContinueBtn"}, Case{Qt::Key_Escape, "QuitBtn"}}) {
        SCOPED_TRACE(c.expected);
        TPreActivationMessageHTMLDlg dlg;
        dlg.LoadPage("<p>Read the <a href=\"https://example.com/terms\">terms</a>.</p>");
        std::vector<std::string> opened;
        platform::HTMLViewer::SetURLOpener([&](const std::string& a) { opened.push_back(a); return true; });
        bool linkFocused = false;
        platform::TestHooks::PushAnswer([&](platform::Window&) {
            auto* browser = qobject_cast<QTextBrowser*>(dlg.MyHTMLViewer()->impl()->widget.data());
            ASSERT_NE(browser, nullptr);
            browser->setFocus();
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(browser, &tab);
            linkFocused = browser->textCursor().hasSelection();
            QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
            QApplication::sendEvent(browser, &press);
        });
        dlg.ShowModal();
        platform::HTMLViewer::SetURLOpener(nullptr);
        EXPECT_TRUE(linkFocused);
        EXPECT_EQ(dlg.fBtnName, c.expected);
        EXPECT_TRUE(opened.empty());
    }
}

}  // namespace
