#include "platform/files/CrashPoint.h"

#include <sys/file.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/mac/MacPaths.h"
#include "platform/posix/PosixFile.h"

namespace platform::CrashPoint {
namespace {

using posixfile::Fd;

struct Settings {
    bool active = false;
    long long at = 0;   // 0: no kill
    long long quitAt = 0;   // 0: no quit
    bool helper = false;    // a helper the installer started (the zip handler, ditto)
    bool whole = false;     // the kill at a helper's step is the installer's
    std::string log;
};

const Settings& Read() {
    static const Settings settings = [] {
        Settings s;
        const char* at = std::getenv("VARNO_CRASH_AT");
        const char* log = std::getenv("VARNO_CRASH_LOG");
        if (at && *at) s.at = std::atoll(at);
        const char* helper = std::getenv("VARNO_CRASH_HELPER");
        const char* whole = std::getenv("VARNO_CRASH_INSTALLER");
        s.helper = helper && *helper;
        s.whole = whole && *whole;
        const char* quitAt = std::getenv("VARNO_CRASH_QUIT_AT");
        if (quitAt && *quitAt) s.quitAt = std::atoll(quitAt);
        if (log && *log) s.log = log;
        s.active = s.at > 0 || s.quitAt > 0 || !s.log.empty();
        return s;
    }();
    return settings;
}

// The caller's errno is the caller's: a step may come between a call and the look at its error.
struct KeepErrno {
    int value = errno;
    ~KeepErrno() { errno = value; }
};

std::mutex gMutex;
long long gCount = 0;   // the steps of this process, when there is no log to share them

std::string PathOf(int fd) {
    char buffer[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "fd:" + std::to_string(fd);
}

// One line whatever the name holds.
std::string Shown(const std::string& host) {
    std::string out;
    for (char c : MacPaths::FromHost(host)) {
        if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

// The next step's number, shared through the count file beside the log (the caller holds the
// log's lock).
long long NextShared(const std::string& log) {
    Fd count(::open((log + ".count").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!count.Valid()) return ++gCount;
    char text[32] = {};
    const ssize_t got = ::pread(count.Get(), text, sizeof text - 1, 0);
    const long long n = (got > 0 ? std::atoll(text) : 0) + 1;
    std::snprintf(text, sizeof text, "%020lld\n", n);
    if (::pwrite(count.Get(), text, 21, 0) != 21) return n;
    return n;
}

void Note(const char* kind, const std::string& shown, bool step) {
    const Settings& s = Read();
    std::lock_guard<std::mutex> lock(gMutex);
    long long n = 0;
    if (!s.log.empty()) {
        Fd log(::open(s.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (log.Valid()) ::flock(log.Get(), LOCK_EX);
        if (step) n = log.Valid() ? NextShared(s.log) : ++gCount;
        const std::string line =
            (step ? std::to_string(n) : std::string(".")) + " " + kind + " " + shown + "\n";
        if (log.Valid() && ::write(log.Get(), line.data(), line.size()) < 0) {
        }
    } else if (step) {
        n = ++gCount;
    }
    // The installer killed while its helper is at this step: the helper goes on as it will.
    if (step && s.at > 0 && n == s.at && s.helper && s.whole) ::kill(::getppid(), SIGKILL);
    else if (step && s.at > 0 && n == s.at) ::kill(::getpid(), SIGKILL);
    // A quit, as the system asks for one: the program goes on to its next look at a quit.
    if (step && s.quitAt > 0 && n == s.quitAt) ::kill(::getpid(), SIGTERM);
}

}  // namespace

bool Active() { return Read().active; }

void Step(const char* kind, const std::string& hostPath) {
    const KeepErrno keep;
    if (Active()) Note(kind, Shown(hostPath), true);
}

namespace {
// An absolute name stands for itself, whatever the folder (AT_FDCWD among them).
std::string PathAt(int folder, const char* name) { return name[0] == '/' ? name : PathOf(folder) + "/" + name; }
}  // namespace

void StepAt(const char* kind, int folder, const char* name) {
    const KeepErrno keep;
    if (Active()) Note(kind, Shown(PathAt(folder, name)), true);
}

void StepOn(const char* kind, int fd) {
    const KeepErrno keep;
    if (Active()) Note(kind, Shown(PathOf(fd)), true);
}

void StepMove(const std::string& fromHost, const std::string& toHost) {
    const KeepErrno keep;
    if (Active()) Note("rename", Shown(fromHost) + " -> " + Shown(toHost), true);
}

void StepMoveAt(int fromFolder, const char* from, int toFolder, const char* to) {
    const KeepErrno keep;
    if (Active()) Note("rename", Shown(PathAt(fromFolder, from)) + " -> " + Shown(PathAt(toFolder, to)), true);
}

void Sync(const char* kind, const std::string& hostPath) {
    const KeepErrno keep;
    if (Active()) Note(kind, Shown(hostPath), false);
}

void SyncOn(const char* kind, int fd) {
    const KeepErrno keep;
    if (Active()) Note(kind, Shown(PathOf(fd)), false);
}

bool Synced(const char* kind, int fd, bool ok) {
    const KeepErrno keep;
    if (Active()) Note((std::string(kind) + (ok ? "-done" : "-failed")).c_str(), Shown(PathOf(fd)), false);
    return ok;
}

}  // namespace platform::CrashPoint
