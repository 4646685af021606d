// Closing the installer's main window on a real X display with a window manager, as a user ends
// a program here: the close box (the window manager's WM_DELETE_WINDOW message) and Alt+F4.
// Before an installation the installer ends as Quit ends it; during one it cancels the
// installation as Quit does (the work stopped, what the run made removed, the earlier
// installation back) and then ends.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/common/InstallerRun.h"
#include "tests/common/RealDisplay.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace {

// The X window of a top-level window with this exact title; 0 when none came up in time.
unsigned long WaitForWindow(const std::string& title, int timeoutMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QProcess p;
        p.start("xdotool", {"search", "--onlyvisible", "--name", QString::fromStdString("^" + title + "$")});
        p.waitForFinished(5000);
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
        if (!out.isEmpty()) return out.split('\n').first().toULong();
        QThread::msleep(100);
    }
    return 0;
}

// What the window manager's close box sends: a WM_DELETE_WINDOW message to the window.
bool SendCloseBox(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &e);
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0;
}

// The window that has the keyboard now (0 when none is known).
unsigned long ActiveWindow() {
    QProcess p;
    p.start("xdotool", {"getactivewindow"});
    p.waitForFinished(5000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed().toULong();
}

// Gives the window the keyboard, as a click would; false when it does not get it.
bool Activate(unsigned long window) {
    QElapsedTimer clock;
    clock.start();
    while (ActiveWindow() != window && clock.elapsed() < 10000) {
        testkit::Xdotool({"windowactivate", std::to_string(window)});
        QThread::msleep(200);
    }
    return ActiveWindow() == window;
}

// Keys as the user presses them, to the window that has the keyboard: they go through the X
// server, where the window manager's binding for Alt+F4 takes them.
bool PressKeys(unsigned long window, const std::string& keys) {
    return Activate(window) && testkit::Xdotool({"key", keys});
}

// The names the installation makes beside the target while it runs.
bool InstallationUnderWay(const fs::path& apps) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(apps, ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(".MyApp.", 0) == 0 && n.find("work") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(CloseMainWindow, TheCloseBoxAndAltF4QuitBeforeAndCancelDuringAnInstallation) {
    REQUIRE_REAL_DISPLAY();
    // A payload that takes the installer a while: random bytes, which do not compress.
    const fs::path payload = fs::path(testkit::ScratchHost()) / "payload";
    fs::create_directories(payload / "Data");
    {
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::vector<char> block(1 << 20);
        for (int f = 0; f < 6; ++f) {
            std::ofstream out(payload / "Data" / ("blob" + std::to_string(f) + ".bin"), std::ios::binary);
            for (int i = 0; i < 96; ++i) {
                random.read(block.data(), static_cast<std::streamsize>(block.size()));
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
    }
    const std::string title = "Close Test " + std::to_string(getpid());
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                 R"("text":{"targetFolder":"MyApp","windowTitle":")" + title + R"("},)"
                                 R"("payload":{"folder":")" + payload.string() + R"("}})");
    const fs::path apps = testkit::Host("/Applications");

    struct Row {
        std::string how;
        bool during;
    };
    const std::vector<Row> rows = {
        {"close box", false}, {"Alt+F4", false}, {"close box", true}, {"Alt+F4", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.how + (r.during ? " during the installation" : " before it"));
        fs::remove_all(apps / "MyApp");
        fs::create_directories(apps / "MyApp");
        std::ofstream(apps / "MyApp/old.txt") << "old";

        testkit::InstallerRunOptions o;
        o.env["QT_QPA_PLATFORM"] = "xcb";
        // The user's window, no script: Return presses Install.
        o.env["VARNO_WINDOW_SCRIPT"] = "";
        o.timeLimitSeconds = 180;
        bool closed = false, wasUnderWay = false;
        o.whileRunning = [&](testkit::RunningInstaller& installer) {
            const unsigned long window = WaitForWindow(title);
            ASSERT_NE(window, 0u) << "the main window never came up";
            ASSERT_TRUE(Activate(window)) << "the main window never got the keyboard";
            if (r.during) {
                ASSERT_TRUE(PressKeys(window, "Return"));
                QElapsedTimer clock;
                clock.start();
                while (!InstallationUnderWay(apps) && installer.Running() && clock.elapsed() < 60000)
                    QThread::msleep(20);
                wasUnderWay = InstallationUnderWay(apps);
            } else {
                QThread::msleep(500);
            }
            closed = r.how == "Alt+F4" ? PressKeys(window, "alt+F4") : SendCloseBox(window);
        };
        auto run = testkit::RunInstaller(b.executable, o);
        EXPECT_TRUE(closed);
        if (r.during) EXPECT_TRUE(wasUnderWay) << "the installation was not seen under way";
        EXPECT_FALSE(run.crashed) << run.output;
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        // The earlier installation is back as it was, and nothing of the run is left.
        EXPECT_EQ(testkit::Names(apps), std::vector<std::string>{"MyApp"});
        EXPECT_EQ(testkit::Names(apps / "MyApp"), std::vector<std::string>{"old.txt"});
    }
}
