// The help key as the application gets it. On a real X display (the tests whose names hold
// "RealDisplay" run under one where it is arranged) the key is pressed through the X server's
// test extension with xdotool, into the application's focused window; elsewhere the key events
// are handed to the window as the platform would deliver them. Either way the keyboard state
// answers from the application's own key events, so Idle and MenuHelp show help while F1 is
// held, and nothing once it is released.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <string>

#include "tests/help/HelpFixture.h"

using namespace helptest;
using platform::Keyboard::AsyncKeyDown;
using platform::Keyboard::kF1;

namespace {

bool OnRealDisplay() { return QGuiApplication::platformName() == "xcb"; }

// Lets events run until `done` holds, within a generous limit (a failure, not a time).
template <class F>
bool RunUntil(F done) {
    for (int i = 0; i < 500 && !done(); ++i) platform::Application::DoEvents(10);
    return done();
}

}  // namespace

TEST_F(HelpTest, RealDisplayHelpKey) {
    MakeViewer("/Applications/Tomeview.app");
    MakeFile("/Applications/Guide.tvh");
    OpenController controller;
    controller.Init("/Applications/Tomeview.app", "/Applications/Guide.tvh", "Main");

    QWidget window;
    window.setWindowTitle("Help key");
    window.resize(240, 120);
    window.show();
    window.raise();
    window.activateWindow();
    ASSERT_TRUE(RunUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

    const bool real = OnRealDisplay();
    if (real) {
        ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is needed on a real display";
        const std::string focus = "xdotool windowfocus --sync " + std::to_string(window.winId());
        ASSERT_EQ(std::system(focus.c_str()), 0);
        ASSERT_TRUE(RunUntil([&] { return window.isActiveWindow(); })) << "the window never got the keyboard";
    }
    auto key = [&](bool down) {
        if (real) {
            const std::string command = std::string("xdotool ") + (down ? "keydown" : "keyup") + " F1";
            ASSERT_EQ(std::system(command.c_str()), 0);
        } else {
            QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
            QCoreApplication::sendEvent(window.windowHandle(), &event);
        }
        EXPECT_TRUE(RunUntil([&] { return AsyncKeyDown(kF1) == down; })) << (down ? "press" : "release");
    };

    EXPECT_FALSE(AsyncKeyDown(kF1));
    controller.Idle();
    EXPECT_TRUE(controller.MenuHelp("Menu"));
    EXPECT_TRUE(Events().empty());

    key(true);
    controller.Idle();
    EXPECT_FALSE(controller.MenuHelp("Menu"));
    const auto events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].back(), "----=" + kBoot + ":Applications:Guide.tvh/Main");
    EXPECT_EQ(events[1].back(), "----=" + kBoot + ":Applications:Guide.tvh/Menu");

    key(false);
    controller.Idle();
    EXPECT_TRUE(controller.MenuHelp("Other"));
    EXPECT_EQ(controller.GetTopic(), "Menu");
    EXPECT_EQ(Events().size(), 2u);

    // A key held while the application loses the keyboard is no longer held for it.
    if (!real) {
        key(true);
        QEvent deactivate(QEvent::ApplicationDeactivate);
        QCoreApplication::sendEvent(qApp, &deactivate);
        EXPECT_FALSE(AsyncKeyDown(kF1));
    }
}
