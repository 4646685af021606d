#include "platform/launch/Launcher.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#ifdef VARNO_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include "platform/mac/MacPaths.h"
#include "platform/posix/ChildStart.h"
#include "platform/posix/PosixFile.h"
#include "platform/mac/Shell.h"
#include "platform/launch/WebAddress.h"

namespace fs = std::filesystem;

namespace platform {

struct LaunchHandle::Impl {
    pid_t pid = -1;
    bool started = false;
    bool finished = false;
    int status = -1;
    posixfile::Fd errors;   // the child's error output, kept in a file of no name
    posixfile::Fd ending;   // turns readable when the child ends (none where the system has none)
};

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
    return s.size() > suffix.size() && Lower(s.substr(s.size() - suffix.size())) == suffix;
}

bool Truthy(const char* v) { return v && *v && std::string(v) != "0"; }

// One line a call, written with a single append so that several processes can share the file.
void Journal(const std::string& kind, std::string text) {
    const char* path = std::getenv("VARNO_JOURNAL");
    if (!path || !*path) return;
    // A line break inside a name must not forge a second journal line.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    std::string line = kind + " " + text + "\n";
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Tests and the offscreen demo see what would have opened in the journal instead of a browser.
bool BrowserSuppressed() {
    const char* journal = std::getenv("VARNO_JOURNAL");
    return journal && *journal && Truthy(std::getenv("VARNO_NO_BROWSER"));
}

// Starts argv[0] (an absolute host path) in a session of its own, so that it outlives us, while
// staying our child so that it can be waited on (posixchild::Start: no copy of the page tables of
// a large process, and none to tear down at the exec). With `errors`, the child's error output
// goes to that file (kept by the handle) instead of /dev/null. A `tied` child is killed when the
// thread that starts it ends, and so at the latest when this process ends, however it ends.
std::unique_ptr<LaunchHandle::Impl> Spawn(std::vector<std::string> argv, posixfile::Fd errors = posixfile::Fd(),
                                             bool tied = false) {
    auto impl = std::make_unique<LaunchHandle::Impl>();
    if (argv.empty()) return impl;
    posixchild::Plan plan;
    plan.argv = std::move(argv);
    plan.env = Shell::ChildEnvironment();
    // A detached program owns no terminal or pipe of ours: it outlives us, and a pipe whose
    // reader is gone would kill it with SIGPIPE on its first line of output.
    plan.err = errors.Valid() ? errors.Get() : -1;
    plan.newSession = true;
    plan.tied = tied;
    // Mac applications start in "/"; ours start in the emulated Mac's "/".
    plan.workDir = MacPaths::ToHost("/");
    if (plan.workDir.empty()) plan.workDir = "/";
    const posixchild::Started started = posixchild::Start(plan);
    // Not started, or its exec failed: nothing runs.
    if (started.pid < 0) return impl;
    impl->pid = started.pid;
    impl->started = true;
    impl->errors = std::move(errors);
    impl->ending = posixfile::Fd(static_cast<int>(::syscall(SYS_pidfd_open, started.pid, 0)));
    return impl;
}

// A file of no name for a child's error output: in memory where the system has such files (making
// a file on a disk busy writing may wait for its journal, and launches come from the main thread),
// else in the temporary folder.
posixfile::Fd UnnamedFile() {
    posixfile::Fd memory(static_cast<int>(::memfd_create("launch-errors", MFD_CLOEXEC)));
    if (memory.Valid()) return memory;
    std::string folder = MacPaths::ToHost(MacPaths::TemporaryFolder());
    if (folder.empty()) folder = "/tmp";
    posixfile::Fd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.Valid()) return fd;
    std::string name = folder + "/.launch-XXXXXX";
    fd = posixfile::Fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.Valid()) ::unlink(name.c_str());
    return fd;
}

// A handle for a launch that was only written to the journal: done at once, successfully.
std::unique_ptr<LaunchHandle::Impl> JournalOnly() {
    auto impl = std::make_unique<LaunchHandle::Impl>();
    impl->started = true;
    impl->finished = true;
    impl->status = 0;
    return impl;
}

