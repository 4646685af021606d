/*
 * Reports on the running program: its executable's mac path (from the kernel's /proc/self/exe
 * link, unless tests set one under the mutex), raising its visible top-level windows, and
 * environment lookup.
 */
#include "platform/launch/Process.h"

#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace platform::Process {
namespace {
std::mutex gMutex;
std::string gExecutableForTests;
}  // namespace

FileItemRef ExecutableFile() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // A test path is a mac path, so it goes through FromPath; the kernel's answer is a host
        // path.
        if (!gExecutableForTests.empty()) return FileItem::FromPath(gExecutableForTests);
    }
    char buf[PATH_MAX];
    // One byte is kept back for the terminator readlink never writes.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return nullptr;
    buf[n] = 0;
    return FileItem::FromHostPath(buf);
}

void SetExecutableForTests(const std::string& macPath) {
    std::lock_guard<std::mutex> lock(gMutex);
    gExecutableForTests = macPath;
}

void BringToFront() {
    // A console-only run has no widget application, hence no windows.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        w->raise();
        w->activateWindow();
    }
}

std::string Env(const char* name) {
    // A null name and an unset variable both give "".
    const char* v = name ? std::getenv(name) : nullptr;
    return v ? v : "";
}

}  // namespace platform::Process
