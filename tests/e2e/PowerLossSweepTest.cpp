// A power loss at any step of an installation, followed by the next run of any setup, leaves the
// whole emulated Mac exactly as it was before the installation or exactly as an uninterrupted one
// leaves it. The emulated Mac is a mount of the forgetful file system (tests/common/PowerLoss.h):
// for every N the installer kills itself at its N-th step (VARNO_CRASH_AT, also inside the
// process it hands the removal to), the power goes under one model of what the disk kept, and
// another setup then starts in what is left, as after a restart (a boot of its own), and quits at
// its first window (which settles the pending installation). The tree must then equal one of the
// two snapshots, the per-user pending list aside.
//
// Every kill point is judged, always: a sweep that did not reach its end has proven nothing, so
// one that runs out of time fails. Where the forgetful file system cannot run (no /dev/fuse) the
// tests say so and skip.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/mac/MacPaths.h"
#include "tests/common/CrashSweep.h"
#include "tests/common/PowerLoss.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;
using testkit::PowerLossModel;

namespace {

void Write(const fs::path& p, const std::string& bytes, unsigned mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    chmod(p.c_str(), mode);
}

std::string HomeRel() {
    std::string home = platform::MacPaths::HomeFolder().substr(1);
    while (!home.empty() && home.back() == '/') home.pop_back();
    return home;
}
std::string PendingListRel() {
    return HomeRel() + "/Library/Application Support/Varno Installer/Pending Installations";
}

// The boot the next run plays after the power loss: not the one the killed run was in.
const char* const kNextBoot = "forgetfs-next-boot";

struct Scenario {
    std::string executable;   // the setup whose run is swept
    std::string script;       // its answers
    std::string other;        // the setup that starts next and quits at its first window
};

// The scenarios of the kill sweep (CrashSweepTest.cpp), on the forgetful file system.
void PrepareHome() {
    const fs::path home = testkit::Host(platform::MacPaths::HomeFolder());
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Library/Application Support/Varno Installer");
}

Scenario OtherSetup(Scenario sc) {
    Write(fs::path(testkit::ScratchHost()) / "other/readme.txt", "another product");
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
    for (int i = 0; i < 4; ++i) Write(apps / ("MyApp/old/f" + std::to_string(i) + ".txt"), "old " + std::to_string(i));
    Write(apps / "MyApp/version.txt", "old");
    Write(apps / "MyApp/bin/tool", "#!/bin/sh\necho old\n", 0755);
    Write(testkit::Host(platform::MacPaths::HomeFolder()) + "/Documents/copied.txt", "the user's own copy");
    return OtherSetup(sc);
}

// A small patch laid over an installation: files replacing and new, one in a new folder, and two
// delete markers (a file and a folder).
Scenario Patch() {
    const fs::path scratch = testkit::ScratchHost(), app = testkit::Host("/Applications/MyApp");
    PrepareHome();
    for (int i = 0; i < 8; ++i) Write(app / ("f/" + std::to_string(i) + ".txt"), "v1 " + std::to_string(i));
    Write(app / "gone.txt", "to be deleted");
    Write(app / "Old/a.txt", "old folder a");
    Write(app / "Old/b.txt", "old folder b");
    Write(app / "kept.txt", "untouched");
    for (int i = 0; i < 8; ++i) Write(scratch / ("patch/f/" + std::to_string(i) + ".txt"), "v2 " + std::to_string(i));
    Write(scratch / "patch/added.txt", "added");
    Write(scratch / "patch/New/one.txt", "new one");
    Write(scratch / "patch/New/two.txt", "new two");
    Write(scratch / "patch/New/Deeper/three.txt", "new three");
    Write(scratch / "patch/gone.txt*Delete*", "");
    fs::create_directories(scratch / "patch/Old*Delete*");
    Write(scratch / "patch/Old*Delete*/.keep", "");
    Scenario sc;
    sc.executable = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1"},)"
                                        R"("text":{"targetFolder":"MyApp","patch":"1"},"payload":"patch"})")
                        .executable;
    sc.script = "press InstallBtn\n";
    return OtherSetup(sc);
}

std::map<std::string, std::string> With(std::map<std::string, std::string> env,
                                         const std::map<std::string, std::string>& more) {
    for (const auto& [k, v] : more) env[k] = v;
    return env;
}

