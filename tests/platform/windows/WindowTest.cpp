// Windows on the offscreen platform: design, keys, close requests, modal shows and quitting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <stdexcept>

#include "platform/app/Application.h"
#include "platform/windows/Controls.h"
#include "platform/scripted/TestHooks.h"
#include "platform/windows/Window.h"
#include "tests/common/TestRoot.h"

using namespace platform;

namespace {

// Finds the toolkit widget behind a Window by matching title and width among the top-level
// widgets; the first match wins and null comes back when none matches, so each test gives its
// windows titles of their own.
QWidget* HostWidget(Window& w) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowTitle() == QString::fromStdString(w.Title()) && top->width() == w.Width()) return top;
    return nullptr;
}

// Writes a screenshot named after the test; whether the write worked is not checked.
void Shoot(Window& w, const std::string& name) {
    TestHooks::Screenshot(w, testkit::ScreenshotFolder() + "/" + name + ".png");
}

// A window with an OK (default) and a Cancel (cancel) button that records what was pressed.
struct ButtonsWindow : Window {
    // Name of the button whose handler ran last, empty while none has run.
    std::string pressed;
    PushButton* ok = nullptr;
    PushButton* cancel = nullptr;
    TextField* field = nullptr;
    // Lays out a 320 by 140 window with a name field and the two buttons and opens it without
    // showing it; tests call Show or ShowModal themselves.
    explicit ButtonsWindow(const std::string& title = "Buttons") {
        WindowDesign d;
        d.title = title;
        d.width = 320;
        d.height = 140;
        ApplyDesign(d);
        field = AddControl<TextField>("NameField", 20, 20, 280, 24);
        ok = AddControl<PushButton>("OKBtn", 210, 90, 90, 28);
        ok->SetCaption("OK");
        ok->SetDefault(true);
        // Hiding is what ends a modal show of this window, so a press both records the button and
        // closes.
        ok->OnAction([this](PushButton* b) { pressed = b->Name(); Hide(); });
        cancel = AddControl<PushButton>("CancelBtn", 110, 90, 90, 28);
        cancel->SetCaption("Cancel");
        cancel->SetCancel(true);
        cancel->OnAction([this](PushButton* b) { pressed = b->Name(); Hide(); });
        Open();
    }
};

}  // namespace

// The resizable case asks for 900 by 50 within 200 to 600 wide and 120 to 500 high, so it comes
// out 600 by 120; the fixed-size cases keep the size asked for.
TEST(WindowTest, DesignAndControlsAreApplied) {
    struct Case {
        WindowDesign design;
        int expectWidth, expectHeight;
    };
    std::vector<Case> cases;
    {
        WindowDesign d; d.title = "Fixed"; d.width = 400; d.height = 250;
        cases.push_back({d, 400, 250});
    }
    {
        WindowDesign d; d.title = "Resizable clamped"; d.resizable = true; d.width = 900; d.height = 50;
        d.minWidth = 200; d.minHeight = 120; d.maxWidth = 600; d.maxHeight = 500;
        cases.push_back({d, 600, 120});
    }
    {
        WindowDesign d; d.title = "Coloured"; d.width = 200; d.height = 100; d.hasBackColor = true;
        d.backColor = Color{10, 120, 200, 255}; d.frame = FrameKind::Document;
        cases.push_back({d, 200, 100});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.design.title);
        Window w;
        w.ApplyDesign(c.design);
        auto* a0 = w.AddControl<CheckBox>("OptionCheckBox", 10, 10, 150, 20, 0);
        auto* a1 = w.AddControl<CheckBox>("OptionCheckBox", 10, 35, 150, 20, 1);
        auto* lbl = w.AddControl<Label>("MessageLabel", 12, 60, 170, 30);
        w.Open();
        w.Show();
        EXPECT_EQ(w.Title(), c.design.title);
        EXPECT_EQ(w.Width(), c.expectWidth);
        EXPECT_EQ(w.Height(), c.expectHeight);
        EXPECT_EQ(w.Find<CheckBox>("OptionCheckBox", 0), a0);
        EXPECT_EQ(w.Find<CheckBox>("OptionCheckBox", 1), a1);
        EXPECT_EQ(w.Find<CheckBox>("OptionCheckBox"), nullptr);   // the array has no plain member
        EXPECT_EQ(w.Find<PushButton>("MessageLabel"), nullptr);   // wrong kind
        ASSERT_EQ(w.Controls().size(), 3u);
        EXPECT_EQ(w.Controls()[2].get(), lbl);                    // declaration order kept
        EXPECT_EQ(lbl->Left(), 12);
        EXPECT_EQ(lbl->Top(), 60);
        EXPECT_EQ(lbl->Width(), 170);
        EXPECT_EQ(lbl->Height(), 30);
        if (c.design.hasBackColor) {
            // Pixel (197,97) of the 200 by 100 coloured window lies right of and below every
            // control, whose extents stop at x 182 and y 90, so it must show the back colour.
            QImage shot = HostWidget(w)->grab().toImage();
            EXPECT_EQ(shot.pixelColor(c.expectWidth - 3, c.expectHeight - 3), QColor(10, 120, 200));
        }
        Shoot(w, "WindowTest-" + c.design.title);
        w.Close();
        EXPECT_FALSE(w.Visible());
    }
}

