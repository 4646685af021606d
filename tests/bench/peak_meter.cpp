// Stands in for a program to measure its peak resident memory: put in its place (under its name,
// in the folder the caller looks it up in), it runs the program named by VARNO_BENCH_METERED with
// the same arguments, descriptors and environment, and appends the program's peak in KiB, one
// line, to the file named by VARNO_BENCH_METER_FILE. It exits as the program did (the same status,
// or killed by the same signal).
//
// The program's end is seen without reaping it (waitid with WNOWAIT, which still gives its
// resource use), so that its peak is not folded into this process's and from here into the
// caller's: a caller timed with /usr/bin/time then reports its own peak alone. The program is left
// as a zombie for the nearest subreaper (the bench's reap.py) to collect once this process ends.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {
pid_t gChild = -1;

// A polite end asked of this process goes on to the program.
void PassOn(int sig) {
    if (gChild > 0) ::kill(gChild, sig);
}
}  // namespace

int main(int, char** argv) {
    const char* program = std::getenv("VARNO_BENCH_METERED");
    const char* out = std::getenv("VARNO_BENCH_METER_FILE");
    if (!program || !*program || !out || !*out) {
        std::fprintf(stderr, "peak_meter: set VARNO_BENCH_METERED and VARNO_BENCH_METER_FILE\n");
        return 127;
    }
    const pid_t parent = ::getpid();
    sigset_t all, old;
    ::sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &old);
    gChild = ::fork();
    if (gChild < 0) return 127;
    if (gChild == 0) {
        // Ends with this process, as the program would have ended with our caller.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        argv[0] = const_cast<char*>(program);
        ::execv(program, argv);
        ::_exit(127);
    }
    struct sigaction pass {};
    pass.sa_handler = PassOn;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &pass, nullptr);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);

    siginfo_t info {};
    struct rusage use {};
    // The libc wrapper of waitid takes no rusage; the system call does.
    while (::syscall(SYS_waitid, P_PID, gChild, &info, WEXITED | WNOWAIT, &use) != 0)
        if (errno != EINTR) return 127;
    if (std::FILE* f = std::fopen(out, "a")) {
        std::fprintf(f, "%ld\n", use.ru_maxrss);
        std::fclose(f);
    }
    if (info.si_code == CLD_EXITED) return info.si_status;
    // Killed: end the same way, with no core of our own.
    struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(info.si_status, SIG_DFL);
    ::kill(::getpid(), info.si_status);
    return 128 + info.si_status;
}
