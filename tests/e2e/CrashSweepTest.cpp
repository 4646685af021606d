// A kill at any step of an installation, followed by the next run of any setup, leaves the whole
// emulated Mac exactly as it was before the installation or exactly as an uninterrupted one
// leaves it, and the uninterrupted one leaves what the setup installs (judged against the setup's
// own contents, so that a fault on every run cannot pass as "after"). The run kills itself at its
// N-th step (VARNO_CRASH_AT, see platform/files/CrashPoint.h), whichever of its processes takes
// it: the installer, the installer started again to finish a removal, the zip handler or ditto.
// For every N, in a fresh copy of the same root, another setup then starts and quits at its first
// window (which settles the pending installation), and the root is compared with both. Every
// process a run starts has ended before the root is looked at (tests/reaper/run-reaped.cpp).
//
// Variants: the user in between (a file of the user's under each hidden name the killed run had
// used where nothing stands; a new file of the user's in place of each file the run had made in
// the user's folders; a line added to each file the run made, its time put back, and a new file in
// each folder it made), which must survive; the settling run killed too, at a sample of its steps;
// the installer killed at a step of its helper, which goes on. Scenarios: a replace, a patch, a
// replace cancelled, a replace whose chosen edition fails, and a replace with every helper at work.
//
// The same step log also shows the order of the run's work: the new tree reaches the disk (a sync
// that ended well, of its file system) before the first item of the user's (the earlier
// installation, a replaced original, a patch's set-aside item) is deleted.
//
// Consistency faults are reported in full and fail the test. A sweep that runs out of time says how
// far it got and fails (it ends as skipped only with VARNO_SWEEP_STRICT=0).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/mac/MacPaths.h"
#include "tests/common/CrashSweep.h"
#include "tests/common/LocalHttpServer.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"
#include "tests/common/ZipBytes.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& p, const std::string& bytes, unsigned mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    chmod(p.c_str(), mode);
}

// A sweep that did not reach its end proved nothing: it fails, unless VARNO_SWEEP_STRICT=0 lets
// it end as skipped (a developer's busy machine).
bool Strict() {
    const char* v = std::getenv("VARNO_SWEEP_STRICT");
    return !(v && std::string(v) == "0");
}

// Relative to the root: the user's home, as the installer sees it.
std::string HomeRel() {
    std::string home = platform::MacPaths::HomeFolder().substr(1);
    while (!home.empty() && home.back() == '/') home.pop_back();
    return home;
}
std::string PendingListRel() {
    return HomeRel() + "/Library/Application Support/Varno Installer/Pending Installations";
}

std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string Parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
bool Within(const std::string& path, const std::string& folder) {
    return !folder.empty() && (path == folder || path.rfind(folder + "/", 0) == 0);
}
// A mac path of the log as a path relative to the root; empty for one outside it.
std::string RelOf(const std::string& logged) {
    return logged.size() > 1 && logged[0] == '/' ? logged.substr(1) : std::string();
}

struct Scenario {
    std::string executable;        // the setup whose run is swept
    std::string script;            // its answers
    std::string other;             // the setup that starts next and quits at its first window
    std::string placed;            // relative folder the run puts anew (its insides are not the user's)
    // What the setup installs, whatever the code does: the Mac before, without the trees in
    // `gone`, with the items of `made` (relative paths).
    std::vector<std::string> gone;
    testkit::TreeSnapshot made;
    // The run ends without installing (cancelled, or failed and rolled back): it may end with any
    // exit, and "after" is the Mac before.
    bool installsNothing = false;
    // A quit comes at the run's step that moves an item to this mac path (VARNO_CRASH_QUIT_AT).
    std::string quitBefore;
    // The placed folder is the run's own work, which it removes when done (a patch's expanded
    // folder): the user does not work in it.
    bool placedIsTheRunsOwn = false;
    // What the runs download from, for as long as the sweep goes.
    std::shared_ptr<testkit::LocalHttpServer> server;
};

// The folders whose files are hard links to the test's own (CopyRootTree's `linked`): the setups.
const std::set<std::string> kShared = {"Users/Shared"};

testkit::TreeSnapshot Expected(const testkit::TreeSnapshot& before, const Scenario& sc) {
    testkit::TreeSnapshot out;
    for (const auto& [rel, e] : before) {
        bool gone = false;
        for (const std::string& g : sc.gone) gone = gone || Within(rel, g);
        if (!gone) out[rel] = e;
    }
    for (const auto& [rel, e] : sc.made) out[rel] = e;
    return out;
}

enum class Variant {
    Plain,
    UsersFileUnderOurNames,
    UsersFileForOneWeMade,
    SettlingKilledToo,
    UserChangesWhatWeMade,
    InstallerKilledAtHelpersStep
};
const char* Name(Variant v) {
    switch (v) {
        case Variant::Plain: return "as the kill left it";
        case Variant::UsersFileUnderOurNames: return "the user's files under our hidden names";
        case Variant::UsersFileForOneWeMade: return "the user's new files for ones the run made";
        case Variant::SettlingKilledToo: return "the settling run killed too";
        case Variant::UserChangesWhatWeMade: return "the user's changes to what the run made";
        case Variant::InstallerKilledAtHelpersStep: return "the installer killed at its helper's step";
    }
    return "";
}

// What the user put in between, by relative path, with its bytes.
using Planted = std::map<std::string, std::string>;

Planted PlantUnderOurNames(const std::string& root, const std::vector<testkit::LoggedStep>& log,
                           const testkit::TreeSnapshot& before, const Scenario& sc) {
    Planted planted;
    std::set<std::string> names;
    for (const auto& s : log)
        for (const std::string& p : {s.path, s.to})
            if (!RelOf(p).empty()) names.insert(RelOf(p));
    for (const std::string& rel : names) {
        const std::string leaf = Leaf(rel), parent = Parent(rel);
        // The record is every installer's to read: a file there is judged as a record.
        if (leaf.empty() || leaf[0] != '.' || leaf.find(".install-record") != std::string::npos) continue;
        // Only in the user's own folders: the insides of a folder the run made or placed are the
        // run's, and so is the installer's private temporary folder.
        auto p = before.find(parent);
        if (p == before.end() || p->second.kind != 'd' || Within(parent, sc.placed) || Within(parent, "private"))
            continue;
        struct stat st {};
        const std::string host = root + "/" + rel;
        if (lstat(host.c_str(), &st) == 0) continue;
        const std::string bytes = "the user's own file\n";
        Write(host, bytes);
        planted[rel] = bytes;
    }
    return planted;
}

// A name a user sees: no part of the path hidden, nothing in the private temporary folder or among
// the setups.
bool Visible(const std::string& rel) {
    for (std::size_t at = 0; at != std::string::npos; at = rel.find('/', at + 1))
        if (rel[at == 0 ? 0 : at + 1] == '.') return false;
    return !Within(rel, "private") && !Within(rel, "Users/Shared");
}