// Each case builds its own window, sets which buttons are shown and enabled, puts focus on the
// field or on Cancel, then sends the key as a press and release pair.
TEST(WindowTest, ReturnAndEscapePressOnlyVisibleEnabledButtons) {
    struct Case {
        const char* what;
        int key;
        bool okVisible, okEnabled, cancelVisible, focusOnCancel;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"return presses default", Qt::Key_Return, true, true, true, false, "OKBtn"},
        {"enter presses default", Qt::Key_Enter, true, true, true, false, "OKBtn"},
        {"escape presses cancel", Qt::Key_Escape, true, true, true, false, "CancelBtn"},
        {"hidden default ignores return", Qt::Key_Return, false, true, true, false, ""},
        {"disabled default ignores return", Qt::Key_Return, true, false, true, false, ""},
        {"hidden cancel, escape presses the only button left", Qt::Key_Escape, true, true, false, false, "OKBtn"},
        {"hidden cancel, disabled default: escape presses nothing", Qt::Key_Escape, true, false, false, false, ""},
        // Qt would press a focused auto-default button; ours stays with the default button.
        {"focused cancel, return still presses default", Qt::Key_Return, true, true, true, true, "OKBtn"},
        {"focused cancel, hidden default: nothing", Qt::Key_Return, false, true, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ButtonsWindow w(std::string("Keys ") + c.what);
        w.ok->SetVisible(c.okVisible);
        w.ok->SetEnabled(c.okEnabled);
        w.cancel->SetVisible(c.cancelVisible);
        w.Show();
        // Pending events are processed so the window is shown before focus is set.
        QApplication::processEvents();
        (c.focusOnCancel ? static_cast<Control*>(w.cancel) : w.field)->SetFocus();
        QWidget* target = QApplication::focusWidget();
        // With no focus widget the key goes to the window's own widget instead.
        if (!target) target = HostWidget(w);
        ASSERT_NE(target, nullptr);
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, c.key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        EXPECT_EQ(w.pressed, c.expected);
        // Both handlers hide the window, so it stays visible exactly when no button was pressed.
        EXPECT_EQ(w.Visible(), c.expected.empty());
        w.Close();
    }
}

