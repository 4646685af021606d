/*
 * Helpers for tests under a real X server. The external tools xdotool and xprop run while the Qt
 * event loop keeps turning. WhenShown watches a window with a 50 ms timer and calls the user
 * callback once the window's host widget is visible and active. It stops when the window is hidden
 * again, or hides the window when the timeout passes. The timer's clock starts at construction and
 * restarts when user runs, so the timeout covers first the wait for the keyboard and then the time
 * user takes to end the show. The destructor turns ran_ and timedOut_ into test expectations.
 */
#include "tests/common/RealDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdlib>

#include "platform/scripted/TestHooks.h"
#include "platform/windows/Window.h"
#include "platform/windows/WindowImpl.h"

namespace testkit {

namespace {
QStringList ToList(const std::vector<std::string>& args) {
    QStringList out;
    for (const auto& a : args) out << QString::fromStdString(a);
    return out;
}

// Runs a program to its end while the event loop keeps turning (the windows answer the
// X server meanwhile); the standard output, or nothing on failure.
bool RunTool(const QString& program, const QStringList& args, QString* output) {
    QProcess p;
    p.start(program, args);
    // The program gets 5 seconds to start and 10 seconds to finish; one still running after that
    // is killed and counted as a failure.
    if (!p.waitForStarted(5000)) return false;
    QElapsedTimer clock;
    clock.start();
    while (p.state() != QProcess::NotRunning && clock.elapsed() < 10000) {
        // Alternates up to 20 ms of events with up to 20 ms of waiting for the process.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        p.waitForFinished(20);
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    // The output is taken even when the exit failed; the return value alone says whether the run
    // succeeded.
    if (output) *output = QString::fromLocal8Bit(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
}  // namespace

bool OnRealDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

bool RealDisplayRequired() {
    const char* v = std::getenv("VARNO_REAL_DISPLAY_REQUIRED");
    return v && std::string(v) == "1";
}

bool Xdotool(const std::vector<std::string>& args) { return RunTool("xdotool", ToList(args), nullptr); }

unsigned long XWindowId(platform::Window& window) {
    QWidget* host = platform::HostOf(&window);
    // Gives 0 while the host or its native window does not exist yet.
    return host && host->windowHandle() ? static_cast<unsigned long>(host->winId()) : 0;
}

std::string XProperty(platform::Window& window, const std::string& property) {
    QString out;
    if (!RunTool("xprop", {"-id", QString::number(XWindowId(window)), QString::fromStdString(property)}, &out))
        return {};
    // xprop can exit successfully and still print these phrases for an unset property or an
    // unknown atom, so both become "".
    if (out.contains("not found") || out.contains("no such atom")) return {};
    return out.trimmed().toStdString();
}

void Settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct WhenShown::Timer : QTimer {
    QElapsedTimer clock;
};

WhenShown::WhenShown(platform::Window& window, std::function<void()> user, int timeoutMs)
    : window_(window), user_(std::move(user)), timeoutMs_(timeoutMs), timer_(new Timer) {
    // The user answers this window, not the test hooks.
    platform::TestHooks::SetStrict(false);
    // The window is checked every 50 ms.
    timer_->setInterval(50);
    timer_->clock.start();
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
        QWidget* host = platform::HostOf(&window_);
        // ran_ guarantees that user is called at most once.
        if (!ran_ && host && host->isVisible() && host->isActiveWindow()) {
            ran_ = true;
            timer_->clock.restart();
            Settle(300);   // the window manager may still be placing the window
            user_();
        } else if (ran_ && !window_.Visible()) {
            timer_->stop();
        } else if (timer_->clock.elapsed() > timeoutMs_) {
            timer_->stop();
            // timedOut_ is set only when the window was still up. Hiding the window is what ends a
            // modal show.
            timedOut_ = window_.Visible();
            window_.Hide();
        }
    });
    timer_->start();
}

WhenShown::~WhenShown() {
    timer_->stop();
    // The timer has no Qt parent, so it is deleted here.
    delete timer_;
    EXPECT_TRUE(ran_) << "the window \"" << window_.Title() << "\" never got the keyboard";
    EXPECT_FALSE(timedOut_) << "the window \"" << window_.Title() << "\" was still up when the time ran out";
}

void WhenShown::Wait() {
    while (!ran_ && !timedOut_) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace testkit
