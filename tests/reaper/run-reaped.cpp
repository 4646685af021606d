// Runs a program and waits for it and for every process it started, however they were started
// (a process started again by itself in a group of its own, a forked child that syncs the disk,
// a helper started with no tie): they are all this program's descendants, and it stands in for
// init as their parent (PR_SET_CHILD_SUBREAPER), so it sees each of them end, after its
// descriptors and locks are gone. A test that looks at the disk after this returns sees no
// process of the run at work, not even one that was just then executing.
//
//   run-reaped STATUS SECONDS SECONDS_AFTER PROGRAM [ARG...]
//
// The program gets this process's environment, working folder and descriptors. After SECONDS it
// is killed; the others get SECONDS_AFTER more from the program's end, then they are killed too.
// STATUS receives one line: "exit <code> signal <n> timedout <0|1> lingered <0|1> killed <k>",
// the program's own end, whether it ran out of time, whether others had to be killed, and how
// many of the run's processes (the program among them) died of SIGKILL.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Kills each process whose parent is this one (the run's orphans were handed to it).
void KillChildren() {
    DIR* d = opendir("/proc");
    if (!d) return;
    const std::string self = std::to_string(getpid());
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": the name may hold spaces, the last ')' ends it.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && std::to_string(ppid) == self)
            kill(std::atoi(e->d_name), SIGKILL);
    }
    closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: run-reaped STATUS SECONDS SECONDS_AFTER PROGRAM [ARG...]\n");
        return 2;
    }
    const std::string statusPath = argv[1];
    const int seconds = std::atoi(argv[2]), secondsAfter = std::atoi(argv[3]);
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("run-reaped: PR_SET_CHILD_SUBREAPER");
        return 2;
    }
    const pid_t program = fork();
    if (program < 0) return 2;
    if (program == 0) {
        execv(argv[4], argv + 4);
        std::perror("run-reaped: exec");
        _exit(127);
    }
    int exitCode = -1, signal = 0, killed = 0;
    bool timedOut = false, lingered = false, programEnded = false;
    auto until = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(-1, &status, WNOHANG);
        if (r < 0 && errno == ECHILD) break;
        if (r > 0) {
            // Only the kills that did not come from here count.
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && !lingered && !(r == program && timedOut)) ++killed;
            if (r == program) {
                programEnded = true;
                if (WIFEXITED(status)) exitCode = WEXITSTATUS(status);
                if (WIFSIGNALED(status)) signal = WTERMSIG(status);
                until = Clock::now() + std::chrono::seconds(secondsAfter);
            }
            continue;
        }
        if (Clock::now() > until) {
            if (!programEnded && !timedOut) {
                timedOut = true;
                kill(program, SIGKILL);
            } else if (programEnded && !lingered) {
                lingered = true;
                KillChildren();
            } else if (programEnded) {
                KillChildren();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::ofstream out(statusPath, std::ios::trunc);
    out << "exit " << exitCode << " signal " << signal << " timedout " << timedOut << " lingered " << lingered
        << " killed " << killed << "\n";
    return out ? 0 : 2;
}
