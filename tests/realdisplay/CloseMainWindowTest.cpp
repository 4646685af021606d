// Ending the installer on a real X display with a window manager, as a user ends a program here:
// the Quit button, Ctrl+Q, the close box (the window manager's WM_DELETE_WINDOW message), Alt+F4
// and SIGTERM. Before an installation the installer ends as Quit ends it; during one every way
// out cancels the installation alike (the work stopped, the earlier installation back, what the
// run made removed) and ends within a second; after the installation stands it ends at once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <functional>
#include <iostream>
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

// A payload folder of incompressible files (random bytes), `files` of `mib` MiB each, in Data/.
fs::path RandomPayload(const std::string& name, int files, int mib) {
    const fs::path payload = fs::path(testkit::ScratchHost()) / name;
    fs::create_directories(payload / "Data");
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::vector<char> block(1 << 20);
    for (int f = 0; f < files; ++f) {
        std::ofstream out(payload / "Data" / ("blob" + std::to_string(f) + ".bin"), std::ios::binary);
        for (int i = 0; i < mib; ++i) {
            random.read(block.data(), static_cast<std::streamsize>(block.size()));
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    return payload;
}

// An earlier installation of MyApp, and nothing else, in the Applications folder.
void PlaceEarlier(const fs::path& apps) {
    for (const std::string& n : testkit::Names(apps)) fs::remove_all(apps / n);
    fs::create_directories(apps / "MyApp");
    std::ofstream(apps / "MyApp/old.txt") << "old";
}

// Milliseconds until the installer has ended, looked at every 10 ms, at most `limitMs`.
long long MsUntilEnded(testkit::RunningInstaller& installer, int limitMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (installer.Running() && clock.elapsed() < limitMs) QThread::msleep(10);
    return clock.elapsed();
}

// The ways a user ends the installer, each sent to `window` (the main window, or the modal window
// in front of it for those that pass a modal window); true once sent.
struct WayOut {
    std::string how;
    bool pastModal;   // also while a modal window is up (the main window's own controls are not)
    std::function<bool(unsigned long window, testkit::RunningInstaller&)> send;
};
const std::vector<WayOut>& WaysOut();

// The names the installation makes beside the target while it runs.
bool InstallationUnderWay(const fs::path& apps) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(apps, ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(".MyApp.", 0) == 0 && n.find("work") != std::string::npos) return true;
    }
    return false;
}

const std::vector<WayOut>& WaysOut() {
    static const std::vector<WayOut> ways = {
        // The Quit button's middle, in the window's own coordinates.
        {"the Quit button", false,
         [](unsigned long w, testkit::RunningInstaller&) {
             return testkit::Xdotool({"mousemove", "--window", std::to_string(w), "244", "208", "click", "1"});
         }},
        {"Ctrl+Q", true, [](unsigned long w, testkit::RunningInstaller&) { return PressKeys(w, "ctrl+q"); }},
        {"the close box", false, [](unsigned long w, testkit::RunningInstaller&) { return SendCloseBox(w); }},
        {"Alt+F4", false, [](unsigned long w, testkit::RunningInstaller&) { return PressKeys(w, "alt+F4"); }},
        {"SIGTERM", true,
         [](unsigned long, testkit::RunningInstaller& installer) {
             installer.Terminate();
             return true;
         }},
    };
    return ways;
}

// The zip handler is expanding the archive into the work folder.
bool Expanding(const fs::path& apps) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(apps / ".MyApp.install-work", ec))
        if (e.path().filename().string().rfind(".varno-expand-", 0) == 0) return true;
    return false;
}

}  // namespace