// The user goes on working with what the killed run made: each file it made or changed, in a
// folder of the user's or in the placed folder, gets a line more and then its modification time
// back (as `touch -r`, `cp -p`, `rsync -t` put it back); each folder it made gets a new file.
Planted ChangeWhatWeMade(const std::string& root, const testkit::TreeSnapshot& before, const Scenario& sc) {
    Planted planted;
    const testkit::TreeSnapshot now = testkit::SnapshotTree(root, {PendingListRel()}, &kShared);
    for (const auto& [rel, e] : now) {
        if (!Visible(rel) || (sc.placedIsTheRunsOwn && Within(rel, sc.placed))) continue;
        auto b = before.find(rel);
        if (b != before.end() && b->second == e) continue;
        const std::string host = root + "/" + rel;
        if (e.kind == 'f') {
            struct stat st {};
            if (stat(host.c_str(), &st) != 0) continue;
            std::string bytes;
            {
                std::ifstream in(host, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), {});
            }
            bytes += "a line the user added\n";
            std::ofstream(host, std::ios::binary | std::ios::app) << "a line the user added\n";
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            utimensat(AT_FDCWD, host.c_str(), times, 0);
            planted[rel] = bytes;
        } else if (e.kind == 'd' && b == before.end()) {
            const std::string bytes = "the user's own file, saved in a folder the run made\n";
            Write(host + "/saved by the user.txt", bytes);
            planted[rel + "/saved by the user.txt"] = bytes;
        }
    }
    return planted;
}

// What no run of ours may leave once settled: a hidden name of ours, or a file of the user's
// from before that an installation keeps (it is in `after`) and that is nowhere (by its bytes) in
// the tree.
std::string LostOrLeftOver(const testkit::TreeSnapshot& now, const testkit::TreeSnapshot& before,
                           const testkit::TreeSnapshot& after) {
    std::ostringstream out;
    std::set<std::uint64_t> hashes;
    for (const auto& [rel, e] : now) {
        if (e.kind == 'f') hashes.insert(e.hash);
        const std::string leaf = Leaf(rel);
        const bool ours = leaf.rfind(".varno-", 0) == 0 || leaf.find(".install-") != std::string::npos ||
                          leaf.find(".previous-") != std::string::npos;
        if (ours && !before.count(rel)) out << "left over: " << rel << " (" << testkit::Describe(e) << ")\n";
    }
    for (const auto& [rel, e] : before)
        if (e.kind == 'f' && Visible(rel) && after.count(rel) && after.at(rel) == e && !hashes.count(e.hash))
            out << "lost: " << rel << " (" << testkit::Describe(e) << ")\n";
    return out.str();
}

Planted ReplaceFilesWeMade(const std::string& root, const testkit::TreeSnapshot& before, const Scenario& sc) {
    Planted planted;
    const testkit::TreeSnapshot now = testkit::SnapshotTree(root, {PendingListRel()}, &kShared);
    for (const auto& [rel, e] : now) {
        if (e.kind != 'f') continue;
        auto b = before.find(rel);
        if (b != before.end() && b->second == e) continue;
        // Files a user sees in folders of their own: nothing hidden, nothing in the placed folder,
        // the private temporary folder or the setups.
        bool hidden = false;
        for (std::size_t at = 0; at != std::string::npos; at = rel.find('/', at + 1))
            if (rel[at == 0 ? 0 : at + 1] == '.') hidden = true;
        if (hidden || Within(rel, sc.placed) || Within(rel, "private") || Within(rel, "Users/Shared")) continue;
        const std::string host = root + "/" + rel;
        // Removed and made anew: the new file may well get the same inode number.
        unlink(host.c_str());
        const std::string bytes = "the user's new file\n";
        Write(host, bytes);
        planted[rel] = bytes;
    }
    return planted;
}

testkit::TreeSnapshot Without(testkit::TreeSnapshot s, const Planted& planted) {
    for (const auto& [rel, bytes] : planted) s.erase(rel);
    return s;
}

std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// What an item of the user's that the run displaced may leave when the user's new file took its
// place: it cannot go back, so it stays under one of the run's hidden names (a set-aside name, or
// in the set-aside folder with its list and token).
bool OnlyDisplacedOriginals(const testkit::TreeSnapshot& now, const testkit::TreeSnapshot& ref,
                            const testkit::TreeSnapshot& before, const Planted& planted,
                            const std::set<std::string>& ourNames) {
    std::set<std::uint64_t> originals;
    for (const auto& [rel, bytes] : planted)
        if (auto b = before.find(rel); b != before.end() && b->second.kind == 'f') originals.insert(b->second.hash);
    for (const auto& [rel, e] : ref)
        if (!now.count(rel) || !(now.at(rel) == e)) return false;
    auto underOurNames = [&](const std::string& rel) {
        for (std::string p = rel; !p.empty(); p = Parent(p))
            if (ourNames.count(p)) return true;
        return false;
    };
    // Or beside the user's new file under the visible name an original gets when its place is
    // taken: "copied (previous).txt" beside "copied.txt".
    auto besideAsPrevious = [&](const std::string& rel) {
        for (const auto& [p, bytes] : planted) {
            if (Parent(p) != Parent(rel)) continue;
            const std::string leaf = Leaf(p);
            const std::size_t dot = leaf.rfind('.');
            const std::string stem = dot == std::string::npos || dot == 0 ? leaf : leaf.substr(0, dot);
            const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : leaf.substr(dot);
            const std::string l = Leaf(rel);
            if (l.size() > stem.size() + ext.size() && l.compare(0, stem.size() + 10, stem + " (previous") == 0 &&
                l.compare(l.size() - ext.size() - 1, ext.size() + 1, ")" + ext) == 0)
                return true;
        }
        return false;
    };
    // The originals kept, the folders that hold them, and beside them a set-aside folder's list
    // and token: nothing else may be left over.
    std::set<std::string> allowed;
    for (const auto& [rel, e] : now) {
        if (ref.count(rel) || e.kind != 'f' || !originals.count(e.hash) || !(underOurNames(rel) || besideAsPrevious(rel)))
            continue;
        allowed.insert(rel);
        for (std::string p = Parent(rel); !p.empty() && !ref.count(p); p = Parent(p)) allowed.insert(p);
    }
    // The folders that hold the user's new files stay for them, whoever made them.
    for (const auto& [rel, bytes] : planted)
        for (std::string p = Parent(rel); !p.empty() && !ref.count(p) && now.count(p); p = Parent(p)) allowed.insert(p);
    for (const auto& [rel, e] : now) {
        if (ref.count(rel) || allowed.count(rel)) continue;
        const std::string leaf = Leaf(rel);
        const bool beside = allowed.count(Parent(rel)) && now.at(Parent(rel)).kind == 'd' && e.kind == 'f' &&
                            (leaf == "list" || leaf.rfind(".varno-install-", 0) == 0);
        if (!beside) return false;
    }
    return true;
}

