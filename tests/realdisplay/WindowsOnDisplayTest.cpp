// The windows on a real X display with a window manager, driven by real key presses: no close
// box asked for, the window manager's close and Escape act as the cancel-like button, Return and
// Escape press the designed buttons whatever control has the keyboard, and the Edit menu's
// shortcuts work in the windows that show the Edit menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include "installer/MenuBar1.h"
#include "platform/app/Application.h"
#include "platform/windows/Controls.h"
#include "platform/scripted/TestHooks.h"
#include "support/GlobalsLu.h"
#include "support/MessageModal.h"
#include "support/TGatekeeperTranslocationDlg.h"
#include "tests/common/RealDisplay.h"
#include "tests/common/TestRoot.h"
#include "tests/dialogs/DialogKinds.h"

namespace {

using testkit::Settle;
using testkit::WhenShown;
using testkit::Xdotool;

// Presses keys as the user would (to the window that has the keyboard), then gives the
// window time to answer.
void Keys(std::initializer_list<const char*> keys) {
    std::vector<std::string> args = {"key", "--delay", "60"};
    for (const char* k : keys) args.push_back(k);
    EXPECT_TRUE(Xdotool(args)) << "xdotool failed";
    Settle(400);
}

// Asks the window manager to close the window, as a click on its close box does
// (_NET_CLOSE_WINDOW); true once asked.
bool AskWindowManagerToClose(unsigned long window);

// The installer's application with its menu bar, as at start-up.
struct AppWithMenuBar {
    platform::Application app;
    MenuBar1 bar;
    AppWithMenuBar() { app.SetMenuBar(&bar); }
    ~AppWithMenuBar() { app.SetMenuBar(nullptr); }
};

struct Dialog {
    std::unique_ptr<platform::Window> window;
    std::function<std::string()> btnName;
};

Dialog Make(const std::string& name) {
    if (name == "TGatekeeperTranslocationDlg") {
        auto d = std::make_unique<TGatekeeperTranslocationDlg>();
        auto* raw = d.get();
        return {std::move(d), [raw] { return raw->fBtnName; }};
    }
    const DialogKind& kind = Kind(name);
    auto w = kind.make();
    auto* raw = w.get();
    return {std::move(w), [&kind, raw] { return kind.btnName(*raw); }};
}

// The window asks the window manager for no close function (Motif hints: functions given, close
// not among them). A window manager may offer closing all the same (openbox keeps its close box
// and Alt+F4): that, and Escape, press the window's cancel-like button within a second: Quit on
// the notes, the licence and the pickers, the accept button on the information and release
// notes (Quit hidden), Cancel on the replace question and the quarantine prompt.
TEST(WindowsOnDisplay, NoCloseBoxAndClosingOrEscapeActAsTheCancelLikeButton) {
    REQUIRE_REAL_DISPLAY();
    AppWithMenuBar app;
    struct Case { std::string dialog; bool quitHidden; std::string expected; };
    const std::vector<Case> cases = {
        {"LicenseAgreementWindow", false, "QuitBtn"},
        {"LicenseAgreementWindow", true, "OKBtn"},
        {"TPreActivationMessageHTMLDlg", false, "QuitBtn"},
        {"TPreActivationMessageHTMLDlg", true, "ContinueBtn"},
        {"YesNoDialog", false, "CancelBtn"},
        {"TChoiceDlg", false, "Quit"},
        {"TGatekeeperTranslocationDlg", false, "CancelBtn"},
    };
    // The close box asks the window manager to close the window, as _NET_CLOSE_WINDOW does.
    const std::vector<std::string> ways = {"close box", "alt+F4", "Escape"};
    for (const Case& c : cases) {
        for (const std::string& way : ways) {
            SCOPED_TRACE(c.dialog + (c.quitHidden ? " without Quit, " : ", ") + way);
            Dialog d = Make(c.dialog);
            if (c.quitHidden) d.window->Find<platform::PushButton>("QuitBtn")->SetVisible(false);
            if (auto* page = dynamic_cast<TPreActivationMessageHTMLDlg*>(d.window.get()))
                page->LoadPage("<p>Notes with a <a href=\"https://example.com/\">link</a>.</p>");
            std::string motif;
            long long answeredMs = -1;
            WhenShown user(*d.window, [&] {
                motif = testkit::XProperty(*d.window, "_MOTIF_WM_HINTS");
                QElapsedTimer clock;
                clock.start();
                if (way == "close box")
                    EXPECT_TRUE(AskWindowManagerToClose(testkit::XWindowId(*d.window)));
                else
                    EXPECT_TRUE(Xdotool({"key", way}));
                while (d.btnName().empty() && clock.elapsed() < 3000) Settle(10);
                if (!d.btnName().empty()) answeredMs = clock.elapsed();
                d.window->Hide();
            });
            d.window->ShowModal();
            EXPECT_EQ(d.btnName(), c.expected);
            EXPECT_GE(answeredMs, 0);
            EXPECT_LE(answeredMs, 1000) << "answered " << answeredMs << " ms after the " << way;
            if (way != ways.front()) continue;
            // "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = flags, functions, decorations, ..."
            unsigned flags = 0, functions = 0;
            const std::size_t eq = motif.find('=');
            ASSERT_NE(eq, std::string::npos) << motif;
            ASSERT_EQ(std::sscanf(motif.c_str() + eq + 1, " %x, %x", &flags, &functions), 2) << motif;
            EXPECT_TRUE(flags & 0x1) << motif;              // the functions are given
            EXPECT_FALSE(functions & 0x1) << motif;         // not "all"
            EXPECT_FALSE(functions & 0x20) << motif;        // no close
            EXPECT_TRUE(functions & 0x4) << motif;          // movable
        }
    }
}

TEST(WindowsOnDisplay, ReturnAndEscapePressTheDesignedButtons) {
    REQUIRE_REAL_DISPLAY();
    AppWithMenuBar app;
    // The keyboard starts wherever the window puts it (the text area, the HTML viewer, the
    // path field); Tab moves it on before the key in the "after Tab" cases.
    struct Case { std::string dialog; std::vector<const char*> keys; std::string expected; };
    const std::vector<Case> cases = {
        {"LicenseAgreementWindow", {"Return"}, "OKBtn"},
        {"LicenseAgreementWindow", {"Tab", "Escape"}, "QuitBtn"},
        {"TPreActivationMessageHTMLDlg", {"Return"}, "ContinueBtn"},
        {"TPreActivationMessageHTMLDlg", {"Tab", "Escape"}, "QuitBtn"},
        // Tab takes the viewer to its link; Return still goes on, and opens nothing.
        {"TPreActivationMessageHTMLDlg", {"Tab", "Return"}, "ContinueBtn"},
        {"YesNoDialog", {"Return"}, "OKBtn"},
        {"TChoiceDlg", {"Return"}, "OKBtn"},
        {"TOptionsDlg", {"Tab", "Return"}, "OKBtn"},
        {"TOptionsDlg", {"Tab", "Escape"}, "Quit"},
        {"TGatekeeperTranslocationDlg", {"Return"}, "OKBtn"},
        {"TGatekeeperTranslocationDlg", {"Tab", "Escape"}, "CancelBtn"},
    };
    for (const Case& c : cases) {
        std::string keys;
        for (const char* k : c.keys) keys += std::string(" ") + k;
        SCOPED_TRACE(c.dialog + keys);
        Dialog d = Make(c.dialog);
        if (auto* page = dynamic_cast<TPreActivationMessageHTMLDlg*>(d.window.get()))
            page->LoadPage("<p>Notes with a <a href=\"https://example.com/\">link</a>.</p>");
        if (auto* text = d.window->Find<platform::TextArea>("AgreementEdit")) text->SetText("Terms\rof use");
        bool stayed = false;
        WhenShown user(*d.window, [&] {
            std::vector<std::string> args = {"key", "--delay", "60"};
            for (const char* k : c.keys) args.push_back(k);
            EXPECT_TRUE(Xdotool(args));
            Settle(400);
            stayed = d.window->Visible();
            d.window->Hide();
        });
        std::vector<std::string> opened;
        platform::HTMLViewer::SetURLOpener([&](const std::string& a) { opened.push_back(a); return true; });
        d.window->ShowModal();
        platform::HTMLViewer::SetURLOpener(nullptr);
        EXPECT_EQ(d.btnName(), c.expected);
        EXPECT_EQ(stayed, c.expected.empty());
        EXPECT_TRUE(opened.empty());
    }
}

TEST(WindowsOnDisplay, QuestionWindowAnswersReturnAndEscape) {
    REQUIRE_REAL_DISPLAY();
    AppWithMenuBar app;
    GlobalsLu::LumenoInit();
    struct Case { const char* key; bool yes; };
    for (const Case& c : {Case{"Return", true}, Case{"Escape", false}}) {
        SCOPED_TRACE(c.key);
        // The question window is made inside YesNoDlg: the keys go to whatever window has the
        // keyboard once one of ours is up.
        bool pressed = false;
        QTimer t;
        t.setInterval(50);
        QObject::connect(&t, &QTimer::timeout, &t, [&] {
            QWidget* active = QApplication::activeWindow();
            if (pressed || !active || active->windowTitle() != "Confirmation") return;
            pressed = true;
            Settle(300);
            Keys({c.key});
        });
        t.start();
        platform::TestHooks::SetStrict(false);
        EXPECT_EQ(GlobalsLu::YesNoDlg("Insert disc 2, then click Yes to go on."), c.yes);
        EXPECT_TRUE(pressed);
    }
}

TEST(WindowsOnDisplay, EditMenuShortcutsWorkInTheWindows) {
    REQUIRE_REAL_DISPLAY();
    AppWithMenuBar app;
    // Select All and Copy by their shortcuts put the text that has the keyboard on the
    // clipboard: the HTML viewer's page, the plain notes, a typed path.
    struct Case { std::string dialog; std::vector<const char*> before; std::string expected; };
    const std::vector<Case> cases = {
        {"TPreActivationMessageHTMLDlg", {}, "Release notes"},
        {"LicenseAgreementWindow", {}, "Terms of use"},
        {"TGatekeeperTranslocationDlg", {"type"}, "/Applications/Tool.app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        Dialog d = Make(c.dialog);
        if (auto* page = dynamic_cast<TPreActivationMessageHTMLDlg*>(d.window.get()))
            page->LoadPage("<p>Release notes</p>");
        if (auto* text = d.window->Find<platform::TextArea>("AgreementEdit")) text->SetText("Terms of use");
        QApplication::clipboard()->setText("before");
        std::string copied;
        WhenShown user(*d.window, [&] {
            if (!c.before.empty()) EXPECT_TRUE(Xdotool({"type", "--delay", "20", c.expected}));
            Keys({"ctrl+a", "ctrl+c"});
            copied = QApplication::clipboard()->text().trimmed().toStdString();
            d.window->Hide();
        });
        d.window->ShowModal();
        EXPECT_EQ(copied, c.expected);
    }
}

}  // namespace

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace {

bool AskWindowManagerToClose(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display || !window) return false;
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;   // from a pager or the user's own tools
    const Status sent = XSendEvent(display, DefaultRootWindow(display), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0;
}

}  // namespace