TEST(CloseMainWindow, TheCloseBoxAndAltF4QuitBeforeAndCancelDuringAnInstallation) {
    REQUIRE_REAL_DISPLAY();
    // A payload that takes the installer a while: random bytes, which do not compress.
    const fs::path payload = RandomPayload("payload", 6, 96);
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
        PlaceEarlier(apps);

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

// Replacing a large installation, the user says OK to the replace question and ends the installer
// 0.4 s later, or once the zip handler expands the archive (where undoing has the most to
// remove), each way in turn: every way cancels it as quickly, within a second, and leaves the
// same result, the earlier installation back as it was and nothing of the run.
TEST(CloseMainWindow, EveryWayOutOfAReplaceEndsItWithinASecondWithTheEarlierInstallationBack) {
    REQUIRE_REAL_DISPLAY();
    const fs::path payload = RandomPayload("big-payload", 16, 64);   // 1 GiB
    const std::string title = "Replace Test " + std::to_string(getpid());
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"1"},)"
                                 R"("text":{"targetFolder":"MyApp","windowTitle":")" + title + R"("},)"
                                 R"("payload":{"folder":")" + payload.string() + R"("}})");
    const fs::path apps = testkit::Host("/Applications");
    for (bool duringExpansion : {false, true}) {
        for (const WayOut& way : WaysOut()) {
            SCOPED_TRACE(way.how + (duringExpansion ? " during the expansion" : " 0.4 s after OK"));
            PlaceEarlier(apps);
            testkit::InstallerRunOptions o;
            o.env["QT_QPA_PLATFORM"] = "xcb";
            o.env["VARNO_WINDOW_SCRIPT"] = "";   // the user's windows, no script
            // A handler that waits a moment before it expands: on a quick machine the whole
            // installation could otherwise end before the way out comes.
            // Its wait holds none of the handler's output open, and ends with it.
            o.env["VARNO_STANDIN_DIR"] = testkit::StandInsWith(
                "sleep 2 </dev/null >/dev/null 2>&1 &\ntrap 'kill $! 2>/dev/null; exit 143' TERM\nwait $!\n"
                "exec \"$REAL\" \"$@\"");
            o.timeLimitSeconds = 180;
            bool sent = false, underWay = false;
            long long endedMs = -1;
            o.whileRunning = [&](testkit::RunningInstaller& installer) {
                const unsigned long window = WaitForWindow(title);
                ASSERT_NE(window, 0u) << "the main window never came up";
                ASSERT_TRUE(PressKeys(window, "Return")) << "Install was not pressed";
                const unsigned long question = WaitForWindow("Confirmation");
                ASSERT_NE(question, 0u) << "the replace question never came up";
                ASSERT_TRUE(PressKeys(question, "Return")) << "the replace question was not answered";
                QThread::msleep(400);
                QElapsedTimer clock;
                clock.start();
                while (duringExpansion && !Expanding(apps) && installer.Running() && clock.elapsed() < 60000)
                    QThread::msleep(5);
                underWay = installer.Running() && InstallationUnderWay(apps) && (!duringExpansion || Expanding(apps));
                sent = way.send(window, installer);
                endedMs = MsUntilEnded(installer);
            };
            auto run = testkit::RunInstaller(b.executable, o);
            EXPECT_TRUE(sent);
            EXPECT_TRUE(underWay) << "the installation was not under way when it was ended";
            std::cout << way.how << (duringExpansion ? " during the expansion" : " 0.4 s after OK") << ": ended "
                      << endedMs << " ms after\n";
            EXPECT_LE(endedMs, 1000) << "the installer ended " << endedMs << " ms after " << way.how << "\n" << run.output;
            EXPECT_FALSE(run.crashed) << run.output;
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(testkit::Names(apps), std::vector<std::string>{"MyApp"});
            EXPECT_EQ(testkit::Names(apps / "MyApp"), std::vector<std::string>{"old.txt"});
        }
    }
}

// A quit after the installation stands (the release notes show then) undoes nothing: the program
// ends at once, says in its log that the quit came after the point of no return, opens no
// completion address, and the earlier installation is removed as at a normal end. While the
// notes are up, the ways that pass a modal window reach the program.
TEST(CloseMainWindow, AQuitAfterTheInstallationStandsEndsAtOnceAndKeepsIt) {
    REQUIRE_REAL_DISPLAY();
    const fs::path payload = RandomPayload("payload", 2, 8);
    const std::string title = "Late Quit Test " + std::to_string(getpid());
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                 R"("text":{"targetFolder":"MyApp","windowTitle":")" + title + R"(",)"
                                 R"("postInstallNotes":"Thank you.","completionURL":"https://example.com/thanks"},)"
                                 R"("payload":{"folder":")" + payload.string() + R"("}})");
    const fs::path apps = testkit::Host("/Applications");
    for (const WayOut& way : WaysOut()) {
        if (!way.pastModal) continue;
        SCOPED_TRACE(way.how);
        PlaceEarlier(apps);
        testkit::InstallerRunOptions o;
        o.env["QT_QPA_PLATFORM"] = "xcb";
        o.env["VARNO_WINDOW_SCRIPT"] = "";
        o.timeLimitSeconds = 120;
        bool sent = false;
        long long endedMs = -1;
        o.whileRunning = [&](testkit::RunningInstaller& installer) {
            const unsigned long window = WaitForWindow(title);
            ASSERT_NE(window, 0u) << "the main window never came up";
            ASSERT_TRUE(PressKeys(window, "Return")) << "Install was not pressed";
            const unsigned long notes = WaitForWindow("Release Notes");
            ASSERT_NE(notes, 0u) << "the release notes never came up";
            sent = way.send(notes, installer);
            endedMs = MsUntilEnded(installer);
        };
        auto run = testkit::RunInstaller(b.executable, o);
        EXPECT_TRUE(sent);
        EXPECT_LE(endedMs, 1000) << "the installer ended " << endedMs << " ms after " << way.how << "\n" << run.output;
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("varno-installer: the quit came after the point of no return"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.journal.find("open "), std::string::npos) << run.journal;
        EXPECT_EQ(testkit::Names(apps), std::vector<std::string>{"MyApp"});
        EXPECT_EQ(testkit::Names(apps / "MyApp"), std::vector<std::string>{"Data"});
    }
}