// One sweep: every kill point of the run, in copies of the test's root, several at a time
// (VARNO_SWEEP_JOBS, 4 unless set). Each kill point is judged once for each variant, each after
// a kill of its own (a copy of a killed state would not do: identities are what the run recorded).
void Sweep(const Scenario& sc, const std::vector<Variant>& variants) {
    const std::string root0 = testkit::RootHost();
    const std::set<std::string> skip = {PendingListRel()};
    const std::set<std::string>& linked = kShared;   // the setups: large, never changed
    auto snap = [&](const std::string& root) { return testkit::SnapshotTree(root, skip, &kShared); };
    const fs::path area = fs::path(testkit::ScratchHost()) / "sweep";
    fs::remove_all(area);
    fs::create_directories(area);
    const std::string quitAtOnce = "press QuitBtn\n";
    const testkit::TreeSnapshot before = snap(root0);

    // The other setup alone leaves the Mac as it was: the comparisons below rest on it.
    {
        const std::string root = (area / "idle").string();
        testkit::CopyRootTree(root0, root, linked);
        auto r = testkit::RunInRoot(root, sc.other, quitAtOnce, {}, (area / "idle-run").string());
        ASSERT_FALSE(r.signalled) << r.output;
        ASSERT_EQ(r.exitCode, 0) << r.output << r.transcript;
        const std::string d = testkit::TreeDiff(before, snap(root));
        ASSERT_EQ(d, "") << "the other setup alone changed the Mac";
        fs::remove_all(root);
    }
    // The step of a cancel: found in a run without it.
    std::map<std::string, std::string> quit;
    if (!sc.quitBefore.empty()) {
        const std::string root = (area / "unquit").string(), log = (area / "unquit-steps.log").string();
        testkit::CopyRootTree(root0, root, linked);
        testkit::RunInRoot(root, sc.executable, sc.script, {{"VARNO_CRASH_LOG", log}}, (area / "unquit-run").string());
        for (const auto& s : testkit::ReadStepLog(log))
            if (s.n && s.to == sc.quitBefore && quit.empty()) quit["VARNO_CRASH_QUIT_AT"] = std::to_string(s.n);
        fs::remove_all(root);
        ASSERT_FALSE(quit.empty()) << "no step moves an item to " << sc.quitBefore;
    }
    auto with = [&quit](std::map<std::string, std::string> env) {
        env.insert(quit.begin(), quit.end());
        return env;
    };
    // The uninterrupted run, with its steps.
    const std::string fullLog = (area / "full-steps.log").string();
    testkit::TreeSnapshot after;
    {
        const std::string root = (area / "full").string();
        testkit::CopyRootTree(root0, root, linked);
        auto r = testkit::RunInRoot(root, sc.executable, sc.script, with({{"VARNO_CRASH_LOG", fullLog}}),
                                    (area / "full-run").string());
        ASSERT_FALSE(r.signalled) << r.output;
        if (!sc.installsNothing) ASSERT_EQ(r.exitCode, 0) << r.output << r.transcript;
        auto o = testkit::RunInRoot(root, sc.other, quitAtOnce, {}, (area / "full-other").string());
        ASSERT_EQ(o.exitCode, 0) << o.output << o.transcript;
        after = snap(root);
        fs::remove_all(root);
    }
    if (!sc.installsNothing) ASSERT_NE(testkit::TreeDiff(before, after), "") << "the run changed nothing";
    // Judged absolutely too: a fault on every run must not pass as "after".
    const std::string notInstalled = testkit::TreeDiff(Expected(before, sc), after);
    ASSERT_EQ(notInstalled, "") << "the uninterrupted run, then another setup's, did not leave what the setup installs";
    std::vector<testkit::LoggedStep> steps;
    for (const auto& s : testkit::ReadStepLog(fullLog))
        if (s.n) steps.push_back(s);
    const long total = static_cast<long>(steps.size());
    ASSERT_GT(total, 5) << "the step log holds too few steps";

    std::mutex m;
    std::map<Variant, std::vector<std::pair<long, std::string>>> faults;
    std::atomic<long> next{1};
    std::atomic<long> completedAt{0};
    std::atomic<int> harnessFaults{0};
    std::atomic<long> settlingRuns{0}, settlingKilled{0};
    // The next run in the state a kill at `n` left in `root`, judged as `variant`.
    auto judge = [&](long n, long settleAt, Variant variant, const std::string& root, const std::string& runs, bool killed,
                     const std::vector<testkit::LoggedStep>& own) {
        std::string settledAt;
        std::set<std::string> ourNames;
        for (const auto& s : own)
            for (const std::string& p : {s.path, s.to})
                if (!RelOf(p).empty()) ourNames.insert(RelOf(p));
        Planted planted;
        if (killed && variant == Variant::UsersFileUnderOurNames) planted = PlantUnderOurNames(root, own, before, sc);
        if (killed && variant == Variant::UsersFileForOneWeMade) planted = ReplaceFilesWeMade(root, before, sc);
        if (killed && variant == Variant::UserChangesWhatWeMade) planted = ChangeWhatWeMade(root, before, sc);
        std::ostringstream fault;
        // Two faults in a row: the run that settles the killed one is itself killed at its m-th
        // step, then another run settles both.
        if (killed && variant == Variant::SettlingKilledToo) {
            const std::string settleLog = runs + "-settle/steps.log";
            auto k = testkit::RunInRoot(root, sc.other, quitAtOnce,
                                        {{"VARNO_CRASH_AT", std::to_string(settleAt)}, {"VARNO_CRASH_LOG", settleLog}},
                                        runs + "-settle");
            const auto steps = testkit::ReadStepLog(settleLog);
            const bool settleKilled =
                std::any_of(steps.begin(), steps.end(), [settleAt](const testkit::LoggedStep& s) { return s.n == settleAt; });
            if (k.removalStillRunning || k.timedOut || (!settleKilled && (k.signalled || k.exitCode != 0)))
                fault << "the settling run killed at its step " << settleAt << " neither died there nor ended well (exit "
                      << k.exitCode << ", signal " << k.signal << ")\n" << k.output;
            for (const auto& s : steps)
                if (s.n == settleAt) settledAt = testkit::Describe(s);
            ++settlingRuns;
            if (settleKilled) ++settlingKilled;
        }
        auto o = testkit::RunInRoot(root, sc.other, quitAtOnce, {}, runs);
        if (o.removalStillRunning) fault << "the next run's removal was still running at the time limit\n";
        if (o.signalled || o.exitCode != 0)
            fault << "the next run ended with exit " << o.exitCode << ", signal " << o.signal << "\n" << o.output;
        const testkit::TreeSnapshot now = snap(root);
        for (const auto& [rel, bytes] : planted) {
            auto it = now.find(rel);
            if (it == now.end()) fault << "the user's file is gone: " << rel << "\n";
            // By the bytes' hash: the snapshot holds the bytes themselves only of a short file.
            else if (it->second.kind != 'f' || it->second.size != bytes.size() ||
                     it->second.hash != testkit::FileEntry(bytes).hash)
                fault << "the user's file changed: " << rel << " (" << testkit::Describe(it->second) << ")\n";
        }
        const auto rest = Without(now, planted), was = Without(before, planted), done = Without(after, planted);
        const std::string toBefore = testkit::TreeDiff(was, rest), toAfter = testkit::TreeDiff(done, rest);
        // With the user's changes in it, the tree is the user's work and ours: what is judged then is
        // that the changes stay, nothing of the user's from before is lost and nothing of ours is
        // left over.
        const std::string lostOrLeft = variant == Variant::UserChangesWhatWeMade && !planted.empty()
                                           ? LostOrLeftOver(now, before, after)
                                           : std::string();
        if (!lostOrLeft.empty()) fault << lostOrLeft;
        const bool whole = toBefore.empty() || toAfter.empty() ||
                           (variant == Variant::UserChangesWhatWeMade && !planted.empty()) ||
                           (variant == Variant::UsersFileForOneWeMade &&
                            (OnlyDisplacedOriginals(rest, was, before, planted, ourNames) ||
                             OnlyDisplacedOriginals(rest, done, before, planted, ourNames)));
        if (!whole) {
            const bool nearerBefore = Lines(toBefore) <= Lines(toAfter);
            fault << "neither the Mac before nor the Mac after; against the one " << (nearerBefore ? "before" : "after")
                  << ":\n" << (nearerBefore ? toBefore : toAfter);
        }
        if (!o.output.empty() && !fault.str().empty()) fault << "the next run said:\n" << o.output;
        if (fault.str().empty()) {
            fs::remove_all(root);
            return true;
        }
        std::string atStep = "(the run completed)";
        for (const auto& s : own)
            if (s.n == n) atStep = testkit::Describe(s);
        std::ostringstream text;
        text << "kill point " << n << " of " << total << ", before step: " << atStep;
        if (variant == Variant::SettlingKilledToo)
            text << "\n  then the settling run killed at its step " << settleAt << ": "
                 << (settledAt.empty() ? "(it completed first)" : settledAt);
        if (!planted.empty()) {
            text << "\n  the user's files put in between:";
            for (const auto& [rel, bytes] : planted) text << " " << rel;
        }
        std::lock_guard<std::mutex> lock(m);
        // The first few states kept for a look, the others only described.
        const bool keep = faults[variant].size() < 3;
        if (keep) text << "\n" << fault.str() << "  (root kept: " << root << ")";
        else text << "\n" << fault.str();
        if (!keep) fs::remove_all(root);
        faults[variant].emplace_back(variant == Variant::SettlingKilledToo ? n * 1000 + settleAt : n, text.str());
        return keep ? false : true;
    };
    // A kill at `n` in a fresh copy of the root (identities are what the run recorded: a copy of a
    // killed state would not do), then the next run, judged as `variant`.
    auto one = [&](long n, Variant variant, long settleAt) {
        const std::string id = "n" + std::to_string(n) + "-" + std::to_string(static_cast<int>(variant)) +
                               (settleAt ? "-m" + std::to_string(settleAt) : "");
        const std::string root = (area / id).string();
        const std::string runs = (area / (id + "-runs")).string();
        const std::string log = runs + "/steps.log";
        testkit::CopyRootTree(root0, root, linked);
        auto env = with({{"VARNO_CRASH_AT", std::to_string(n)}, {"VARNO_CRASH_LOG", log}});
        if (variant == Variant::InstallerKilledAtHelpersStep) env["VARNO_CRASH_INSTALLER"] = "1";
        auto r = testkit::RunInRoot(root, sc.executable, sc.script, env, runs + "/run");
        const auto own = testkit::ReadStepLog(log);
        // Killed at its step, by whichever process of the run took it (the installer, the
        // installer started again to finish a removal, a helper, which the installer outlives:
        // it then ends as it ends when its helper fails).
        const bool reached = std::any_of(own.begin(), own.end(), [n](const testkit::LoggedStep& s) { return s.n == n; });
        const bool killed = reached && !r.timedOut;
        const bool completed = !reached && (sc.installsNothing || r.exitCode == 0) && !r.signalled;
        if (r.removalStillRunning || (!killed && !completed)) {
            std::lock_guard<std::mutex> lock(m);
            ++harnessFaults;
            ADD_FAILURE() << "kill point " << n << ": "
                          << (r.removalStillRunning ? "the removal it handed over was still running at the time limit"
                                                    : "the run neither died at its step nor ended well")
                          << " (exit " << r.exitCode << ", signal " << r.signal << ", step reached " << reached
                          << ", processes killed " << r.killed << ")\n" << r.output << r.transcript;
            return;
        }
        if (!killed) {
            long c = completedAt.load();
            while ((c == 0 || n < c) && !completedAt.compare_exchange_weak(c, n)) {
            }
        }
        if (judge(n, settleAt, variant, root, runs + "/next", killed, own)) {
            fs::remove_all(runs);
            fs::remove_all(runs + "/next-settle");
        }
    };
    // Every step, and one past the last, where the run completes.
    // Every kill point of every variant; the settling run is killed at a sample: every sixth kill
    // point and the last few, each with the settling run killed at its first, third and eighth step.
    struct Job {
        long n;
        Variant variant;
        long m;
    };
    std::vector<Job> plan;
    for (long n = 1; n <= total + 1; ++n)
        for (Variant v : variants) {
            if (v != Variant::SettlingKilledToo) plan.push_back({n, v, 0});
            else if (n % 6 == 0 || n + 3 > total)
                for (long m : {1, 3, 8}) plan.push_back({n, v, m});
        }
    std::vector<std::thread> workers;
    const long jobs = static_cast<long>(plan.size());
    // Most of a run is waiting (a patch waits two seconds before it deletes its folder): more runs
    // at once than processors' worth of work.
    const char* jobsText = std::getenv("VARNO_SWEEP_JOBS");
    const int jobsAtOnce = jobsText && std::atoi(jobsText) > 0 ? std::atoi(jobsText) : 4;
    // On a busy machine a sweep may not end within the test's time: it stops taking kill points
    // then, says how far it got and fails (VARNO_SWEEP_BUDGET, seconds; 480 unless set, within
    // the 600 s ctest gives the test).
    const char* budgetText = std::getenv("VARNO_SWEEP_BUDGET");
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(budgetText && std::atoi(budgetText) > 0 ? std::atoi(budgetText) : 480);
    std::atomic<long> done{0};
    for (int w = 0; w < jobsAtOnce; ++w)
        workers.emplace_back([&] {
            for (long j = next++ - 1; j < jobs && harnessFaults == 0 && std::chrono::steady_clock::now() < deadline;
                 j = next++ - 1) {
                const Job& job = plan[static_cast<std::size_t>(j)];
                one(job.n, job.variant, job.m);
                ++done;
            }
        });
    for (auto& t : workers) t.join();
    ASSERT_EQ(harnessFaults.load(), 0);
    const bool outOfTime = done < jobs;
    // A run that took more steps than the uninterrupted one goes on being swept until one completes.
    for (long n = total + 2; !outOfTime && completedAt == 0 && n <= total + 40 && harnessFaults == 0; ++n)
        for (Variant v : variants) one(n, v, v == Variant::SettlingKilledToo ? 1 : 0);
    if (!outOfTime) ASSERT_NE(completedAt.load(), 0) << "no kill point past the end let the run complete";

    std::ostringstream summary;
    std::size_t count = 0;
    summary << total << " steps";
    if (completedAt != 0) summary << ", the run completes from kill point " << completedAt.load();
    if (settlingRuns > 0)
        summary << "; the settling run was killed at its step in " << settlingKilled.load() << " of " << settlingRuns.load();
    if (outOfTime)
        summary << "\nout of time: " << done.load() << " of " << jobs
                << " kill points judged; VARNO_SWEEP_BUDGET and ctest's --timeout give a sweep more";
    for (Variant v : variants) {
        auto& list = faults[v];
        std::sort(list.begin(), list.end());
        count += list.size();
        summary << "\n" << Name(v) << ": " << list.size() << " kill points fail";
        if (!list.empty()) {
            summary << " (";
            for (std::size_t i = 0; i < list.size(); ++i) {
                summary << (i ? " " : "");
                if (v == Variant::SettlingKilledToo) summary << list[i].first / 1000 << "/" << list[i].first % 1000;
                else summary << list[i].first;
            }
            summary << ")";
        }
    }
    for (Variant v : variants)
        for (const auto& [n, text] : faults[v]) summary << "\n[" << Name(v) << "] " << text;
    std::cout << summary.str() << "\n";
    if (count == 0 && !outOfTime) return;
    // A kill point that fails is a fault; a sweep that ran out of time proved only part of the
    // run, which it says, and fails too unless told otherwise.
    if (count > 0 || Strict()) FAIL() << summary.str();
    GTEST_SKIP() << "the sweep ran out of time (above); VARNO_SWEEP_STRICT=0 let that pass as skipped";
}

