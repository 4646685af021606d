#include "platform/mac/Shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/mac/MacPaths.h"
#include "platform/posix/ChildStart.h"
#include "platform/posix/PosixFile.h"

extern char** environ;

namespace platform::Shell {
namespace {

using posixfile::Fd;
using posixfile::IsExecutableFile;

// macOS commands name some tools by their full path ("/usr/bin/drutil ..."); where we have a
// stand-in for such a tool, the command runs the stand-in instead.
std::string MapCommand(const std::string& commandLine) {
    for (const char* prefix : {"/usr/bin/", "/usr/sbin/", "/bin/"}) {
        std::size_t n = std::strlen(prefix);
        if (commandLine.compare(0, n, prefix) != 0) continue;
        std::size_t end = commandLine.find_first_of(" \t\n;|&", n);
        std::string tool = commandLine.substr(n, end == std::string::npos ? end : end - n);
        if (tool.empty() || tool.find('/') != std::string::npos) return commandLine;
        std::string standIn = StandInFolder() + "/" + tool;
        if (IsExecutableFile(standIn))
            return Quote(standIn) + (end == std::string::npos ? "" : commandLine.substr(end));
        return commandLine;
    }
    return commandLine;
}

}  // namespace

std::string StandInFolder() {
    const char* env = std::getenv("VARNO_STANDIN_DIR");
    if (env && *env) return env;
    return VARNO_DEFAULT_STANDIN_DIR;
}

std::string SearchPath() {
    const char* path = std::getenv("PATH");
    return StandInFolder() + ":" + ((path && *path) ? path : "/usr/local/bin:/usr/bin:/bin");
}

std::string FindProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const std::string path = SearchPath();
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find(':', i);
        if (j == std::string::npos) j = path.size();
        std::string dir = path.substr(i, j - i);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (IsExecutableFile(candidate)) return candidate;
        i = j + 1;
    }
    return {};
}

// Without TZ the C library looks at /etc/localtime again for every time it converts, two
// file-system calls each: reading the headers of an archive of 20,000 entries (the room check
// before an expansion) made 50,000 of them. Named once, the zone is read once; it is the same
// zone.
namespace {
bool gNamedTimeZone = false;
}

void NameLocalTimeZone() {
    if (std::getenv("TZ")) return;
    gNamedTimeZone = ::setenv("TZ", ":/etc/localtime", 0) == 0;
}

std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    const char* crashLog = std::getenv("VARNO_CRASH_LOG");
    const bool sharedCount = crashLog && *crashLog;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "PATH=", 5) == 0 || std::strncmp(*e, "VARNO_MAC_ROOT=", 15) == 0 ||
            std::strncmp(*e, "VARNO_STANDIN_DIR=", 18) == 0)
            continue;
        // The crash-point hook (files/CrashPoint.h): with a log the steps of our helpers (the zip
        // handler, ditto) join this program's count; without one a child would count its own.
        if (std::strncmp(*e, "VARNO_CRASH_", 12) == 0 && !sharedCount) continue;
        if (std::strncmp(*e, "VARNO_CRASH_HELPER=", 19) == 0) continue;
        // The time zone this process named for itself only (NameLocalTimeZone).
        if (gNamedTimeZone && std::strncmp(*e, "TZ=", 3) == 0) continue;
        env.emplace_back(*e);
    }
    if (sharedCount) env.push_back("VARNO_CRASH_HELPER=1");
    env.push_back("PATH=" + SearchPath());
    env.push_back("VARNO_STANDIN_DIR=" + StandInFolder());
    std::string root = MacPaths::Root();
    if (!root.empty()) env.push_back("VARNO_MAC_ROOT=" + root);
    return env;
}

std::string Quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

ShellResult Run(const std::string& commandLine) {
    return RunArgs({"/bin/sh", "-c", MapCommand(commandLine)});
}

ShellResult RunArgs(const std::vector<std::string>& argv, const std::string& input) {
    ShellResult result;
    if (argv.empty()) return result;
    std::string program = FindProgram(argv[0]);
    if (program.empty()) {
        result.exitStatus = 127;
        result.output = argv[0] + ": command not found\n";
        return result;
    }
    // A child that stops reading its input must not kill us.
    signal(SIGPIPE, SIG_IGN);

    Fd outRead, outWrite, inRead, inWrite;
    if (!posixfile::MakePipe(outRead, outWrite) || !posixfile::MakePipe(inRead, inWrite)) return result;
    // Tied to us: a program we run for our own work (ditto expanding an archive of ours) ends
    // when we end, however we end, and this thread waits for it until then.
    posixchild::Plan plan;
    plan.argv = argv;
    plan.argv[0] = program;
    plan.env = ChildEnvironment();
    plan.in = inRead.Get();
    plan.out = outWrite.Get();
    plan.err = outWrite.Get();
    plan.tied = true;
    const posixchild::Started started = posixchild::Start(plan);
    const pid_t pid = started.pid;
    const int rc = pid < 0 ? (started.error != 0 ? started.error : EAGAIN) : 0;
    // Only the child holds these ends now: its exit ends our reading.
    inRead.Reset();
    outWrite.Reset();
    if (rc != 0) {
        result.output = argv[0] + ": " + std::strerror(rc) + "\n";
        result.exitStatus = rc == ENOENT ? 127 : 126;
        return result;
    }

    // Feed the input and collect the output together, so that neither side can block the other.
    std::size_t written = 0;
    if (input.empty())
        inWrite.Reset();
    else
        fcntl(inWrite.Get(), F_SETFL, O_NONBLOCK);
    char buf[65536];
    for (;;) {
        pollfd fds[2] = {{outRead.Get(), POLLIN, 0}, {inWrite.Get(), POLLOUT, 0}};
        int n = poll(fds, inWrite.Valid() ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (inWrite.Valid() && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(inWrite.Get(), input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) inWrite.Reset();
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t r = read(outRead.Get(), buf, sizeof buf);
            if (r > 0) {
                result.output.append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                break;
            }
        }
    }
    inWrite.Reset();
    outRead.Reset();

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return result;
    }
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitStatus = 128 + WTERMSIG(status);
    return result;
}

}  // namespace platform::Shell