TEST(WindowTest, CloseRequestDoesWhatTheCancelLikeButtonDoes) {
    // A window manager may offer closing although the window has no close box: the cancel
    // button is pressed, else the first visible button the window names for closing, else the
    // only button shown where it names none; nothing happens in a window with none of these.
    struct Case {
        const char* what;
        bool cancelVisible, cancelIsCancel;
        std::vector<std::string> closeButtons;
        bool okVisible;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"with a cancel button", true, true, {}, true, "CancelBtn"},
        {"cancel button hidden, OK the only one", false, true, {}, true, "OKBtn"},
        {"cancel button hidden, OK hidden too", false, true, {}, false, ""},
        {"no cancel flag, two buttons, none named", true, false, {}, true, ""},
        {"no cancel flag, Cancel named", true, false, {"CancelBtn", "OKBtn"}, true, "CancelBtn"},
        {"named Cancel hidden, OK next", false, false, {"CancelBtn", "OKBtn"}, true, "OKBtn"},
        {"named Cancel hidden, OK not named", false, false, {"CancelBtn"}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ButtonsWindow w(std::string("Close request ") + c.what);
        w.cancel->SetVisible(c.cancelVisible);
        w.cancel->SetCancel(c.cancelIsCancel);
        w.ok->SetVisible(c.okVisible);
        // Names the buttons the window may press for closing, in the order they are tried; an
        // empty list names none.
        w.SetCloseButtons(c.closeButtons);
        w.Show();
        QWidget* host = HostWidget(w);
        ASSERT_NE(host, nullptr);
        // As the window system asks (the window manager's close), then as code asks.
        host->windowHandle()->close();
        EXPECT_EQ(w.pressed, c.expected);
        EXPECT_EQ(w.Visible(), c.expected.empty());
        // The record is cleared and the window shown again so the second close request is judged
        // on its own.
        w.pressed.clear();
        w.Show();
        // close() returning false means the close event was refused; the window goes away only
        // when a pressed button's handler hides it.
        EXPECT_FALSE(host->close());
        EXPECT_EQ(w.pressed, c.expected);
        EXPECT_EQ(w.Visible(), c.expected.empty());
        w.Close();
    }
}

// The queued answer first checks that the window is shown and modal and screenshots it, then
// presses OK, whose hide ends the show.
TEST(WindowTest, ModalShowEndsWhenHidden) {
    ButtonsWindow w("Modal ends");
    TestHooks::PushAnswer(TestHooks::Inspect(
        [](Window& win) {
            EXPECT_TRUE(win.Visible());
            EXPECT_TRUE(win.IsModalNow());
            Shoot(win, "WindowTest-ModalEnds");
        },
        TestHooks::PressButton("OKBtn")));
    w.ShowModal();
    EXPECT_EQ(w.pressed, "OKBtn");
    EXPECT_FALSE(w.Visible());
    EXPECT_FALSE(w.IsModalNow());
    // Every queued answer was used up by the show.
    EXPECT_EQ(TestHooks::Pending(), 0);
}

