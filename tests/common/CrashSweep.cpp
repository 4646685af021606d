/*
 * Test helpers for checking what a run does to a folder tree. SnapshotTree records each entry's
 * kind, mode, size, content hash, short content and name count in a map keyed by relative path.
 * TreeDiff reports what was removed, added or changed between two such maps. CopyRootTree
 * reproduces a tree for a run to start from, hard-linking chosen folders and keeping shared file
 * identities. RunInRoot starts an executable inside such a root through a reaper, with a set
 * environment, and collects its status, output and transcript. ReadStepLog parses a step log.
 */
#include "tests/common/CrashSweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/common/SetupBundle.h"

// The current process environment, which RunInRoot filters and passes on to each run.
extern char** environ;

namespace fs = std::filesystem;

namespace testkit {
namespace {

// Reads the whole file as bytes; a file that can't be opened reads as empty.
std::string Slurp(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 64-bit FNV-1a, used as the content fingerprint of files too long for their text to be kept.
std::uint64_t Fnv(const std::string& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Names come back sorted, so walks and copies visit a folder in the same order every time. An
// unreadable folder gives no names.
std::vector<std::string> NamesIn(const std::string& host) {
    std::vector<std::string> names;
    DIR* d = opendir(host.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// relative is the path below top being walked, empty for top itself. A path listed in skip is left
// out together with everything below it. Name counts are taken only when countNamesBut is given
// and the file is not below a folder it lists; shared carries that down the recursion.
void Walk(const std::string& top, const std::string& relative, const std::set<std::string>& skip,
          const std::set<std::string>* countNamesBut, bool shared, TreeSnapshot& out) {
    for (const std::string& name : NamesIn(relative.empty() ? top : top + "/" + relative)) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        if (skip.count(rel)) continue;
        const std::string host = top + "/" + rel;
        struct stat st {};
        // An entry that can't be stat'ed between listing and lstat is left out.
        if (lstat(host.c_str(), &st) != 0) continue;
        TreeEntry e;
        e.mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            e.kind = 'd';
        } else if (S_ISLNK(st.st_mode)) {
            e.kind = 'l';
            // Link targets are read up to 4096 bytes; a failed readlink records an empty target.
            std::string target(4096, '\0');
            const ssize_t n = readlink(host.c_str(), target.data(), target.size());
            target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            e.text = target;
            e.size = target.size();
            e.mode = 0;   // a link's own mode means nothing here
        } else if (S_ISREG(st.st_mode)) {
            // FileEntry replaces e whole, so the mode read above is passed back in.
            e = FileEntry(Slurp(host), e.mode, shared || !countNamesBut ? 0 : static_cast<unsigned>(st.st_nlink));
        }
        out[rel] = e;
        // Once the walk enters a folder listed in countNamesBut, files below it record 0 names.
        if (e.kind == 'd')
            Walk(top, rel, skip, countNamesBut, shared || (countNamesBut && countNamesBut->count(rel) > 0), out);
    }
}

std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') out += "\\n";
        else if (c < 0x20 || c >= 0x7f) out += "?";
        else out += static_cast<char>(c);
    }
    return out;
}

// The copy of each file with several names, by its identity in the original.
using NamesMade = std::map<std::pair<dev_t, ino_t>, std::string>;

// Copies depth first; relative is from's path below the copied top. Links are recreated, not
// followed. Below a folder in linked, files are hard-linked to the originals. Elsewhere, a file
// with several names is copied once and its later names are hard-linked to that copy through made.
// Failures throw std::runtime_error and leave a partial copy.
void CopyInto(const std::string& from, const std::string& to, const std::string& relative,
              const std::set<std::string>& linked, bool link, NamesMade& made) {
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) throw std::runtime_error("cannot read " + from);
    if (S_ISLNK(st.st_mode)) {
        std::string target(4096, '\0');
        const ssize_t n = readlink(from.c_str(), target.data(), target.size());
        target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (symlink(target.c_str(), to.c_str()) != 0) throw std::runtime_error("cannot make link " + to);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // The folder is created writable and only gets its own mode after its content is made, so
        // a read-only folder can still be filled.
        if (mkdir(to.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + to);
        const bool linkBelow = link || linked.count(relative) > 0;
        for (const std::string& name : NamesIn(from))
            CopyInto(from + "/" + name, to + "/" + name, relative.empty() ? name : relative + "/" + name, linked,
                     linkBelow, made);
        chmod(to.c_str(), st.st_mode & 07777);
        return;
    }
    if (link) {
        if (::link(from.c_str(), to.c_str()) != 0) throw std::runtime_error("cannot link " + to);
        return;
    }
    if (st.st_nlink > 1) {
        auto [it, fresh] = made.emplace(std::make_pair(st.st_dev, st.st_ino), to);
        if (!fresh) {
            if (::link(it->second.c_str(), to.c_str()) != 0) throw std::runtime_error("cannot link " + to);
            return;
        }
    }
    std::error_code ec;
    fs::copy_file(from, to, ec);
    if (ec) throw std::runtime_error("cannot copy " + to + ": " + ec.message());
    chmod(to.c_str(), st.st_mode & 07777);
}

}  // namespace

// Content of up to 64 bytes is kept as text for Describe to show; longer content is described only
// by size and hash. Walk passes links 0 when it takes no name counts.
TreeEntry FileEntry(const std::string& bytes, unsigned mode, unsigned links) {
    TreeEntry e;
    e.kind = 'f';
    e.mode = mode;
    e.size = bytes.size();
    e.hash = Fnv(bytes);
    if (bytes.size() <= 64) e.text = bytes;
    e.links = links;
    return e;
}

TreeEntry FolderEntry(unsigned mode) {
    TreeEntry e;
    e.kind = 'd';
    e.mode = mode;
    return e;
}

TreeEntry LinkEntry(const std::string& text) {
    TreeEntry e;
    e.kind = 'l';
    e.text = text;
    e.size = text.size();
    return e;
}

// With countNamesBut null, every file's name count stays 0.
TreeSnapshot SnapshotTree(const std::string& hostFolder, const std::set<std::string>& skip,
                          const std::set<std::string>* countNamesBut) {
    TreeSnapshot out;
    Walk(hostFolder, "", skip, countNamesBut, false, out);
    return out;
}

// Builds one line such as f 644 5 bytes "hello": kind, octal mode, then for files the size and the
// name count when above 1, then the kept text or, failing that, the hash in hex.
std::string Describe(const TreeEntry& e) {
    std::ostringstream s;
    s << e.kind << " " << std::oct << e.mode << std::dec;
    if (e.kind == 'f') s << " " << e.size << " bytes";
    if (e.kind == 'f' && e.links > 1) s << " " << e.links << " names";
    if (!e.text.empty() || e.kind == 'l') s << " \"" << Printable(e.text) << "\"";
    else if (e.kind == 'f') s << " #" << std::hex << e.hash;
    return s.str();
}

// Walks both snapshots together in key order, like a merge. It writes "- " for paths only in was,
// "+ " for paths only in now, and "~ " with both descriptions where an entry differs. Equal
// snapshots give an empty string.
std::string TreeDiff(const TreeSnapshot& was, const TreeSnapshot& now) {
    std::ostringstream s;
    auto a = was.begin(), b = now.begin();
    while (a != was.end() || b != now.end()) {
        if (b == now.end() || (a != was.end() && a->first < b->first)) {
            s << "- " << a->first << " (" << Describe(a->second) << ")\n";
            ++a;
        } else if (a == was.end() || b->first < a->first) {
            s << "+ " << b->first << " (" << Describe(b->second) << ")\n";
            ++b;
        } else {
            if (!(a->second == b->second))
                s << "~ " << a->first << ": " << Describe(a->second) << " -> " << Describe(b->second) << "\n";
            ++a;
            ++b;
        }
    }
    return s.str();
}

// When from is a folder, to must not exist yet, because mkdir fails on an existing one. linked
// holds relative folder paths whose files are hard-linked rather than copied.
void CopyRootTree(const std::string& from, const std::string& to, const std::set<std::string>& linked) {
    NamesMade made;
    CopyInto(from, to, "", linked, false, made);
}

// Each line is "<number> <kind> <path>", where a "." number stands for 0; lines with fewer than
// two spaces are skipped. A rename splits its path at " -> ", so "3 rename a/b -> a/c" gives n 3,
// path a/b and to a/c.
std::vector<LoggedStep> ReadStepLog(const std::string& hostPath) {
    std::vector<LoggedStep> steps;
    std::istringstream in(Slurp(hostPath));
    for (std::string line; std::getline(in, line);) {
        const std::size_t a = line.find(' ');
        const std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        if (b == std::string::npos) continue;
        LoggedStep s;
        const std::string number = line.substr(0, a);
        s.n = number == "." ? 0 : std::atol(number.c_str());
        s.kind = line.substr(a + 1, b - a - 1);
        s.path = line.substr(b + 1);
        if (s.kind == "rename") {
            const std::size_t arrow = s.path.find(" -> ");
            if (arrow != std::string::npos) {
                s.to = s.path.substr(arrow + 4);
                s.path.resize(arrow);
            }
        }
        steps.push_back(s);
    }
    return steps;
}

// A step numbered 0, written "." in the log, is shown as "sync".
std::string Describe(const LoggedStep& s) {
    return (s.n ? std::to_string(s.n) : std::string("sync")) + " " + s.kind + " " + s.path +
           (s.to.empty() ? "" : " -> " + s.to);
}

// Runs executable, given as a path inside rootHost, through the reaper; the script, output,
// transcript, journal, clipboard and status files all sit in runFolder, which is also the working
// folder. Input comes from /dev/null, and output and errors both go to output.txt. If the spawn
// fails or no status can be read, only output is set.
RootRun RunInRoot(const std::string& rootHost, const std::string& executable, const std::string& script,
                  const std::map<std::string, std::string>& env, const std::string& runFolder,
                  int timeLimitSeconds) {
    RootRun run;
    fs::create_directories(runFolder);
    const std::string scriptPath = runFolder + "/script.txt", output = runFolder + "/output.txt",
                      transcript = runFolder + "/transcript.txt";
    // The script is written before the start, so the run can read it through VARNO_WINDOW_SCRIPT.
    std::ofstream(scriptPath, std::ios::binary) << script;
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = entry.substr(0, eq);
        // What belongs to one run only comes from `env` and below.
        if (key.rfind("VARNO_", 0) == 0 && key != "VARNO_STANDIN_DIR" && key != "VARNO_EXTRA_CA_CERTS") continue;
        vars[key] = entry.substr(eq + 1);
    }
    vars["VARNO_MAC_ROOT"] = rootHost;
    vars["VARNO_WINDOW_SCRIPT"] = scriptPath;
    vars["VARNO_TRANSCRIPT"] = transcript;
    vars["VARNO_JOURNAL"] = runFolder + "/journal.txt";
    vars["VARNO_CLIPBOARD_FILE"] = runFolder + "/clipboard.txt";
    vars["VARNO_NO_BROWSER"] = "1";
    vars["QT_QPA_PLATFORM"] = "offscreen";
    // The caller's env is applied last, so it overrides both inherited and fixed values.
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> words;
    for (const auto& [k, v] : vars) words.push_back(k + "=" + v);
    // envp points into words, which must outlive the spawn and must not be resized.
    std::vector<char*> envp;
    for (std::string& w : words) envp.push_back(w.data());
    envp.push_back(nullptr);
    std::string exe = rootHost + executable;
    // Through the reaper, which waits for every process the run started, however detached.
    std::string reaper = std::string(VARNO_BUILD_DIR) + "/tests/run-reaped", status = runFolder + "/status.txt";
    // The second time is at least 300: a limit of 60 gives 300, and a limit of 600 gives 600.
    std::string limit = std::to_string(timeLimitSeconds), after = std::to_string(std::max(timeLimitSeconds, 300));
    std::vector<char*> argv = {reaper.data(), status.data(), limit.data(), after.data(), exe.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, runFolder.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, reaper.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        run.output = "did not start: " + std::string(std::strerror(rc));
        return run;
    }
    int waited = 0;
    // Retries only on interruption; the results come from the status file, not from this wait
    // status.
    while (waitpid(pid, &waited, 0) < 0 && errno == EINTR) {
    }
    std::istringstream report(Slurp(status));
    std::string word;
    int timedOut = 0, lingered = 0;
    // The status file holds five labelled values. Each label is read into word and dropped; the
    // values, in order, are exit code, signal, timed-out flag, lingering flag and killed.
    report >> word >> run.exitCode >> word >> run.signal >> word >> timedOut >> word >> lingered >> word >> run.killed;
    if (!report) {
        run.output = "the reaper did not report: " + Slurp(output);
        return run;
    }
    // An exit code of 127 is taken to mean the executable never started.
    run.started = run.exitCode != 127;
    run.signalled = run.signal != 0;
    run.timedOut = timedOut != 0;
    run.removalStillRunning = lingered != 0;
    run.output = Slurp(output);
    run.transcript = Slurp(transcript);
    return run;
}

}  // namespace testkit
