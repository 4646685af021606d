#include "platform/posix/ChildStart.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/PosixFile.h"

namespace platform::posixchild {
namespace {

std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (auto& w : words) out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

// What the child needs, all of it made before the child exists: the child shares our memory and
// must neither allocate nor touch an object another thread may change.
struct ChildPlan {
    char* const* args;          // argv, args[0] the program
    char* const* shArgs;        // the same through /bin/sh, for a script without a "#!" line
    char* const* envp;
    const char* workDir;        // nullptr: ours
    int devNull;                // -1 when /dev/null could not be opened
    int stdio[3];               // -1 for /dev/null
    int report;                 // write end of the pipe that tells a failed exec
    bool newSession;
    bool tied;
    pid_t parent;
    sigset_t none;              // the empty mask the program starts with
    struct sigaction dfl;       // SIG_DFL
};

// The child, on a stack of its own inside our memory, while the thread that made it is held until
// it has called execve or _exit. Only system calls from here on (each of them async-signal-safe).
// The child's errno is that held thread's (the same thread storage), which that thread does not
// read before its next call sets it again.
int ChildMain(void* arg) {
    const ChildPlan& plan = *static_cast<const ChildPlan*>(arg);
    // Every signal is still blocked (Start blocked them before the clone). Our handlers would run
    // here on memory the parent shares, so each signal we catch goes back to its default before
    // anything is unblocked; an ignored one stays ignored, as across a fork, except SIGPIPE
    // (below). The dispositions are the child's own copy: no CLONE_SIGHAND. The two signals the C
    // library keeps for its threads cannot be asked for; they are only ever sent to threads of
    // our process, never to this one.
    for (int sig = 1; sig < _NSIG; ++sig) {
        struct sigaction current;
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        if (current.sa_handler == SIG_DFL || (current.sa_handler == SIG_IGN && sig != SIGPIPE)) continue;
        ::sigaction(sig, &plan.dfl, nullptr);
    }
    if (plan.newSession) ::setsid();
    ::sigprocmask(SIG_SETMASK, &plan.none, nullptr);
    if (plan.tied && !TieForkedChild(plan.parent)) ::_exit(127);
    // Descriptors above 2 are close-on-exec; those the plan names are moved to 0, 1 and 2 (a dup
    // does not carry close-on-exec), /dev/null in place of the ones it does not name.
    for (int i = 0; i < 3; ++i) {
        const int from = plan.stdio[i] >= 0 ? plan.stdio[i] : plan.devNull;
        if (from >= 0 && from != i) ::dup2(from, i);
        if (from == i) ::fcntl(i, F_SETFD, 0);
    }
    if (plan.workDir) (void)::chdir(plan.workDir);
    ::execve(plan.args[0], plan.args, plan.envp);
    if (errno == ENOEXEC) ::execve("/bin/sh", plan.shArgs, plan.envp);
    int err = errno;
    (void)::write(plan.report, &err, sizeof err);
    ::_exit(127);
}

// The child's stack: its own pages, so that nothing it does touches the stack of the thread it
// came from. The child needs little (a loop and some system calls).
constexpr std::size_t kChildStack = 64 * 1024;

}  // namespace

bool TieForkedChild(pid_t parent) {
    // The signal comes when the thread that made this child ends; a parent already gone (before
    // the request took hold) ends it at once.
    return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent;
}

Started Start(const Plan& request) {
    Started result;
    if (request.argv.empty()) {
        result.error = EINVAL;
        return result;
    }
    std::vector<std::string> argv = request.argv, envWords = request.env;
    std::vector<char*> envp = Pointers(envWords);
    std::vector<char*> args = Pointers(argv);
    std::vector<std::string> shWords{"/bin/sh"};
    shWords.insert(shWords.end(), argv.begin(), argv.end());
    std::vector<char*> shArgs = Pointers(shWords);

    // The child reports a failed exec through this pipe; a successful exec closes it. (The child
    // could leave its errno in our memory too, but the pipe also works where a clone is run as a
    // plain fork, as some tracing tools run it.)
    posixfile::Fd errRead, errWrite;
    if (!posixfile::MakePipe(errRead, errWrite)) {
        result.error = errno;
        return result;
    }
    posixfile::Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));

    ChildPlan plan{};
    plan.args = args.data();
    plan.shArgs = shArgs.data();
    plan.envp = envp.data();
    plan.workDir = request.workDir.empty() ? nullptr : request.workDir.c_str();
    plan.devNull = devNull.Get();
    plan.stdio[0] = request.in;
    plan.stdio[1] = request.out;
    plan.stdio[2] = request.err;
    plan.report = errWrite.Get();
    plan.newSession = request.newSession;
    plan.tied = request.tied;
    plan.parent = ::getpid();
    sigemptyset(&plan.none);
    plan.dfl.sa_handler = SIG_DFL;
    sigemptyset(&plan.dfl.sa_mask);

    void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        result.error = errno;
        return result;
    }
    // No handler of ours may run in the child before it has put its dispositions back to default:
    // every signal stays blocked from before the clone until the child has done so.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    // CLONE_VM: the child runs in our memory; CLONE_VFORK: this thread resumes only once the child
    // has called execve or _exit, so that the plan, the strings it points to and the stack outlive
    // the child's use of them.
    const pid_t pid =
        ::clone(ChildMain, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, kChildStack);
    if (pid < 0) {
        result.error = cloneError;
        return result;
    }
    errWrite.Reset();
    devNull.Reset();
    int err = 0;
    ssize_t n;
    do {
        n = ::read(errRead.Get(), &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof err)) {
        // exec failed: collect the child now; nothing started.
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        result.error = err;
        return result;
    }
    result.pid = pid;
    return result;
}

}  // namespace platform::posixchild