// A modal show that runs out of queued answers while its window is still up throws
// ModalUnanswered; afterwards the window is hidden and no longer modal, and no button was pressed.
TEST(WindowTest, StrictHooksFailAtOnce) {
    struct Case {
        const char* what;
        std::vector<TestHooks::Answer> answers;
    };
    const std::vector<Case> cases = {
        {"no answer at all", {}},
        // The answer leaves the window up and nothing else is queued.
        {"answer that does not close", {[](Window& w) { w.Find<TextField>("NameField")->SetText("x"); }}},
        {"press a button that is not there", {TestHooks::PressButton("NoSuchBtn")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Answers left over from an earlier case would otherwise feed this show.
        TestHooks::ClearAnswers();
        for (const auto& a : c.answers) TestHooks::PushAnswer(a);
        ButtonsWindow w("Strict");
        EXPECT_THROW(w.ShowModal(), ModalUnanswered);
        EXPECT_FALSE(w.Visible());
        EXPECT_FALSE(w.IsModalNow());
        EXPECT_EQ(w.pressed, "");
    }
}

// Answers are taken in queue order by whichever modal show is current: the first fills the outer
// field, the second presses OK, whose handler opens the inner window, and the third, Escape,
// reaches that inner window and presses its Cancel.
TEST(WindowTest, AnswersRunInOrderAcrossNestedWindows) {
    // The outer window's OK opens an inner modal window before hiding itself.
    ButtonsWindow outer("Outer");
    std::string innerPressed;
    outer.ok->OnAction([&](PushButton*) {
        ButtonsWindow inner("Inner");
        inner.ShowModal();
        innerPressed = inner.pressed;
        outer.pressed = "OKBtn";
        outer.Hide();
    });
    TestHooks::PushAnswer([](Window& w) { w.Find<TextField>("NameField")->SetText("first"); });
    TestHooks::PushAnswer(TestHooks::PressButton("OK"));      // by caption
    TestHooks::PushAnswer(TestHooks::PressEscape());          // the inner window
    outer.ShowModal();
    EXPECT_EQ(outer.field->Text(), "first");
    EXPECT_EQ(innerPressed, "CancelBtn");
    EXPECT_EQ(outer.pressed, "OKBtn");
    EXPECT_EQ(TestHooks::Pending(), 0);
}

// An exception thrown by a handler during a modal show passes out of ShowModal, and the window is
// left hidden.
TEST(WindowTest, HandlerExceptionLeavesTheModalShow) {
    ButtonsWindow w("Throws");
    w.ok->OnAction([](PushButton*) { throw std::runtime_error("handler failed"); });
    TestHooks::PushAnswer(TestHooks::PressReturn());
    EXPECT_THROW(w.ShowModal(), std::runtime_error);
    EXPECT_FALSE(w.Visible());
    // The next show is not disturbed by the earlier failure.
    w.ok->OnAction([&](PushButton*) { w.pressed = "again"; w.Hide(); });
    TestHooks::PushAnswer(TestHooks::PressReturn());
    w.ShowModal();
    EXPECT_EQ(w.pressed, "again");
}

// The first answer presses the outer OK, whose handler opens the inner window; the second answer
// is taken by the inner show and quits with code 5.
TEST(WindowTest, QuitEndsModalShowsAndRun) {
    struct App : Application {
        int opened = 0;
        void Event_Open() override { ++opened; }
    };
    // A quit from inside nested modal shows ends both shows, and then the run before its loop.
    ButtonsWindow outer("Quit outer");
    bool innerReturned = false;
    outer.ok->OnAction([&](PushButton*) {
        ButtonsWindow inner("Quit inner");
        inner.ShowModal();
        innerReturned = true;
    });
    TestHooks::PushAnswer(TestHooks::PressButton("OKBtn"));
    TestHooks::PushAnswer([](Window&) { Application::Quit(5); });
    outer.ShowModal();
    // The inner show returned to its handler, and the outer show ended although nothing hid the
    // outer window.
    EXPECT_TRUE(innerReturned);
    EXPECT_FALSE(outer.Visible());
    EXPECT_TRUE(Application::QuitRequested());
    // A modal show after the quit returns at once.
    ButtonsWindow late("Late");
    // No answer is queued, yet ModalUnanswered is not thrown: the pending quit makes the show
    // return at once.
    late.ShowModal();
    EXPECT_FALSE(late.Visible());
    App app;
    bool created = false;
    // Run returns the code already given to Quit and never calls the function that would create
    // the main window.
    EXPECT_EQ(app.Run([&] { created = true; }), 5);
    EXPECT_FALSE(created);
}

// Quit is called at three different moments, and Run must return the code given each time.
TEST(WindowTest, RunReturnsTheQuitCode) {
    struct Case {
        const char* what;
        int where;   // 0: in Event_Open, 1: while creating the main window, 2: from the event loop
        int code;
    };
    const std::vector<Case> cases = {{"open", 0, 2}, {"create", 1, 0}, {"loop", 2, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leftover answers are cleared so that nothing queued earlier can act during this run.
        TestHooks::ClearAnswers();
        struct App : Application {
            const Case* c;
            explicit App(const Case* cc) : c(cc) {}
            void Event_Open() override {
                if (c->where == 0) Quit(c->code);
            }
        } app(&c);
        // Constructing the Application registers it; once the last one is destroyed, none is
        // registered.
        EXPECT_EQ(Application::Registered(), &app);
        int rc = app.Run([&] {
            if (c.where == 1) Application::Quit(c.code);
            // A zero-delay timer fires only once the event loop runs, so this quits from inside
            // the loop.
            if (c.where == 2) QTimer::singleShot(0, [&] { Application::Quit(c.code); });
        });
        EXPECT_EQ(rc, c.code);
    }
    EXPECT_EQ(Application::Registered(), nullptr);
}