std::unique_ptr<LaunchHandle::Impl> ViaDefaultOpener(const std::string& argument) {
    if (BrowserSuppressed()) return JournalOnly();
    std::string opener = Shell::FindProgram("xdg-open");
    if (opener.empty()) return std::make_unique<LaunchHandle::Impl>();
    return Spawn({opener, argument});
}

#ifdef VARNO_HAVE_X11
// Asks the window manager to activate every top-level window the process `pid` owns (by
// _NET_WM_PID), and raises them, on the X display the desktop runs; false when there is no
// display or no such window.
bool ActivateWindowsOf(pid_t pid) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Window root = DefaultRootWindow(display);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", True);
    const Atom activeAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    auto cardinals = [&](Window w, Atom property, Atom type) {
        std::vector<unsigned long> values;
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (property != None &&
            XGetWindowProperty(display, w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after,
                               &data) == Success &&
            data && format == 32)
            values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
        if (data) XFree(data);
        return values;
    };
    // The managed windows when a window manager lists them, else the root's children.
    std::vector<unsigned long> candidates = cardinals(root, clientList, XA_WINDOW);
    if (candidates.empty()) {
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &n) && children) {
            candidates.assign(children, children + n);
            XFree(children);
        }
    }
    bool found = false;
    for (unsigned long w : candidates) {
        const auto owner = cardinals(w, pidAtom, XA_CARDINAL);
        if (owner.empty() || static_cast<pid_t>(owner[0]) != pid) continue;
        found = true;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = activeAtom;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;   // asked for by the user, through us
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XMapRaised(display, w);
    }
    XFlush(display);
    XCloseDisplay(display);
    return found;
}
#else
bool ActivateWindowsOf(pid_t) { return false; }
#endif

using posixfile::IsExecutableFile;

// The program inside an application bundle: the one Info.plist names, else the one named after
// the bundle, else the first executable file in Contents/MacOS.
std::string BundleExecutable(const std::string& bundleHost, const std::string& bundleName) {
    fs::path macos = fs::path(bundleHost) / "Contents" / "MacOS";
    std::ifstream plist(fs::path(bundleHost) / "Contents" / "Info.plist");
    if (plist) {
        std::stringstream ss;
        ss << plist.rdbuf();
        std::string text = ss.str();
        std::size_t key = text.find("<key>CFBundleExecutable</key>");
        if (key != std::string::npos) {
            std::size_t open = text.find("<string>", key);
            std::size_t close = open == std::string::npos ? open : text.find("</string>", open);
            if (close != std::string::npos) {
                std::string name = text.substr(open + 8, close - open - 8);
                if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
                    IsExecutableFile((macos / name).string()))
                    return (macos / name).string();
            }
        }
    }
    std::string stem = bundleName.substr(0, bundleName.size() - 4);
    if (!stem.empty() && IsExecutableFile((macos / stem).string())) return (macos / stem).string();
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(macos, ec))
        if (IsExecutableFile(entry.path().string())) found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found.empty() ? std::string() : found.front();
}

}  // namespace

LaunchHandle::LaunchHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    if (!impl_) impl_ = std::make_unique<Impl>();
}

