// Starting a program as our child the way posix_spawn does (the child shares our memory until it
// calls execve: no copy of a large process's page tables), with what posix_spawn cannot give: a
// child tied to us, which the system kills when we end, however we end (internal to platform/).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::posixchild {

struct Plan {
    std::vector<std::string> argv;   // argv[0] an absolute host path
    std::vector<std::string> env;    // "NAME=value" words
    // The child's standard input, output and error; -1 for /dev/null.
    int in = -1, out = -1, err = -1;
    // A session of its own: a key pressed in our terminal does not reach it, and it and whatever
    // it starts can be ended together through its process group.
    bool newSession = false;
    // Killed (SIGKILL) when the thread that starts it ends, which is at the latest when this
    // process ends, also when it is killed; a child whose parent has already gone by the time it
    // asks ends at once. So a tied child is started from a thread that outlives it (the main
    // thread, or one that waits for it).
    bool tied = false;
    std::string workDir;   // empty: ours
};

struct Started {
    pid_t pid = -1;   // -1 when nothing started (the program could not be executed)
    int error = 0;    // why not (an errno value)
};

// Starts the program. A script without a "#!" line runs through /bin/sh, as a shell would run it.
// Every signal handler of ours is back to its default in the child, and SIGPIPE too; other
// ignored signals stay ignored, the signal mask is empty.
Started Start(const Plan& plan);

// In a child made by fork: from now on killed when the thread that forked it ends, and at once
// when `parent` (our process id, taken before the fork) has already gone. Only system calls. False
// when the child should end now (it is then no longer tied to anyone).
bool TieForkedChild(pid_t parent);

}  // namespace platform::posixchild