// The user's home and the pending list's folder stand before the run (an earlier installation
// made it), so that only the list itself changes.
void PrepareHome() {
    const fs::path home = testkit::Host(platform::MacPaths::HomeFolder());
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Library/Application Support/Varno Installer");
}

Scenario OtherSetup(Scenario sc) {
    const fs::path scratch = testkit::ScratchHost();
    Write(scratch / "other/readme.txt", "another product");
    sc.other = testkit::BuildSetup(R"({"name":"Other","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                   R"("text":{"targetFolder":"OtherApp"},"payload":"other"})",
                                   "/Users/Shared/Other")
                   .executable;
    return sc;
}

// A replace of an earlier installation by a setup with a choice and a post-install copy over a
// file of the user's in ~/Documents.
Scenario Replace() {
    const fs::path scratch = testkit::ScratchHost(), apps = testkit::Host("/Applications");
    PrepareHome();
    Write(scratch / "payload/version.txt", "new");
    Write(scratch / "payload/Docs/Guide.txt", "the new guide");
    Write(scratch / "payload/bin/tool", "#!/bin/sh\necho new\n", 0755);
    // A link, a file only its owner reads, a folder only its owner enters.
    fs::create_symlink("version.txt", scratch / "payload/current");
    Write(scratch / "payload/Private/key.txt", "the new key", 0600);
    chmod((scratch / "payload/Private").c_str(), 0700);
    Write(scratch / "basic/basic.txt", "basic edition");
    Write(scratch / "pro/pro.txt", "pro edition");
    Write(scratch / "pro/Plugins/charts.txt", "charts");
    Scenario sc;
    sc.executable =
        testkit::BuildSetup(
            R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
            R"("text":{"targetFolder":"MyApp","choices":"Basic,basic.zip,MyApp|Pro,pro.zip,MyApp",)"
            R"("postCopy":"Docs/Guide.txt=UserAccount/Documents/copied.txt"},)"
            R"("payload":"payload","resources":[{"name":"basic.zip","folder":"basic"},{"name":"pro.zip","folder":"pro"}]})")
            .executable;
    sc.script = "press InstallBtn\nselect ChoiceRadio 1; press ContinueBtn\n";
    sc.placed = "Applications/MyApp";
    // The earlier installation, with a link, a hard link and odd modes, and the user's own file
    // the copy replaces, beside files of the user's of the same kinds.
    for (int i = 0; i < 4; ++i) Write(apps / ("MyApp/old/f" + std::to_string(i) + ".txt"), "old " + std::to_string(i));
    Write(apps / "MyApp/version.txt", "old");
    Write(apps / "MyApp/bin/tool", "#!/bin/sh\necho old\n", 0755);
    fs::create_symlink("version.txt", apps / "MyApp/current");
    fs::create_hard_link(apps / "MyApp/old/f0.txt", apps / "MyApp/old/f0 again.txt");
    Write(apps / "MyApp/old/read-only.txt", "old, read only", 0444);
    Write(apps / "MyApp/Private/key.txt", "the old key", 0600);
    chmod((apps / "MyApp/Private").c_str(), 0700);
    const fs::path docs = testkit::Host(platform::MacPaths::HomeFolder()) + "/Documents";
    Write(docs / "copied.txt", "the user's own copy", 0640);
    Write(docs / "notes.txt", "the user's notes", 0600);
    fs::create_hard_link(docs / "notes.txt", docs / "notes (same file).txt");
    fs::create_symlink("notes.txt", docs / "latest notes");
    sc.gone = {sc.placed};
    using testkit::FileEntry, testkit::FolderEntry, testkit::LinkEntry;
    sc.made = {{sc.placed, FolderEntry()},
               {sc.placed + "/version.txt", FileEntry("new")},
               {sc.placed + "/current", LinkEntry("version.txt")},
               {sc.placed + "/Docs", FolderEntry()},
               {sc.placed + "/Docs/Guide.txt", FileEntry("the new guide")},
               {sc.placed + "/bin", FolderEntry()},
               {sc.placed + "/bin/tool", FileEntry("#!/bin/sh\necho new\n", 0755)},
               {sc.placed + "/Private", FolderEntry(0700)},
               {sc.placed + "/Private/key.txt", FileEntry("the new key", 0600)},
               {sc.placed + "/pro.txt", FileEntry("pro edition")},
               {sc.placed + "/Plugins", FolderEntry()},
               {sc.placed + "/Plugins/charts.txt", FileEntry("charts")},
               {HomeRel() + "/Documents/copied.txt", FileEntry("the new guide")}};
    return OtherSetup(sc);
}