LaunchHandle::~LaunchHandle() {
    if (impl_->started && !impl_->finished && impl_->pid > 0) {
        // Nobody waits any more: collect the child when it ends so that it leaves no zombie.
        pid_t pid = impl_->pid;
        try {
            std::thread([pid] {
                int st = 0;
                while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: collected now if it has ended, else it stays a zombie until we end.
            int st = 0;
            (void)::waitpid(pid, &st, WNOHANG);
        }
    }
}

bool LaunchHandle::Started() const { return impl_->started; }

static int DecodeStatus(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

bool LaunchHandle::Finished() {
    if (!impl_->started || impl_->finished) return true;
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(impl_->pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    impl_->finished = true;
    impl_->status = r == impl_->pid ? DecodeStatus(st) : -1;
    return true;
}

int LaunchHandle::Wait() {
    if (!impl_->started) return -1;
    if (impl_->finished) return impl_->status;
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(impl_->pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    impl_->finished = true;
    impl_->status = r == impl_->pid ? DecodeStatus(st) : -1;
    return impl_->status;
}

int LaunchHandle::EndDescriptor() const { return impl_->finished ? -1 : impl_->ending.Get(); }

int LaunchHandle::ExitStatus() const { return impl_->finished ? impl_->status : -1; }

std::string LaunchHandle::ErrorLine() const {
    if (!impl_->finished || !impl_->errors.Valid()) return {};
    char buffer[8192];
    bool failed = false;
    struct stat st {};
    if (::fstat(impl_->errors.Get(), &st) != 0) return {};
    const off_t from = st.st_size > static_cast<off_t>(sizeof buffer) ? st.st_size - static_cast<off_t>(sizeof buffer) : 0;
    std::string text(buffer, posixfile::ReadUpTo(impl_->errors.Get(), buffer, sizeof buffer, failed, from));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t cut = text.find_last_of("\r\n");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

bool LaunchHandle::BringToFront() {
    if (Finished() || impl_->pid <= 0) return false;
    return ActivateWindowsOf(impl_->pid);
}

bool LaunchHandle::Terminate(int graceMs) {
    if (Finished()) return true;
    // The child leads a session of its own: its process group holds whatever it started.
    ::kill(-impl_->pid, SIGTERM);
    ::kill(impl_->pid, SIGTERM);
    for (int waited = 0; waited < graceMs; waited += 10) {
        if (Finished()) return true;
        ::usleep(10000);
    }
    ::kill(-impl_->pid, SIGKILL);
    ::kill(impl_->pid, SIGKILL);
    Wait();
    return true;
}

namespace Launcher {

std::unique_ptr<LaunchHandle> Launch(const FileItem& item, const std::vector<std::string>& args) {
    const std::string host = item.HostPath();
    struct stat st {};
    // A missing item starts nothing and raises nothing; the handle tells that it did not start.
    if (host.empty() || ::stat(host.c_str(), &st) != 0)
        return std::make_unique<LaunchHandle>(std::make_unique<LaunchHandle::Impl>());
    Journal("launch", item.Path());

    const std::string name = fs::path(host).filename().string();
    if (S_ISDIR(st.st_mode) && EndsWithNoCase(name, ".app")) {
        std::string exe = BundleExecutable(host, name);
        if (exe.empty()) return std::make_unique<LaunchHandle>(std::make_unique<LaunchHandle::Impl>());
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<LaunchHandle>(Spawn(std::move(argv)));
    }
    if (S_ISREG(st.st_mode) && EndsWithNoCase(name, ".zip")) {
        std::string handler = Shell::StandInFolder() + "/archive-handler";
        return std::make_unique<LaunchHandle>(Spawn({handler, host}, UnnamedFile()));
    }
    if (S_ISREG(st.st_mode) && ::access(host.c_str(), X_OK) == 0) {
        std::vector<std::string> argv{host};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<LaunchHandle>(Spawn(std::move(argv)));
    }
    return std::make_unique<LaunchHandle>(ViaDefaultOpener(host));
}

std::unique_ptr<LaunchHandle> LaunchTied(const FileItem& item) {
    const std::string host = item.HostPath();
    struct stat st {};
    if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !EndsWithNoCase(host, ".zip"))
        return Launch(item);
    Journal("launch", item.Path());
    return std::make_unique<LaunchHandle>(Spawn({Shell::StandInFolder() + "/archive-handler", host}, UnnamedFile(), true));
}

bool OpenURL(const std::string& address) {
    const WebAddress::Verdict verdict = WebAddress::ForBrowser(address);
    if (!verdict.ok) {
        Journal("refused", address);
        std::string shown = address;   // one log line, whatever the address holds
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
        std::fprintf(stderr, "Not opened: \"%s\": %s.\n", shown.c_str(), verdict.reason.c_str());
        return false;
    }
    Journal("open", verdict.address);
    auto handle = std::make_unique<LaunchHandle>(ViaDefaultOpener(verdict.address));
    return handle->Started();
}

}  // namespace Launcher
}  // namespace platform