// A difference with the random parts of the run's hidden names (tokens, private names) left out.
std::string WithoutRandomNames(const std::string& text) {
    static const std::regex random(R"((\.varno-(install|taken)-)[0-9a-f-]+)");
    return std::regex_replace(text, random, "$1*");
}

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One emulated Mac on a mount of its own: a copy of the test's root (the setups hard-linked),
// served by the forgetful file system.
class Mac {
public:
    Mac(const fs::path& area, const std::string& id) : top_(area / id) {
        fs::remove_all(top_);
        fs::create_directories(top_);
        testkit::CopyRootTree(testkit::RootHost(), (top_ / "backing").string(), {"Users/Shared"});
        mount_ = std::make_unique<testkit::ForgetfulMount>((top_ / "backing").string(), (top_ / "store").string(),
                                                           Root());
    }
    ~Mac() {
        mount_.reset();
        std::error_code ec;
        if (!keep_) fs::remove_all(top_, ec);
    }
    std::string Root() const { return (top_ / "mac").string(); }
    std::string Runs(const std::string& name) const { return (top_ / "runs" / name).string(); }
    testkit::ForgetfulMount& Mount() { return *mount_; }
    // Kept for a look: the tree as the next run left it is copied to "left" (the mount goes), the
    // setups in /Users/Shared aside.
    void Keep() {
        keep_ = true;
        std::error_code ec;
        for (const std::string& top : testkit::Names(Root())) {
            const std::vector<std::string> below =
                top == "Users" ? testkit::Names(Root() + "/Users") : std::vector<std::string>{""};
            for (const std::string& name : below) {
                if (top == "Users" && name == "Shared") continue;
                const std::string rel = name.empty() ? top : top + "/" + name;
                fs::create_directories((top_ / "left" / rel).parent_path(), ec);
                try {
                    testkit::CopyRootTree(Root() + "/" + rel, (top_ / "left" / rel).string());
                } catch (const std::exception&) {
                }
            }
        }
    }
    std::string Where() const { return top_.string(); }

private:
    fs::path top_;
    std::unique_ptr<testkit::ForgetfulMount> mount_;
    bool keep_ = false;
};