// The replace, cancelled (a quit, as SIGTERM brings) just before the new folder is placed: what
// the run made is rolled back.
Scenario ReplaceCancelled() {
    Scenario sc = Replace();
    sc.quitBefore = "/Applications/MyApp";
    sc.gone.clear();
    sc.made.clear();
    sc.installsNothing = true;
    return sc;
}

// The replace whose chosen edition fails: its archive is missing from the setup. The user is
// told, and the installation stands without the edition.
Scenario ReplaceWhoseChoiceFails() {
    Scenario sc = Replace();
    fs::remove(testkit::Host(fs::path(sc.executable).parent_path().parent_path().string() + "/Resources/pro.zip"));
    sc.script += "expect Install failed for selected choice; press OKBtn\n";
    for (const char* rel : {"/pro.txt", "/Plugins", "/Plugins/charts.txt"}) sc.made.erase(sc.placed + rel);
    return sc;
}

// A replace with every helper at work: a choice expanded by ditto into a new folder (two dozen
// files, in folders), an option downloaded from a server on this machine into another new folder,
// and a post-install copy of a folder into ~/Documents; the payload is expanded
// by the zip handler.
Scenario ReplaceWithHelpers() {
    const fs::path scratch = testkit::ScratchHost(), apps = testkit::Host("/Applications");
    PrepareHome();
    Write(scratch / "payload/version.txt", "new");
    Write(scratch / "payload/bin/tool", "#!/bin/sh\necho new\n", 0755);
    Write(scratch / "payload/Docs/Manual/intro.txt", "the manual's introduction");
    Write(scratch / "payload/Docs/Manual/ch1.txt", "chapter one");
    Write(scratch / "payload/Docs/Manual/Pictures/fig1.txt", "figure one", 0600);
    // A link beside the copied folder (a link inside it makes the copy fail: "Copy Failed").
    fs::create_symlink("version.txt", scratch / "payload/current");
    Write(scratch / "lite/lite.txt", "the lite extras");
    for (int d = 0; d < 3; ++d)
        for (int i = 0; i < 8; ++i)
            Write(scratch / ("full/Set" + std::to_string(d) + "/item" + std::to_string(i) + ".txt"),
                  "extra " + std::to_string(d) + "." + std::to_string(i));
    Scenario sc;
    sc.server = std::make_shared<testkit::LocalHttpServer>();
    // More than the 10,000 bytes below which a download counts as a web server's error page.
    const std::string big = testkit::LocalHttpServer::PatternBytes(12000);
    sc.server->ServeBytes("/dl/samples.zip", testkit::ZipBytes({testkit::ZipEntry::File("big sample.bin", big),
                                                                testkit::ZipEntry::Folder("More"),
                                                                testkit::ZipEntry::File("More/small.txt", "a sample")}));
    sc.executable =
        testkit::BuildSetup(
            R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
            R"("text":{"targetFolder":"MyApp","choices":"Lite,lite.zip,Extras|Full,full.zip,Extras",)"
            R"("options":"Samples,)" + sc.server->Url("/dl/samples.zip") + R"(,Samples,Example files",)"
            R"("postCopy":"Docs/Manual=UserAccount/Documents/Manual"},)"
            R"("payload":"payload","resources":[{"name":"lite.zip","folder":"lite"},{"name":"full.zip","folder":"full"}]})")
            .executable;
    sc.script = "press InstallBtn\nselect ChoiceRadio 1; press ContinueBtn\ntick OptionCheckBox 0; press ContinueBtn\n";
    sc.placed = "Applications/MyApp";
    for (int i = 0; i < 3; ++i) Write(apps / ("MyApp/old/f" + std::to_string(i) + ".txt"), "old " + std::to_string(i));
    Write(apps / "MyApp/version.txt", "old");
    fs::create_symlink("version.txt", apps / "MyApp/current");
    fs::create_hard_link(apps / "MyApp/old/f0.txt", apps / "MyApp/old/f0 again.txt");
    Write(apps / "MyApp/Private/key.txt", "the old key", 0600);
    chmod((apps / "MyApp/Private").c_str(), 0700);
    const fs::path docs = testkit::Host(platform::MacPaths::HomeFolder()) + "/Documents";
    Write(docs / "notes.txt", "the user's notes", 0600);
    fs::create_hard_link(docs / "notes.txt", docs / "notes (same file).txt");
    fs::create_symlink("notes.txt", docs / "latest notes");
    sc.gone = {sc.placed};
    using testkit::FileEntry, testkit::FolderEntry, testkit::LinkEntry;
    const std::string a = sc.placed, manual = HomeRel() + "/Documents/Manual";
    sc.made = {{a, FolderEntry()},
               {a + "/version.txt", FileEntry("new")},
               {a + "/bin", FolderEntry()},
               {a + "/bin/tool", FileEntry("#!/bin/sh\necho new\n", 0755)},
               {a + "/Samples", FolderEntry()},
               {a + "/Samples/big sample.bin", FileEntry(big)},
               {a + "/Samples/More", FolderEntry()},
               {a + "/Samples/More/small.txt", FileEntry("a sample")},
               {a + "/Extras", FolderEntry()}};
    for (const std::string& top : {a + "/Docs/Manual", manual}) {
        sc.made[top] = FolderEntry();
        sc.made[top + "/intro.txt"] = FileEntry("the manual's introduction");
        sc.made[top + "/ch1.txt"] = FileEntry("chapter one");
        sc.made[top + "/Pictures"] = FolderEntry();
        sc.made[top + "/Pictures/fig1.txt"] = FileEntry("figure one", 0600);
    }
    sc.made[a + "/current"] = LinkEntry("version.txt");
    sc.made[a + "/Docs"] = FolderEntry();
    for (int d = 0; d < 3; ++d) {
        sc.made[a + "/Extras/Set" + std::to_string(d)] = FolderEntry();
        for (int i = 0; i < 8; ++i)
            sc.made[a + "/Extras/Set" + std::to_string(d) + "/item" + std::to_string(i) + ".txt"] =
                FileEntry("extra " + std::to_string(d) + "." + std::to_string(i));
    }
    return OtherSetup(sc);
}

