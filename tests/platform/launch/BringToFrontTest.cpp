// Bringing a running program's windows to the front. On a real X display (the tests whose names
// hold "RealDisplay" run under one where it is arranged) the program launched here, the installer
// itself with a window of its own, is found by its process id and raised; on the offscreen
// platform it has no window on any display, and nothing is found. A program that has ended is
// never looked for.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/FileItem.h"
#include "platform/launch/Launcher.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"

namespace {

// The processes this test process started (its children), by id.
std::vector<pid_t> Children() {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* e = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && state != "Z") out.push_back(pid);
    }
    closedir(proc);
    return out;
}

}  // namespace

TEST(Launcher, RealDisplayBringsARunningProgramForward) {
    const bool real = QGuiApplication::platformName() == "xcb";
    const std::vector<pid_t> before = Children();
    auto b = testkit::BuildSetup(R"({"name":"Viewer","text":{"targetFolder":"X"}})");
    const std::string bundle = b.executable.substr(0, b.executable.find(".app") + 4);
    auto handle = platform::Launcher::Launch(*platform::FileItem::FromPath(bundle));
    ASSERT_TRUE(handle->Started());

    // Its window takes a moment to appear on the display.
    bool found = false;
    for (int i = 0; i < (real ? 100 : 10) && !found; ++i) {
        usleep(100000);
        found = handle->BringToFront();
    }
    EXPECT_EQ(found, real);

    // The program waits for a click that never comes: it is ended here, by its id.
    for (pid_t pid : Children())
        if (std::find(before.begin(), before.end(), pid) == before.end()) kill(pid, SIGTERM);
    handle->Wait();
    EXPECT_FALSE(handle->BringToFront());
}
