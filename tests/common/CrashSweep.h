// Tools for proving that the installer's work on the disk survives a kill at any step: whole
// snapshots of an emulated Mac and their differences, copies of a prepared root, the step log the
// installer writes under VARNO_CRASH_LOG (platform/files/CrashPoint.h), and runs of the real
// installer in a root of the caller's choosing, safe to make from several threads at once.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testkit {

// One item of a tree: its kind ('d' folder, 'f' file, 'l' link, '?' other), mode bits, size, and
// for a file a hash of its bytes (the bytes themselves too when short) and its number of names
// (a hard link), for a link its text.
struct TreeEntry {
    char kind = '?';
    unsigned mode = 0;
    std::uint64_t size = 0, hash = 0;
    std::string text;
    unsigned links = 0;
    bool operator==(const TreeEntry&) const = default;
};
// What a file, folder or link should be, to build an expected tree with.
TreeEntry FileEntry(const std::string& bytes, unsigned mode = 0644, unsigned links = 1);
TreeEntry FolderEntry(unsigned mode = 0755);
TreeEntry LinkEntry(const std::string& text);
// Paths relative to the tree's top ("Applications/MyApp/x"), in order.
using TreeSnapshot = std::map<std::string, TreeEntry>;

// Everything under the host folder, never following a link; `skip` names relative paths left out
// (with what lies below them). A file's number of names is looked at only when `countNamesBut` is
// given, and not in the folders it names (filled with hard links by CopyRootTree, see below, whose
// count changes with every copy).
TreeSnapshot SnapshotTree(const std::string& hostFolder, const std::set<std::string>& skip = {},
                          const std::set<std::string>* countNamesBut = nullptr);
// Each path that differs, one a line: "+ path (entry)" only in `now`, "- path (entry)" only in
// `was`, "~ path: entry -> entry" changed. Empty when they are equal.
std::string TreeDiff(const TreeSnapshot& was, const TreeSnapshot& now);
std::string Describe(const TreeEntry& e);

// Copies the host folder `from` to `to` (which must not exist) as it is: modes, links as links,
// the names of one file (hard links) as names of one file.
// Folders named (relative) in `linked` are filled with hard links instead of copies: large
// files no run changes, such as the installer bundles.
void CopyRootTree(const std::string& from, const std::string& to, const std::set<std::string>& linked = {});

// One line of a step log: a numbered step ("rename", "unlink", "create", …; `to` for a rename),
// or a sync (n == 0: "fsync", "syncfs", …). Paths as logged: mac paths in the emulated Mac.
struct LoggedStep {
    long n = 0;
    std::string kind, path, to;
};
std::vector<LoggedStep> ReadStepLog(const std::string& hostPath);
std::string Describe(const LoggedStep& s);

// A run of the installer at the mac path `executable` inside the root at `rootHost`, its windows
// answered by `script`, with the environment of this process plus `env` (the variables of the
// test hooks that belong to one run are not passed on). Files of the run go to `runFolder` (host,
// created). Killed after `timeLimitSeconds`. Returns once every process the run started has ended
// (tests/reaper/run-reaped.cpp): a removal the installer left to a process of its own, a helper,
// a forked sync; each of them that is still at work a while later is killed and reported.
struct RootRun {
    bool started = false, signalled = false, timedOut = false;
    // A process the run started (a removal handed to another process of the installer's, a
    // helper) was still going when the wait for it ran out, and was killed.
    bool removalStillRunning = false;
    int exitCode = -1, signal = 0;
    // How many of the run's processes died of SIGKILL not sent by the wait (the crash point's).
    int killed = 0;
    std::string output, transcript;
};
RootRun RunInRoot(const std::string& rootHost, const std::string& executable, const std::string& script,
                  const std::map<std::string, std::string>& env, const std::string& runFolder,
                  int timeLimitSeconds = 60);

}  // namespace testkit