// A small patch laid over an installation: a dozen files (replacing and new, one in a new folder)
// and two delete markers (a file and a folder).
Scenario Patch() {
    const fs::path scratch = testkit::ScratchHost(), app = testkit::Host("/Applications/MyApp");
    PrepareHome();
    for (int i = 0; i < 8; ++i) Write(app / ("f/" + std::to_string(i) + ".txt"), "v1 " + std::to_string(i));
    Write(app / "gone.txt", "to be deleted");
    Write(app / "Old/a.txt", "old folder a");
    Write(app / "Old/b.txt", "old folder b");
    Write(app / "kept.txt", "untouched");
    // A link, a hard link and odd modes among what the patch leaves alone.
    fs::create_hard_link(app / "kept.txt", app / "kept too.txt");
    fs::create_symlink("kept.txt", app / "latest");
    Write(app / "Private/key.txt", "the key", 0600);
    chmod((app / "Private").c_str(), 0700);
    for (int i = 0; i < 8; ++i) Write(scratch / ("patch/f/" + std::to_string(i) + ".txt"), "v2 " + std::to_string(i));
    Write(scratch / "patch/added.txt", "added");
    Write(scratch / "patch/New/one.txt", "new one");
    Write(scratch / "patch/New/two.txt", "new two", 0600);
    Write(scratch / "patch/New/Deeper/three.txt", "new three");
    Write(scratch / "patch/gone.txt*Delete*", "");
    fs::create_directories(scratch / "patch/Old*Delete*");
    Write(scratch / "patch/Old*Delete*/.keep", "");
    Scenario sc;
    sc.executable = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1"},)"
                                        R"("text":{"targetFolder":"MyApp","patch":"1"},"payload":"patch"})")
                        .executable;
    sc.script = "press InstallBtn\n";
    sc.placed = "Applications/MyAppPatch";   // the expanded patch, the run's own until it goes
    sc.placedIsTheRunsOwn = true;
    using testkit::FileEntry, testkit::FolderEntry;
    const std::string a = "Applications/MyApp";
    sc.gone = {a + "/gone.txt", a + "/Old"};
    for (int i = 0; i < 8; ++i) sc.made[a + "/f/" + std::to_string(i) + ".txt"] = FileEntry("v2 " + std::to_string(i));
    sc.made[a + "/added.txt"] = FileEntry("added");
    sc.made[a + "/New"] = FolderEntry();
    sc.made[a + "/New/one.txt"] = FileEntry("new one");
    sc.made[a + "/New/two.txt"] = FileEntry("new two", 0600);
    sc.made[a + "/New/Deeper"] = FolderEntry();
    sc.made[a + "/New/Deeper/three.txt"] = FileEntry("new three");
    return OtherSetup(sc);
}

