#include "platform/app/Application.h"
#include "platform/launch/PeakMemory.h"
#include "platform/launch/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/app/EventLoops.h"
#include "platform/app/FontPreload.h"
#include "platform/mac/Shell.h"
#include "platform/posix/PosixFile.h"

namespace platform {

namespace {
Application* gRegistered = nullptr;
bool gQuitRequested = false;
int gExitCode = 0;
bool gWaitCursor = false;

// A termination signal asks for a quit as the Quit menu item does: the handler only writes a
// byte to a pipe, which the main thread reads among its events.
int gSignalPipe[2] = {-1, -1};

void OnQuitSignal(int) {
    const char byte = 'q';
    const int saved = errno;
    (void)::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

void CatchQuitSignals() {
    if (gSignalPipe[0] >= 0 || ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char bytes[16];
        while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        Application::Quit(0);
    });
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

// With VARNO_EVENT_GAP_FILE set, a main-thread timer measures the longest time between two of
// its ticks (from its first tick on), which is how long the window went without running events;
// the figure, in milliseconds, is written to that file when the run ends.
class EventGapProbe {
public:
    void Start() {
        if (Process::Env("VARNO_EVENT_GAP_FILE").empty() || timer_) return;
        timer_ = new QTimer(QCoreApplication::instance());
        timer_->setInterval(5);
        QObject::connect(timer_, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            if (started_) {
                const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
                if (gap > longest_) longest_ = gap;
            }
            started_ = true;
            last_ = now;
        });
        timer_->start();
    }
    void Finish() {
        if (!timer_) return;
        if (std::FILE* f = std::fopen(Process::Env("VARNO_EVENT_GAP_FILE").c_str(), "w")) {
            std::fprintf(f, "%.1f\n", longest_);
            std::fclose(f);
        }
    }

private:
    QTimer* timer_ = nullptr;
    bool started_ = false;
    std::chrono::steady_clock::time_point last_;
    double longest_ = 0;
};
EventGapProbe gGapProbe;

// A folder of ours that only we may enter: made 0700, or an existing one of ours tightened.
// Anything else at the name (a link, a file, somebody else's folder) is left alone.
bool UsablePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 0777) == 0700 || ::chmod(path.c_str(), 0700) == 0;
}

// The toolkit keeps its runtime files (sockets, locks) in XDG_RUNTIME_DIR and warns on the
// terminal when a session gave none. Without one we name a private folder of our own in the
// temporary folder, as the session would: "varno-runtime-<uid>", or the next free variant when
// somebody else holds that name.
void GiveRuntimeFolder() {
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set) return;
    const char* tmp = std::getenv("TMPDIR");
    for (std::string base : {std::string(tmp && *tmp == '/' ? tmp : "/tmp"), std::string("/tmp")}) {
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        const std::string name = base + "/varno-runtime-" + std::to_string(::geteuid());
        for (int n = 0; n < 20; ++n) {
            const std::string path = n == 0 ? name : name + "-" + std::to_string(n);
            if (UsablePrivateFolder(path)) {
                ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
                return;
            }
        }
    }
}
// The toolkit fills large areas and converts large pictures on its shared pool of threads, and
// waits for every part: a part handed to a thread that the system would not make is never done,
// and the window hangs. Where this account may make only a few more threads and processes
// (RLIMIT_NPROC, which root is not held to), the pool gets one thread, made now and kept: every
// part then waits for that one, none for a thread that cannot be made.
constexpr rlim_t kPlentyOfTasks = 4096;
constexpr long kFewTasksLeft = 32;

long TasksOfThisUser() {
    long tasks = 0;
    const std::string uid = std::to_string(::getuid());
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string status = posixfile::ReadSmall(("/proc/" + std::string(e->d_name) + "/status").c_str());
        const std::size_t at = status.find("\nUid:");
        if (at == std::string::npos) continue;
        std::size_t from = status.find_first_not_of(" \t", at + 5);
        if (from == std::string::npos || status.compare(from, uid.size(), uid) != 0 ||
            (from + uid.size() < status.size() && status[from + uid.size()] != '\t' && status[from + uid.size()] != ' '))
            continue;
        const long long threads = posixfile::NumberAfter(status, "\nThreads:");
        tasks += threads > 0 ? threads : 1;
    }
    ::closedir(proc);
    return tasks;
}

void KeepThePaintersPoolSmallWhenTasksAreFew() {
    struct rlimit limit {};
    if (::geteuid() == 0 || ::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > kPlentyOfTasks)
        return;
    const long tasks = TasksOfThisUser();
    const long left = tasks < 0 ? 0 : static_cast<long>(limit.rlim_cur) - tasks;
    if (left >= kFewTasksLeft) return;
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(-1);
    pool->start([] {});
    std::fprintf(stderr, "varno-installer: %ld threads or processes to spare; the toolkit paints with one thread of its own\n",
                 left);
}

}  // namespace

void Application::Initialise(int& argc, char** argv) {
    GiveRuntimeFolder();
    Shell::NameLocalTimeZone();
    // Test processes make their own QApplication first; use it.
    if (!QApplication::instance()) {
        FontPreload::Start();
        new QApplication(argc, argv);
        FontPreload::ApplicationMade();
        KeepThePaintersPoolSmallWhenTasksAreFew();
    }
    QApplication::setQuitOnLastWindowClosed(false);
    CatchQuitSignals();
}

bool Application::IsInitialised() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

Application::Application() { gRegistered = this; }

Application::~Application() {
    if (gRegistered == this) gRegistered = nullptr;
}

Application* Application::Registered() { return gRegistered; }

int Application::Run(const std::function<void()>& createMainWindow) {
    if (QApplication::instance()) QApplication::setQuitOnLastWindowClosed(false);
    gGapProbe.Start();
    struct Finish {
        ~Finish() {
            gGapProbe.Finish();
            FontPreload::Finish();
            PeakMemory::Note("installer");
        }
    } finish;
    if (!gQuitRequested) Event_Open();
    if (!gQuitRequested && createMainWindow) createMainWindow();
    // A quit asked for during start-up ends the run before the loop starts.
    if (gQuitRequested) return gExitCode;
    EventLoops::Push(nullptr);
    int rc = QApplication::exec();
    EventLoops::Pop(nullptr);
    EventLoops::RethrowParked();
    return gQuitRequested ? gExitCode : rc;
}

void Application::DoEvents(int milliseconds) {
    if (milliseconds <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(0); });
    timer.start(milliseconds);
    EventLoops::Push(&loop);
    loop.exec();
    EventLoops::Pop(&loop);
}

void Application::Quit(int code) {
    if (!gQuitRequested) gExitCode = code;
    gQuitRequested = true;
    EventLoops::ExitAll();
}

bool Application::QuitRequested() { return gQuitRequested; }
int Application::ExitCode() { return gExitCode; }

void Application::ForgetQuit() {
    gQuitRequested = false;
    gExitCode = 0;
}

void Application::SetWaitCursor(bool on) {
    if (on == gWaitCursor || !QApplication::instance()) return;
    gWaitCursor = on;
    if (on)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

void Application::Beep() {
    if (QApplication::instance()) QApplication::beep();
}

void Application::SetMenuBar(MenuBar* bar) { menuBar_ = bar; }

FileItemRef Application::ExecutableFile() const { return Process::ExecutableFile(); }

}  // namespace platform
