// Runs the real installer binary of a bundle as a child process, as a user would start it, in
// the current test's mac root: its windows answered by a window script, with its transcript,
// its journal of launches and opened addresses, and its screenshots collected.
#pragma once
#include <functional>
#include <map>
#include <string>

namespace testkit {

// Asks `ready` every millisecond until it answers true (true) or `seconds` have passed (false):
// for something a running installer or a process it left is to do.
bool WaitUntil(const std::function<bool()>& ready, double seconds = 60);

// The installer while it runs, for a test that acts on it meanwhile.
class RunningInstaller {
public:
    virtual ~RunningInstaller() = default;
    virtual bool Running() = 0;
    virtual void Terminate() = 0;   // SIGTERM, as the system asks a program to end
    virtual void Kill() = 0;        // SIGKILL: the process dies at once, nothing of it runs on
};

struct InstallerRunOptions {
    std::string script;                    // the window script, one answer a line
    bool acceptByDefault = false;          // VARNO_WINDOW_SCRIPT_DEFAULT=accept
    std::map<std::string, std::string> env;  // more environment for the child
    // Runs once the child has ended, before its files are read: waits for programs it started
    // that write on after it. The run then waits for the removal of an earlier installation that
    // the installer left to a process of its own.
    std::function<void()> afterExit;
    // The run is ended (killed) after this long: a run that hangs fails the test instead of
    // waiting for CTest's time-out.
    int timeLimitSeconds = 120;
    // Any other ending (another code, a crash, the time limit) prints the transcript, the
    // journal and the output.
    int expectedExitCode = 0;
    // Runs the installer as an ordinary user: under root, as the user "nobody", who gets the run's
    // scratch folder and a home in the root (permissions bind it); otherwise as this user.
    bool asOrdinaryUser = false;
    // A limit on the size of every file the installer and its children write (RLIMIT_FSIZE, 0 for
    // none): a write beyond it fails with "File too large", as on a full disk.
    long long fileSizeLimit = 0;
    // With 0 or more (under root only): the installer runs as a user of its own, a user id no other
    // process has, whose threads and processes are limited to the installer's main thread and
    // this many more (RLIMIT_NPROC), so that every thread or program beyond them cannot be made.
    // The root and the run's folder belong to that user for the run.
    int spareTasks = -1;
    // Runs once the child has started, while it runs; the run then waits for the child to end.
    std::function<void(RunningInstaller&)> whileRunning;
};

struct InstallerRun {
    int exitCode = -1;         // -1 when it did not start or crashed
    bool crashed = false;
    bool timedOut = false;     // killed at the time limit (also counts as crashed)
    std::string transcript;    // every window shown, its controls and the answer taken
    std::string journal;       // "launch <mac path>" and "open <address>" lines
    std::string clipboard;     // the shared clipboard file at the end (unless options.env moved it)
    std::string output;        // standard output and error
    std::string screenshots;   // host folder of the screenshots
};

// Runs the executable at the mac path `executable` and waits for it to end, at most the time
// limit. It starts in a fresh scratch folder of its own, where the window script lies as
// "script.txt".
InstallerRun RunInstaller(const std::string& executable, const InstallerRunOptions& options);

// The process an installer of this root left the removal of an earlier installation to; 0 for none.
int HandedOverRemoval();

// A folder of stand-ins like the build's, with the zip handler replaced by `handler` (a shell
// script; $1 is the archive's host path, $REAL the build's own handler); for VARNO_STANDIN_DIR.
std::string StandInsWith(const std::string& handler, const std::string& folder = "standins");

}  // namespace testkit