// The steps of an uninterrupted run, with its syncs.
std::vector<testkit::LoggedStep> FullRunSteps(const Scenario& sc) {
    const fs::path area = fs::path(testkit::ScratchHost()) / "order";
    const std::string log = (area / "steps.log").string();
    auto r = testkit::RunInRoot(testkit::RootHost(), sc.executable, sc.script, {{"VARNO_CRASH_LOG", log}},
                                (area / "run").string());
    EXPECT_EQ(r.exitCode, 0) << r.output << r.transcript;
    return testkit::ReadStepLog(log);
}

// Before the first item of the user's is deleted, the new tree has reached the disk: a sync of
// its whole file system, or an fsync of every file it holds (wherever it stood then).
void ExpectOnDiskBeforeTheUsersItemsGo(const std::vector<testkit::LoggedStep>& log, const std::string& treeRel) {
    std::vector<std::string> files;
    const std::string top = testkit::RootHost() + "/" + treeRel;
    for (auto& e : fs::recursive_directory_iterator(top))
        if (e.is_regular_file()) files.push_back(e.path().string().substr(top.size()));
    ASSERT_FALSE(files.empty());
    auto usersItem = [](const std::string& path) {
        return path.find(".previous-") != std::string::npos || path.find(".install-replaced") != std::string::npos;
    };
    // An item is deleted once it has been taken to a private name, checked there: that rename is
    // the first step of its deletion.
    auto takenForDeletion = [&](const testkit::LoggedStep& step) {
        return step.kind == "rename" && usersItem(step.path) && step.to.find(".varno-taken-") != std::string::npos;
    };
    std::size_t first = log.size();
    for (std::size_t i = 0; i < log.size() && first == log.size(); ++i)
        if (((log[i].kind == "unlink" || log[i].kind == "rmdir") && usersItem(log[i].path)) || takenForDeletion(log[i]))
            first = i;
    ASSERT_LT(first, log.size()) << "the run deleted no item of the user's: nothing to order; its steps:\n" << [&] {
        std::string steps;
        for (const auto& step : log) steps += testkit::Describe(step) + "\n";
        return steps;
    }();
    // What the syncs ended with, not what they were asked: the last sync of the file system that
    // holds the new tree before the deletion ended well (one that failed or was given up, a
    // removal stopped at the program's end, only counts when none went well after it).
    struct stat treeStat {};
    ASSERT_EQ(stat(top.c_str(), &treeStat), 0);
    std::string lastOfTheDisk;
    std::set<std::string> synced;
    for (std::size_t i = 0; i < first; ++i) {
        if (log[i].n != 0) continue;
        struct stat st {};
        const bool sameDisk = stat((testkit::RootHost() + log[i].path).c_str(), &st) == 0 && st.st_dev == treeStat.st_dev;
        if ((log[i].kind == "syncfs-done" || log[i].kind == "syncfs-failed") && sameDisk) lastOfTheDisk = log[i].kind;
        if (log[i].kind == "fsync-done") synced.insert(log[i].path);
    }
    EXPECT_NE(lastOfTheDisk, "syncfs-failed") << "the last sync of the disk before the deletion failed, and it went on";
    if (lastOfTheDisk == "syncfs-done") return;
    std::vector<std::string> missing;
    for (const std::string& f : files) {
        bool found = false;
        for (const std::string& s : synced)
            if (s.size() >= f.size() && s.compare(s.size() - f.size(), f.size(), f) == 0) found = true;
        if (!found) missing.push_back(treeRel + f);
    }
    if (missing.empty()) return;
    std::ostringstream why;
    why << "the first item of the user's goes at log line " << first + 1 << " (" << testkit::Describe(log[first])
        << ") while " << missing.size() << " of the new tree's " << files.size()
        << " files have not been synced, nor the file system:";
    for (const std::string& f : missing) why << "\n  " << f;
    std::cout << why.str() << "\n";
    FAIL() << why.str();
}

}  // namespace

