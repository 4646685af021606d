// The windows on a real X display with a window manager, driven by real key presses: no close
// box asked for, the window manager's close acts as the cancel button, Return and
// Escape press the designed buttons whatever control has the keyboard, and the Edit menu's
// shortcuts work in the windows that show the Edit menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <QClipboard>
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

TEST(WindowsOnDisplay, NoCloseBoxAndTheWindowManagersCloseActsAsCancel) {
    REQUIRE_REAL_DISPLAY();
    AppWithMenuBar app;
    // The window asks the window manager for no close function (Motif hints: functions given,
    // close not among them). A window manager may offer closing all the same (openbox keeps
    // its close button and Alt+F4): that presses the cancel button where there is one, and
    // does nothing where there is none.
    struct Case { std::string dialog; std::string expected; };
    const std::vector<Case> cases = {
        {"TPreActivationMessageHTMLDlg", "QuitBtn"},
        {"TGatekeeperTranslocationDlg", "CancelBtn"},
        {"LicenseAgreementWindow", ""},
        {"YesNoDialog", ""},
        {"TChoiceDlg", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        Dialog d = Make(c.dialog);
        std::string motif;
        bool stayed = false;
        WhenShown user(*d.window, [&] {
            motif = testkit::XProperty(*d.window, "_MOTIF_WM_HINTS");
            Keys({"alt+F4"});
            stayed = d.window->Visible();
            d.window->Hide();
        });
        d.window->ShowModal();
        // "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = flags, functions, decorations, ..."
        unsigned flags = 0, functions = 0;
        const std::size_t eq = motif.find('=');
        ASSERT_NE(eq, std::string::npos) << motif;
        ASSERT_EQ(std::sscanf(motif.c_str() + eq + 1, " %x, %x", &flags, &functions), 2) << motif;
        EXPECT_TRUE(flags & 0x1) << motif;              // the functions are given
        EXPECT_FALSE(functions & 0x1) << motif;         // not "all"
        EXPECT_FALSE(functions & 0x20) << motif;        // no close
        EXPECT_TRUE(functions & 0x4) << motif;          // movable
        EXPECT_EQ(d.btnName(), c.expected);
        EXPECT_EQ(stayed, c.expected.empty());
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
        {"LicenseAgreementWindow", {"Escape"}, ""},
        {"LicenseAgreementWindow", {"Tab", "Escape"}, ""},
        {"TPreActivationMessageHTMLDlg", {"Return"}, "ContinueBtn"},
        {"TPreActivationMessageHTMLDlg", {"Escape"}, "QuitBtn"},
        {"TPreActivationMessageHTMLDlg", {"Tab", "Escape"}, "QuitBtn"},
        // Tab takes the viewer to its link; Return still goes on, and opens nothing.
        {"TPreActivationMessageHTMLDlg", {"Tab", "Return"}, "ContinueBtn"},
        {"YesNoDialog", {"Return"}, "OKBtn"},
        {"YesNoDialog", {"Escape"}, ""},
        {"TChoiceDlg", {"Return"}, "OKBtn"},
        {"TChoiceDlg", {"Escape"}, ""},
        {"TOptionsDlg", {"Tab", "Return"}, "OKBtn"},
        {"TOptionsDlg", {"Escape"}, ""},
        {"TGatekeeperTranslocationDlg", {"Return"}, "OKBtn"},
        {"TGatekeeperTranslocationDlg", {"Escape"}, "CancelBtn"},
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
