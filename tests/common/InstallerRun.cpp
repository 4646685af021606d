#include "tests/common/InstallerRun.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <grp.h>
#include <sys/resource.h>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/common/OrdinaryUser.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;

namespace testkit {

// The deadline is fixed once on the steady clock, so a change of the wall clock neither shortens
// nor stretches the wait; with `seconds` of 0 or less the loop never runs and `ready` is never
// asked.
bool WaitUntil(const std::function<bool()>& ready, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
namespace {

// A file that was never written, such as a clipboard no window used, gives an empty string.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Blank lines and lines whose first non-blank character is '#' hold no answer, so "  # note" is
// skipped while "accept" is kept.
bool Skipped(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == '#';
}

// The script's answering lines that the transcript shows no window took, in order.
std::vector<std::string> UnusedLines(const std::string& script, const std::string& transcript) {
    std::vector<std::string> lines;
    std::istringstream in(script);
    for (std::string line; std::getline(in, line);)
        if (!Skipped(line)) lines.push_back(line);
    // Answers marked "(test)" or "accept (script default)" came from no script line and are not
    // counted; lines are taken in order, so with 3 kept lines and 2 counted answers only the third
    // is returned.
    std::size_t taken = 0;
    std::istringstream t(transcript);
    for (std::string line; std::getline(t, line);)
        if (line.rfind("  answer: ", 0) == 0 && line != "  answer: (test)" &&
            line != "  answer: accept (script default)")
            ++taken;
    if (taken >= lines.size()) return {};
    return {lines.begin() + static_cast<std::ptrdiff_t>(taken), lines.end()};
}

// A handle on the QProcess for whileRunning only, borrowed for that call; waitForFinished(0) lets
// Qt notice an exit since its last event processing without blocking.
class ChildInstaller : public RunningInstaller {
public:
    explicit ChildInstaller(QProcess& p) : p_(p) {}
    bool Running() override { return p_.state() == QProcess::Running && !p_.waitForFinished(0); }
    void Terminate() override { p_.terminate(); }
    void Kill() override { p_.kill(); }

private:
    QProcess& p_;
};

}  // namespace

// In the child before it runs the installer: writes beyond `limit` bytes fail (EFBIG) instead of
// ending the writer with SIGXFSZ; both stay so across exec, for the zip handler too.
static void LimitFileSize(long long limit) {
    struct rlimit rl {};
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(limit);
    // _exit because this runs in the forked child, which must not run the test process's exit
    // handlers or flush its buffers.
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
    signal(SIGXFSZ, SIG_IGN);
}

// The process an installer of this root left the removal of an earlier installation to (it runs
// on after the installer, unwaited for); 0 for none.
int HandedOverRemoval() {
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc", ec)) {
        // A process that ends while it is read gives a read error, which the stream throws.
        std::string cmd;
        try {
            std::ifstream in(e.path() / "cmdline", std::ios::binary);
            cmd.assign(std::istreambuf_iterator<char>(in), {});
        } catch (const std::exception&) {
            continue;
        }
        // cmdline separates arguments with NUL bytes, so this matches the flag followed by a next
        // argument that begins with this root's host path; the first matching process found is
        // returned.
        if (cmd.find(std::string("--varno-remove-tree") + '\0' + RootHost()) != std::string::npos)
            return std::atoi(e.path().filename().c_str());
    }
    return 0;
}

static void WaitForHandedOverRemovals() {
    // Polls every 10 ms at most 6000 times, about a minute, and returns early once no such process
    // is left; running out of tries is not reported.
    for (int i = 0; i < 6000 && HandedOverRemoval() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

InstallerRun RunInstaller(const std::string& executable, const InstallerRunOptions& options) {
    // Numbers the runs of this test process, so successive runs get the folders run-1, run-2, and
    // so on.
    static int counter = 0;
    fs::path dir = fs::path(ScratchHost()) / ("run-" + std::to_string(++counter));
    fs::create_directories(dir);
    fs::path script = dir / "script.txt", transcript = dir / "transcript.txt", journal = dir / "journal.txt";
    // Written before the start because VARNO_WINDOW_SCRIPT below points the child at this file.
    std::ofstream(script, std::ios::binary) << options.script;

    InstallerRun run;
    run.screenshots = (dir / "screenshots").string();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VARNO_MAC_ROOT", Q(RootHost()));
    env.insert("VARNO_WINDOW_SCRIPT", Q(script.string()));
    if (options.acceptByDefault) env.insert("VARNO_WINDOW_SCRIPT_DEFAULT", "accept");
    else env.remove("VARNO_WINDOW_SCRIPT_DEFAULT");
    env.insert("VARNO_TRANSCRIPT", Q(transcript.string()));
    env.insert("VARNO_SCREENSHOT_DIR", Q(run.screenshots));
    env.insert("VARNO_JOURNAL", Q(journal.string()));
    env.insert("VARNO_CLIPBOARD_FILE", Q((dir / "clipboard.txt").string()));
    env.insert("VARNO_NO_BROWSER", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Inserted last, so options.env overrides any variable above; overriding VARNO_WINDOW_SCRIPT
    // also turns off the unused-line check further down.
    for (const auto& [k, v] : options.env) env.insert(Q(k), Q(v));

    QProcess child;
    // This branch wins over asOrdinaryUser, and both apply only when the tests run as root.
    if (options.spareTasks >= 0 && IsRoot()) {
        // A user id of this run's own: its count of tasks is the installer's alone.
        const unsigned uid = 30000 + static_cast<unsigned>(::getpid()) % 20000;
        const std::string name = "tasks" + std::to_string(uid);
        const fs::path home = Host("/Users/" + name);
        fs::create_directories(home / "Desktop");
        // The whole root and the run folder change owner so that the new user can write there;
        // lchown changes links themselves, not their targets.
        for (const fs::path& top : {fs::path(RootHost()), dir}) {
            (void)!lchown(top.c_str(), uid, uid);
            for (auto& e : fs::recursive_directory_iterator(top)) (void)!lchown(e.path().c_str(), uid, uid);
        }
        // HOME points at the run folder, not at the home created in the root.
        env.insert("HOME", Q(dir.string()));
        env.remove("XDG_RUNTIME_DIR");
        env.insert("USER", Q(name));
        env.insert("LOGNAME", Q(name));
        // Runs in the child between fork and exec: groups and gid must change before setuid, which
        // gives up the right to change them; a spare of 0 gives an RLIMIT_NPROC of 1.
        child.setChildProcessModifier([uid, spare = options.spareTasks, limit = options.fileSizeLimit] {
            if (limit > 0) LimitFileSize(limit);
            struct rlimit rl {};
            rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(1 + spare);
            if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setrlimit(RLIMIT_NPROC, &rl) != 0 || setuid(uid) != 0)
                _exit(126);
        });
    } else if (options.asOrdinaryUser && IsRoot()) {
        const OrdinaryUserIds user = OrdinaryUser();
        // The run's files and a home of its own in the root belong to the user.
        const fs::path home = Host("/Users/" + user.name);
        fs::create_directories(home / "Desktop");
        for (const fs::path& p : {dir, home, home / "Desktop"}) (void)!lchown(p.c_str(), user.uid, user.gid);
        env.insert("HOME", Q(dir.string()));
        env.remove("XDG_RUNTIME_DIR");
        env.insert("USER", Q(user.name));
        env.insert("LOGNAME", Q(user.name));
        child.setChildProcessModifier([user, limit = options.fileSizeLimit] {
            if (limit > 0) LimitFileSize(limit);
            if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(126);
        });
    } else if (options.fileSizeLimit > 0) {
        // Without a user change only the file-size limit is applied, and the installer runs as
        // this user.
        child.setChildProcessModifier([limit = options.fileSizeLimit] { LimitFileSize(limit); });
    }
    child.setProcessEnvironment(env);
    // Merged channels make `output` hold standard output and standard error interleaved as
    // written.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setWorkingDirectory(Q(dir.string()));
    child.start(Q(Host(executable)), {});
    // A child that never started leaves exitCode at -1 and crashed at false, and skips afterExit,
    // the wait for removals and every check below.
    if (!child.waitForStarted(-1)) {
        run.output = "did not start: " + child.errorString().toStdString();
        return run;
    }
    if (options.whileRunning) {
        ChildInstaller running(child);
        options.whileRunning(running);
    }
    // A child that ended while `whileRunning` let events run has finished already (waiting for it
    // again would answer false at once).
    if (child.state() != QProcess::NotRunning && !child.waitForFinished(options.timeLimitSeconds * 1000)) {
        // Killed, then waited for without limit, so that the exit status read below belongs to a
        // child that has really ended.
        run.timedOut = true;
        child.kill();
        child.waitForFinished(-1);
    }
    run.output = child.readAll().toStdString();
    run.crashed = run.timedOut || child.exitStatus() != QProcess::NormalExit;
    run.exitCode = run.crashed ? -1 : child.exitCode();
    // Runs before the wait for removals and before any file of the run is read, so what it waits
    // for is in the collected files.
    if (options.afterExit) options.afterExit();
    // What the installer's disk looks like once the removal it left to go on has ended.
    WaitForHandedOverRemovals();
    run.transcript = Slurp(transcript);
    run.journal = Slurp(journal);
    run.clipboard = Slurp(dir / "clipboard.txt");
    // A run that ended as expected took every line of its script: a line left over answers a
    // window that never came.
    if (!run.crashed && run.exitCode == options.expectedExitCode && !options.env.count("VARNO_WINDOW_SCRIPT"))
        for (const std::string& line : UnusedLines(options.script, run.transcript))
            ADD_FAILURE() << "window script line left unused: " << line << "\n" << run.transcript;
    if (run.timedOut)
        ADD_FAILURE() << "the installer was still running after " << options.timeLimitSeconds << " s; ended it";
    // These endings are only printed; failing the test on exitCode or crashed is left to the
    // caller.
    if (run.crashed || run.exitCode != options.expectedExitCode) {
        std::ostringstream why;
        if (run.timedOut) why << "killed at the time limit of " << options.timeLimitSeconds << " s";
        else if (run.crashed) why << "crashed";
        else why << "ended with exit code " << run.exitCode;
        std::cerr << "--- installer run in " << dir.string() << ": " << why.str() << "\n"
                  << "--- transcript:\n" << run.transcript << "--- journal:\n" << run.journal
                  << "--- output:\n" << run.output << "--- end of run\n";
    }
    return run;
}

std::string StandInsWith(const std::string& handler, const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(ScratchHost()) / folder;
    // Cleared first, so a second call with the same folder starts from an empty folder.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path real = fs::path(BuildDir()) / "standins";
    for (auto& e : fs::directory_iterator(real))
        if (e.path().filename() != "archive-handler") fs::create_symlink(e.path(), dir / e.path().filename());
    std::ofstream(dir / "archive-handler", std::ios::binary)
        << "#!/bin/sh\nREAL='" + (real / "archive-handler").string() + "'\n" + handler + "\n";
    fs::permissions(dir / "archive-handler", fs::perms(0755));
    return dir.string();
}

}  // namespace testkit