// One test for each scenario and variant, so that they run side by side.
TEST(CrashSweep, AKillAtAnyStepOfAReplaceLeavesTheMacBeforeOrAfter) { Sweep(Replace(), {Variant::Plain}); }
TEST(CrashSweep, AKillAtAnyStepOfAReplaceLeavesFilesOfTheUsersUnderOurNames) {
    Sweep(Replace(), {Variant::UsersFileUnderOurNames});
}
TEST(CrashSweep, AKillAtAnyStepOfAReplaceLeavesTheUsersNewFileInPlaceOfOneWeMade) {
    Sweep(Replace(), {Variant::UsersFileForOneWeMade});
}
TEST(CrashSweep, AKillAtAnyStepOfAReplaceAndOfTheRunThatSettlesItLeavesTheMacBeforeOrAfter) {
    Sweep(Replace(), {Variant::SettlingKilledToo});
}
TEST(CrashSweep, AKillAtAnyStepOfACancelledReplaceLeavesTheMacAsItWas) { Sweep(ReplaceCancelled(), {Variant::Plain}); }
TEST(CrashSweep, AKillAtAnyStepOfAReplaceWhoseChoiceFailsLeavesTheMacBeforeOrAfter) {
    Sweep(ReplaceWhoseChoiceFails(), {Variant::Plain});
}
TEST(CrashSweep, AKillAtAnyStepOfAPatchLeavesTheMacBeforeOrAfter) { Sweep(Patch(), {Variant::Plain}); }
TEST(CrashSweep, AKillAtAnyStepOfAPatchAndOfTheRunThatSettlesItLeavesTheMacBeforeOrAfter) {
    Sweep(Patch(), {Variant::SettlingKilledToo});
}
TEST(CrashSweep, AKillAtAnyStepOfAPatchLeavesFilesOfTheUsersUnderOurNames) {
    Sweep(Patch(), {Variant::UsersFileUnderOurNames});
}
TEST(CrashSweep, AKillAtAnyStepOfAPatchLeavesTheUsersNewFileInPlaceOfOneWeMade) {
    Sweep(Patch(), {Variant::UsersFileForOneWeMade});
}

TEST(CrashSweep, AKillAtAnyStepOfAnyProcessOfAReplaceWithHelpersLeavesTheMacBeforeOrAfter) {
    Sweep(ReplaceWithHelpers(), {Variant::Plain});
}
TEST(CrashSweep, TheInstallerKilledAtAnyStepOfItsHelpersInAReplaceLeavesTheMacBeforeOrAfter) {
    Sweep(ReplaceWithHelpers(), {Variant::InstallerKilledAtHelpersStep});
}
TEST(CrashSweep, AKillAtAnyStepOfAReplaceWithHelpersLeavesFilesOfTheUsersUnderOurNames) {
    Sweep(ReplaceWithHelpers(), {Variant::UsersFileUnderOurNames});
}
TEST(CrashSweep, AKillAtAnyStepOfAReplaceWithHelpersLeavesTheUsersNewFileInPlaceOfOneWeMade) {
    Sweep(ReplaceWithHelpers(), {Variant::UsersFileForOneWeMade});
}
TEST(CrashSweep, AKillAtAnyStepOfAReplaceWithHelpersKeepsTheUsersChangesToWhatItMade) {
    Sweep(ReplaceWithHelpers(), {Variant::UserChangesWhatWeMade});
}
TEST(CrashSweep, AKillAtAnyStepOfAReplaceKeepsTheUsersChangesToWhatItMade) {
    Sweep(Replace(), {Variant::UserChangesWhatWeMade});
}
TEST(CrashSweep, AKillAtAnyStepOfAPatchKeepsTheUsersChangesToWhatItMade) {
    Sweep(Patch(), {Variant::UserChangesWhatWeMade});
}

TEST(CrashSweep, TheNewTreeIsOnTheDiskBeforeTheEarlierInstallationGoes) {
    const Scenario sc = Replace();
    ExpectOnDiskBeforeTheUsersItemsGo(FullRunSteps(sc), "Applications/MyApp");
}
TEST(CrashSweep, ThePatchedFilesAreOnTheDiskBeforeTheSetAsideOnesGo) {
    const Scenario sc = Patch();
    ExpectOnDiskBeforeTheUsersItemsGo(FullRunSteps(sc), "Applications/MyApp/f");
}

namespace {

// What a run forces to the disk before its removal's sync of the whole file system (or before its
// end, when nothing is removed): only what the next run trusts to settle it (records, the
// pending list, a patch's list of set-aside items) and the folders naming them and what moved,
// never a file of the installation; the host paths of those that were not.
std::vector<std::string> FilesOfTheInstallationForced(const std::vector<testkit::LoggedStep>& log, int& looked) {
    std::vector<std::string> forced;
    looked = 0;
    for (const auto& s : log) {
        if (s.n != 0) continue;
        if (s.kind == "syncfs") break;
        ++looked;
        const std::string leaf = Leaf(s.path);
        const bool trusted = leaf.find(".install-record") != std::string::npos ||
                             leaf == "Pending Installations" ||
                             (leaf == "list" && s.path.find(".install-replaced/") != std::string::npos) ||
                             leaf.find(".install-replaced") != std::string::npos;
        std::error_code ec;
        if (!trusted && !fs::is_directory(testkit::Host(s.path), ec)) forced.push_back(s.path);
    }
    return forced;
}

int Syncs(const std::vector<testkit::LoggedStep>& log) {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [](const testkit::LoggedStep& s) {
        return s.n == 0 && (s.kind == "fsync" || s.kind == "syncfs");
    }));
}

void ExpectNoFileOfTheInstallationForced(const Scenario& sc) {
    int looked = 0;
    const auto forced = FilesOfTheInstallationForced(FullRunSteps(sc), looked);
    // The record of a run that holds the user's items is forced: the log shows the syncs.
    EXPECT_GT(looked, 0) << "no sync of the run was logged";
    std::string shown;
    for (const std::string& f : forced) shown += "\n  " + f;
    EXPECT_TRUE(forced.empty()) << "files of the installation were forced to the disk:" << shown;
}

}  // namespace

// The waits for the disk a run may add to the user's path: none at all for a fresh installation,
// and for a replace and a patch only the few small files the next run trusts, never one for each
// file installed.
TEST(CrashSweep, AFreshInstallationForcesNothingToTheDisk) {
    const fs::path scratch = testkit::ScratchHost();
    PrepareHome();
    Write(scratch / "fresh/readme.txt", "fresh");
    Write(scratch / "fresh/Docs/Guide.txt", "guide");
    Scenario fresh;
    fresh.executable = testkit::BuildSetup(R"({"name":"Fresh","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                           R"("text":{"targetFolder":"FreshApp"},"payload":"fresh"})",
                                           "/Users/Shared/Fresh")
                           .executable;
    fresh.script = "press InstallBtn\n";
    const auto log = FullRunSteps(fresh);
    ASSERT_TRUE(fs::exists(testkit::Host("/Applications/FreshApp/readme.txt")));
    EXPECT_EQ(Syncs(log), 0) << "a fresh installation waited for the disk";
}
TEST(CrashSweep, AReplaceForcesNoFileItInstallsToTheDisk) { ExpectNoFileOfTheInstallationForced(Replace()); }
TEST(CrashSweep, APatchForcesNoFileItInstallsToTheDisk) { ExpectNoFileOfTheInstallationForced(Patch()); }