void Sweep(const Scenario& sc, PowerLossModel model) {
    const std::string why = testkit::ForgetfulFsUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::set<std::string> skip = {PendingListRel()};
    const fs::path area = fs::path(testkit::ScratchHost()) / "powerloss";
    fs::create_directories(area);
    const std::string quitAtOnce = "press QuitBtn\n";
    const testkit::TreeSnapshot before = testkit::SnapshotTree(testkit::RootHost(), skip);
    const std::map<std::string, std::string> nextBoot = {{"VARNO_BOOT_ID", kNextBoot}};

    // The other setup alone, after a power loss, leaves the Mac as it was: the comparisons rest on it.
    {
        Mac mac(area, "idle");
        ASSERT_TRUE(mac.Mount().Mounted()) << mac.Mount().Error();
        ASSERT_TRUE(mac.Mount().LosePower(model));
        auto r = testkit::RunInRoot(mac.Root(), sc.other, quitAtOnce, With(mac.Mount().RunEnvironment(), nextBoot),
                                    mac.Runs("idle"));
        ASSERT_EQ(r.exitCode, 0) << r.output << r.transcript;
        ASSERT_EQ(testkit::TreeDiff(before, testkit::SnapshotTree(mac.Root(), skip)), "")
            << "the other setup alone changed the Mac";
    }
    // The uninterrupted run on the file system, with its steps; then a clean shutdown (a sync).
    testkit::TreeSnapshot after;
    long total = 0;
    {
        Mac mac(area, "full");
        ASSERT_TRUE(mac.Mount().Mounted()) << mac.Mount().Error();
        const std::string log = mac.Runs("full") + "/steps.log";
        auto r = testkit::RunInRoot(mac.Root(), sc.executable, sc.script,
                                    With(mac.Mount().RunEnvironment(), {{"VARNO_CRASH_LOG", log}}), mac.Runs("full"));
        ASSERT_FALSE(r.signalled) << r.output;
        ASSERT_EQ(r.exitCode, 0) << r.output << r.transcript;
        auto o = testkit::RunInRoot(mac.Root(), sc.other, quitAtOnce, mac.Mount().RunEnvironment(), mac.Runs("other"));
        ASSERT_EQ(o.exitCode, 0) << o.output << o.transcript;
        after = testkit::SnapshotTree(mac.Root(), skip);
        int syncs = 0;
        for (const auto& s : testkit::ReadStepLog(log)) {
            if (s.n) ++total;
            if (!s.n && s.kind == "syncfs") ++syncs;
        }
        // The run's syncfs calls reach the file system (through the preload library). One is logged
        // before the helper process that makes it starts, and a helper the installer's end kills
        // (the removal handed over to another process syncs again) may never make its call: the
        // file system sees at least one and no more than the log holds.
        ASSERT_GE(syncs, 1) << "the run logged no syncfs";
        ASSERT_GE(mac.Mount().SyncsSeen(), 1) << "the file system did not see the run's syncfs calls";
        ASSERT_LE(mac.Mount().SyncsSeen(), syncs) << "the file system saw syncfs calls the run did not log";
        ASSERT_TRUE(mac.Mount().Alive()) << mac.Mount().Error();
    }
    ASSERT_NE(testkit::TreeDiff(before, after), "") << "the run changed nothing";
    ASSERT_GT(total, 5) << "the step log holds too few steps";

    std::mutex m;
    struct Fault {
        long n = 0;
        std::string step, text, kept;
        bool operator<(const Fault& o) const { return n < o.n; }
    };
    std::vector<Fault> faults;
    std::atomic<int> harnessFaults{0};
    std::atomic<long> completedAt{0};
    // A kill at `n`, the power loss, the next run, the judgement.
    auto one = [&](long n) {
        Mac mac(area, "n" + std::to_string(n));
        if (!mac.Mount().Mounted()) {
            std::lock_guard<std::mutex> lock(m);
            ++harnessFaults;
            ADD_FAILURE() << "kill point " << n << ": " << mac.Mount().Error();
            return;
        }
        const std::string log = mac.Runs("run") + "/steps.log";
        auto r = testkit::RunInRoot(mac.Root(), sc.executable, sc.script,
                                    With(mac.Mount().RunEnvironment(),
                                         {{"VARNO_CRASH_AT", std::to_string(n)}, {"VARNO_CRASH_LOG", log}}),
                                    mac.Runs("run"));
        // Killed at its step, by whichever process of the run took it (the installer, the
        // installer started again to finish a removal, or a helper, which the installer outlives:
        // it then ends as it ends when its helper fails).
        const auto own = testkit::ReadStepLog(log);
        const bool reached = std::any_of(own.begin(), own.end(), [n](const testkit::LoggedStep& s) { return s.n == n; });
        const bool killed = reached && !r.timedOut;
        if (r.removalStillRunning || (!killed && !(r.exitCode == 0 && !r.signalled))) {
            std::lock_guard<std::mutex> lock(m);
            ++harnessFaults;
            ADD_FAILURE() << "kill point " << n << ": "
                          << (r.removalStillRunning ? "the removal it handed over was still running at the time limit"
                                                    : "the run neither died at its step nor ended well")
                          << " (exit " << r.exitCode << ", signal " << r.signal << ")\n" << r.output << r.transcript;
            return;
        }
        if (!killed) {
            long c = completedAt.load();
            while ((c == 0 || n < c) && !completedAt.compare_exchange_weak(c, n)) {
            }
        }
        std::ostringstream fault;
        if (!mac.Mount().Alive() || !mac.Mount().LosePower(model)) {
            std::lock_guard<std::mutex> lock(m);
            ++harnessFaults;
            ADD_FAILURE() << "kill point " << n << ": the power loss could not be made. " << mac.Mount().Error();
            return;
        }
        auto o = testkit::RunInRoot(mac.Root(), sc.other, quitAtOnce, With(mac.Mount().RunEnvironment(), nextBoot),
                                    mac.Runs("next"));
        if (o.signalled || o.exitCode != 0)
            fault << "the next run did not end well (exit " << o.exitCode << ", signal " << o.signal << ")\n";
        const testkit::TreeSnapshot rest = testkit::SnapshotTree(mac.Root(), skip);
        const std::string toBefore = testkit::TreeDiff(before, rest), toAfter = testkit::TreeDiff(after, rest);
        if (!toBefore.empty() && !toAfter.empty()) {
            const bool nearerBefore = Lines(toBefore) <= Lines(toAfter);
            fault << "neither the Mac before nor the Mac after; against the one " << (nearerBefore ? "before" : "after")
                  << ":\n" << (nearerBefore ? toBefore : toAfter);
        }
        if (!mac.Mount().Alive()) {
            std::lock_guard<std::mutex> lock(m);
            ++harnessFaults;
            ADD_FAILURE() << "kill point " << n << ": " << mac.Mount().Error();
            return;
        }
        if (fault.str().empty()) return;
        if (!o.output.empty()) fault << "the next run said:\n" << o.output;
        std::string atStep = "(the run completed)";
        for (const auto& s : testkit::ReadStepLog(log))
            if (s.n == n) atStep = testkit::Describe(s);
        std::lock_guard<std::mutex> lock(m);
        Fault f{n, atStep, fault.str(), ""};
        if (faults.size() < 3) {
            mac.Keep();
            f.kept = mac.Where() + "/left";
        }
        faults.push_back(f);
    };
    // Every step, and one past the last, where the run completes; several at once, each on its own
    // mount (VARNO_SWEEP_JOBS, 4 unless set).
    const char* jobsText = std::getenv("VARNO_SWEEP_JOBS");
    const int jobsAtOnce = jobsText && std::atoi(jobsText) > 0 ? std::atoi(jobsText) : 4;
    std::atomic<long> next{1};
    std::vector<std::thread> workers;
    for (int w = 0; w < jobsAtOnce; ++w)
        workers.emplace_back([&] {
            for (long n = next++; n <= total + 1 && harnessFaults == 0; n = next++) one(n);
        });
    for (auto& t : workers) t.join();
    ASSERT_EQ(harnessFaults.load(), 0);
    // A run that took more steps than the uninterrupted one goes on being swept until one completes.
    for (long n = total + 2; completedAt == 0 && n <= total + 40 && harnessFaults == 0; ++n) one(n);
    ASSERT_EQ(harnessFaults.load(), 0);
    ASSERT_NE(completedAt.load(), 0) << "no kill point past the end let the run complete";

    std::sort(faults.begin(), faults.end());
    std::ostringstream summary;
    summary << total << " steps, the run completes from kill point " << completedAt.load() << "; power loss "
            << testkit::Describe(model) << ": " << faults.size() << " kill points fail";
    if (!faults.empty()) {
        summary << " (";
        for (std::size_t i = 0; i < faults.size(); ++i) summary << (i ? " " : "") << faults[i].n;
        summary << ")";
    }
    // Neighbouring kill points that leave the same difference (but for the random parts of the
    // run's hidden names) are told once.
    for (std::size_t i = 0, j = 0; i < faults.size(); i = j) {
        for (j = i + 1; j < faults.size() && faults[j].n == faults[j - 1].n + 1 &&
                        WithoutRandomNames(faults[j].text) == WithoutRandomNames(faults[i].text);
             ++j) {
        }
        summary << "\n" << (j - i > 1 ? "kill points " : "kill point ") << faults[i].n;
        if (j - i > 1) summary << " to " << faults[j - 1].n;
        summary << " of " << total << ", before step: " << faults[i].step;
        if (j - i > 1) summary << " ... " << faults[j - 1].step;
        summary << "\n" << faults[i].text;
        for (std::size_t k = i; k < j; ++k)
            if (!faults[k].kept.empty()) summary << "  (point " << faults[k].n << " kept: " << faults[k].kept << ")\n";
    }
    if (!faults.empty()) FAIL() << summary.str();
    std::cout << summary.str() << "\n";
}

}  // namespace

// One test for each scenario and model, so that they run side by side.
TEST(PowerLossSweep, APowerLossAtAnyStepOfAReplaceLosingAllUnsyncedLeavesTheMacBeforeOrAfter) {
    Sweep(Replace(), PowerLossModel::NothingUnsynced);
}
TEST(PowerLossSweep, APowerLossAtAnyStepOfAReplaceLosingUnsyncedBytesLeavesTheMacBeforeOrAfter) {
    Sweep(Replace(), PowerLossModel::NamesNotData);
}
TEST(PowerLossSweep, APowerLossAtAnyStepOfAPatchLosingAllUnsyncedLeavesTheMacBeforeOrAfter) {
    Sweep(Patch(), PowerLossModel::NothingUnsynced);
}
TEST(PowerLossSweep, APowerLossAtAnyStepOfAPatchLosingUnsyncedBytesLeavesTheMacBeforeOrAfter) {
    Sweep(Patch(), PowerLossModel::NamesNotData);
}
