// Many items in one go, with the real installer: a patch laid over thousands of files in one
// folder, a post-install copy of such a folder and a patch setup's choice merged into the
// installed folder keep the rule of an installation under way (what they replace is set aside
// and comes back whole when the run is ended or killed midway); and what earlier runs left (a
// stash of theirs, a list of pending installations too large to be ours, an earlier installation
// still to be removed) neither stops nor holds up the next run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/ItemIdentity.h"
#include "platform/files/FileTree.h"
#include "platform/files/RecordFile.h"
#include "platform/mac/MacPaths.h"
#include "tests/common/InstallerRun.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;

namespace {

fs::path Apps() { return testkit::Host("/Applications"); }
fs::path Home() { return testkit::Host(platform::MacPaths::HomeFolder()); }

// How a run is ended: not at all, by SIGTERM (a quit, which undoes the installation under way),
// or by SIGKILL (nothing of it runs on; the next run settles what it left).
enum class End { None, Term, Kill };

// Ends the run as `end` says once `midway` answers true.
std::function<void(testkit::RunningInstaller&)> EndWhen(End end, std::function<bool()> midway) {
    if (end == End::None) return {};
    return [end, midway](testkit::RunningInstaller& child) {
        if (!testkit::WaitUntil([&] { return midway() || !child.Running(); }) || !child.Running()) return;
        if (end == End::Term)
            child.Terminate();
        else
            child.Kill();
    };
}

std::string IdOf(const std::string& mac) {
    return ItemIdentity::Text(platform::FileTree::IdentityOf(mac));
}

const std::string kListFolder = "Library/Application Support/Varno Installer";

}  // namespace

TEST(ManyItems, APatchOfThousandsOfFilesInOneFolderIsLaidWholeOrUndoneWhole) {
    constexpr int kFiles = 6000;
    const fs::path scratch = testkit::ScratchHost(), apps = Apps(), app = apps / "MyApp";
    for (int i = 0; i < kFiles; ++i) testkit::WriteHostFile(scratch / ("patch/f/" + std::to_string(i) + ".txt"), "v2");
    testkit::WriteHostFile(scratch / "patch/gone.txt*Delete*", "");
    testkit::WriteHostFile(scratch / "patch/Docs*Delete*/ignored.txt", "");
    testkit::WriteHostFile(scratch / "patch/added.txt", "added");
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1"},)"
                                 R"("text":{"targetFolder":"MyApp","patch":"1"},"payload":"patch"})");
    const fs::path stash = apps / ".MyAppPatch.install-replaced";
    struct Row {
        std::string what;
        End end;
        bool leftover;   // an earlier run's stash, which no record names, stands beside
        std::uintmax_t listBytes = 1000;   // how much of the stash's list is written when it ends
    };
    const std::vector<Row> rows = {
        {"to its end", End::None, false},
        {"ended by SIGTERM midway", End::Term, false},
        {"killed midway, then run again", End::Kill, false},
        // Several items on their way at once when the kill comes (many are laid side by side).
        {"killed with half of it laid, then run again", End::Kill, false, 400000},
        {"to its end beside an earlier run's stash", End::None, true},
        {"ended by SIGTERM midway beside an earlier run's stash", End::Term, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(apps);
        for (int i = 0; i < kFiles; ++i) testkit::WriteHostFile(app / ("f/" + std::to_string(i) + ".txt"), "v1");
        testkit::WriteHostFile(app / "gone.txt", "gone");
        testkit::WriteHostFile(app / "Docs/manual.txt", "manual");
        if (r.leftover) testkit::WriteHostFile(stash / "theirs.txt", "earlier");
        testkit::InstallerRunOptions o;
        o.script = "press InstallBtn\n";
        // Midway: a few of its items set aside, thousands to go.
        o.whileRunning = EndWhen(r.end, [&] {
            std::error_code ec;
            const auto size = fs::file_size(stash / "list", ec);
            return !ec && size > r.listBytes;
        });
        auto run = testkit::RunInstaller(b.executable, o);
        EXPECT_EQ(run.exitCode, r.end == End::Kill ? -1 : 0) << run.output << run.transcript;
        if (r.end == End::Kill) {
            testkit::InstallerRunOptions again;
            again.script = "quit 0\n";
            auto next = testkit::RunInstaller(b.executable, again);
            EXPECT_EQ(next.exitCode, 0) << next.output;
        }
        EXPECT_EQ(run.transcript.find("Patch Failed"), std::string::npos) << run.transcript;
        int v1 = 0, v2 = 0;
        for (int i = 0; i < kFiles; ++i) {
            const std::string text = testkit::ReadHostFile(app / ("f/" + std::to_string(i) + ".txt"));
            v1 += text == "v1";
            v2 += text == "v2";
        }
        if (r.end == End::None) {
            EXPECT_EQ(v2, kFiles);
            EXPECT_FALSE(fs::exists(app / "gone.txt"));
            EXPECT_FALSE(fs::exists(app / "Docs"));
            EXPECT_EQ(testkit::ReadHostFile(app / "added.txt"), "added");
        } else {
            EXPECT_EQ(v1, kFiles);
            EXPECT_EQ(testkit::ReadHostFile(app / "gone.txt"), "gone");
            EXPECT_EQ(testkit::ReadHostFile(app / "Docs/manual.txt"), "manual");
            EXPECT_FALSE(fs::exists(app / "added.txt"));
        }
        std::vector<std::string> expected = {"MyApp"};
        if (r.leftover) {
            // Kept, under a numbered name, with what it held.
            expected.push_back(".MyAppPatch.install-replaced-1");
            EXPECT_EQ(testkit::ReadHostFile(apps / ".MyAppPatch.install-replaced-1/theirs.txt"), "earlier");
        }
        EXPECT_TRUE(testkit::OtherNames(apps, expected).empty()) << ::testing::PrintToString(testkit::OtherNames(apps, expected));
        EXPECT_TRUE(testkit::OtherNames(app, {"f", "gone.txt", "Docs", "added.txt"}).empty())
            << ::testing::PrintToString(testkit::OtherNames(app, {"f", "gone.txt", "Docs", "added.txt"}));
    }
}

TEST(ManyItems, ACopyOfAFolderOfThousandsOfFilesIsMadeWholeOrUndoneWhole) {
    constexpr int kFiles = 3000;
    const fs::path scratch = testkit::ScratchHost(), apps = Apps(), home = Home();
    for (int i = 0; i < kFiles; ++i) testkit::WriteHostFile(scratch / ("payload/Templates/" + std::to_string(i) + ".txt"), std::to_string(i));
    testkit::WriteHostFile(scratch / "payload/version.txt", "new");
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1"},)"
                                 R"("text":{"targetFolder":"MyApp","postCopy":"Templates=UserAccount/Templates"},)"
                                 R"("payload":"payload"})");
    struct Row {
        std::string what;
        End end;
        bool usersFile;   // a file of the user's stands where the copy goes
    };
    const std::vector<Row> rows = {
        {"to its end", End::None, false},
        {"ended by SIGTERM midway", End::Term, false},
        {"over a file of the user's, ended by SIGTERM midway", End::Term, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(apps);
        fs::create_directories(apps);
        fs::remove_all(home / "Templates");
        if (r.usersFile) testkit::WriteHostFile(home / "Templates", "the user's own");
        const std::vector<std::string> homeBefore = testkit::Names(home.string());
        testkit::InstallerRunOptions o;
        o.script = "press InstallBtn\n";
        // Midway: the copy has begun beside its destination (or what stands there was set aside).
        o.whileRunning = EndWhen(r.end, [&] {
            for (const std::string& n : testkit::Names(home.string()))
                if (n != "Templates" && n.find("Templates") != std::string::npos) return true;
            return false;
        });
        auto run = testkit::RunInstaller(b.executable, o);
        EXPECT_EQ(run.exitCode, r.end == End::Kill ? -1 : 0) << run.output << run.transcript;
        if (r.end == End::Kill) {
            testkit::InstallerRunOptions again;
            again.script = "quit 0\n";
            auto next = testkit::RunInstaller(b.executable, again);
            EXPECT_EQ(next.exitCode, 0) << next.output;
        }
        EXPECT_EQ(run.transcript.find("Install Error"), std::string::npos) << run.transcript;
        std::vector<std::string> homeAfter = testkit::Names(home.string());
        // The list of pending installations may have been made on the way.
        homeAfter.erase(std::remove(homeAfter.begin(), homeAfter.end(), "Library"), homeAfter.end());
        std::vector<std::string> expectedHome = homeBefore;
        expectedHome.erase(std::remove(expectedHome.begin(), expectedHome.end(), "Library"), expectedHome.end());
        if (r.end == End::None) {
            expectedHome.push_back("Templates");
            std::sort(expectedHome.begin(), expectedHome.end());
            EXPECT_EQ(testkit::Names((home / "Templates").string()).size(), static_cast<std::size_t>(kFiles));
            int same = 0;
            for (int i = 0; i < kFiles; ++i) same += testkit::ReadHostFile(home / ("Templates/" + std::to_string(i) + ".txt")) == std::to_string(i);
            EXPECT_EQ(same, kFiles);
            EXPECT_EQ(testkit::ReadHostFile(apps / "MyApp/version.txt"), "new");
        } else {
            // Nothing of the run's is left: not the installation, not the copy, not a part of it.
            EXPECT_TRUE(testkit::OtherNames(apps, {}).empty()) << ::testing::PrintToString(testkit::OtherNames(apps, {}));
            if (r.usersFile) EXPECT_EQ(testkit::ReadHostFile(home / "Templates"), "the user's own");
        }
        EXPECT_EQ(homeAfter, expectedHome);
    }
}

TEST(ManyItems, AChoiceAPatchSetupMergesIntoTheInstalledFolderSetsAsideWhatItReplaces) {
    const fs::path scratch = testkit::ScratchHost(), apps = Apps(), app = apps / "MyApp";
    testkit::WriteHostFile(scratch / "patch/f/a.txt", "v2");
    testkit::WriteHostFile(scratch / "plug/data.txt", "v3");
    testkit::WriteHostFile(scratch / "plug/Plugins/new.txt", "new");
    testkit::WriteHostFile(scratch / "slow/slow.txt", "slow");
    auto b = testkit::BuildSetup(
        R"({"name":"Setup","data":{"applicationFolder":"1"},)"
        R"("text":{"targetFolder":"MyApp","patch":"1","choices":"Plug,plug.zip,MyApp","options":"Slow,slow.zip,MyApp,tip"},)"
        R"("payload":"patch","resources":[{"name":"plug.zip","folder":"plug"},{"name":"slow.zip","folder":"slow"}]})");
    // The option's expansion says when it has begun and takes a while: the choice is in by then.
    const fs::path standins = scratch / "standins", begun = scratch / "option-begun";
    fs::create_directories(standins);
    for (auto& e : fs::directory_iterator(fs::path(testkit::BuildDir()) / "standins"))
        if (e.path().filename() != "ditto") fs::create_symlink(e.path(), standins / e.path().filename());
    testkit::WriteHostFile(standins / "ditto", "#!/bin/sh\ncase \"$2\" in *slow.zip) touch '" + begun.string() +
                                  "'; sleep 2;; esac\nexec '" +
                                  (fs::path(testkit::BuildDir()) / "standins/ditto").string() + "' \"$@\"\n");
    fs::permissions(standins / "ditto", fs::perms(0755));
    for (End end : {End::None, End::Term}) {
        SCOPED_TRACE(end == End::None ? "to its end" : "ended by SIGTERM after the choice");
        fs::remove_all(apps);
        fs::remove(begun);
        testkit::WriteHostFile(app / "f/a.txt", "v1");
        testkit::WriteHostFile(app / "data.txt", "v1");
        testkit::WriteHostFile(app / "Plugins/old.txt", "old");
        testkit::InstallerRunOptions o;
        o.script = "press InstallBtn\nselect ChoiceRadio 0; press ContinueBtn\ntick OptionCheckBox 0; press ContinueBtn\n";
        o.env["VARNO_STANDIN_DIR"] = standins.string();
        o.whileRunning = EndWhen(end, [&] { return fs::exists(begun); });
        auto run = testkit::RunInstaller(b.executable, o);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        EXPECT_EQ(run.transcript.find("Failed"), std::string::npos) << run.transcript;
        EXPECT_EQ(testkit::ReadHostFile(app / "Plugins/old.txt"), "old");
        if (end == End::None) {
            EXPECT_EQ(testkit::ReadHostFile(app / "f/a.txt"), "v2");
            EXPECT_EQ(testkit::ReadHostFile(app / "data.txt"), "v3");
            EXPECT_EQ(testkit::ReadHostFile(app / "Plugins/new.txt"), "new");
            EXPECT_EQ(testkit::ReadHostFile(app / "slow.txt"), "slow");
        } else {
            EXPECT_EQ(testkit::ReadHostFile(app / "f/a.txt"), "v1");
            EXPECT_EQ(testkit::ReadHostFile(app / "data.txt"), "v1");
            EXPECT_FALSE(fs::exists(app / "Plugins/new.txt"));
            EXPECT_FALSE(fs::exists(app / "slow.txt"));
        }
        EXPECT_TRUE(testkit::OtherNames(apps, {"MyApp"}).empty()) << ::testing::PrintToString(testkit::OtherNames(apps, {"MyApp"}));
    }
}

TEST(ManyItems, APendingListTooLargeToBeOursIsSetAsideAndStartUpGoesOn) {
    testkit::WriteHostFile(fs::path(testkit::ScratchHost()) / "payload/readme.txt", "readme");
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1"},)"
                                 R"("text":{"targetFolder":"MyApp"},"payload":"payload"})");
    const fs::path folder = Home() / kListFolder, list = folder / "Pending Installations";
    auto lines = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "/Applications/App" + std::to_string(i) + "\n";
        return text;
    };
    struct Row {
        std::string what, text;
        bool damaged;
    };
    const std::vector<Row> rows = {
        {"a million lines", lines(1000000), true},
        {"more targets than any user leaves", lines(5000), true},
        {"as many as a list may hold", lines(4096), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(folder);
        const std::string bytes = platform::RecordFile::Framed(r.text);
        testkit::WriteHostFile(list, bytes);
        testkit::InstallerRunOptions o;
        o.script = "quit 0\n";
        auto run = testkit::RunInstaller(b.executable, o);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        if (r.damaged) {
            EXPECT_TRUE(testkit::ReadHostFile(folder / "Pending Installations.damaged-1") == bytes);
            EXPECT_NE(run.output.find("Pending Installations.damaged-1"), std::string::npos) << run.output;
        } else {
            EXPECT_FALSE(fs::exists(folder / "Pending Installations.damaged-1"));
        }
        // None of the targets has a record: the list is left empty (or new and empty).
        EXPECT_EQ(platform::RecordFile::NewestIn(testkit::ReadHostFile(list)).value_or("x"), "");
    }
}

TEST(ManyItems, AnEarlierInstallationLeftToRemoveGoesInTheBackground) {
    const fs::path scratch = testkit::ScratchHost(), apps = Apps();
    testkit::WriteHostFile(scratch / "payload/version.txt", "new");
    testkit::WriteHostFile(scratch / "other/readme.txt", "other");
    auto same = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                    R"("text":{"targetFolder":"MyApp"},"payload":"payload"})");
    auto other = testkit::BuildSetup(R"({"name":"Other","data":{"applicationFolder":"1"},)"
                                     R"("text":{"targetFolder":"Other"},"payload":"other"})",
                                     "/Users/Shared/Other");
    const fs::path aside = apps / ".MyApp.previous-1", record = apps / ".MyApp.install-record";
    struct Row {
        std::string what;
        bool sameSetup;   // the setup for the same folder, Install pressed at once
        bool locked;      // the earlier installation holds a file nobody can delete
    };
    const std::vector<Row> rows = {
        {"another setup's start-up", false, false},
        {"the same setup's installation, started at once", true, false},
        {"one that cannot be removed is shown", false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(apps);
        fs::remove_all(Home() / kListFolder);
        testkit::WriteHostFile(apps / "MyApp/version.txt", "installed");
        // What a run killed while it removed its earlier installation leaves: a record in
        // state complete naming it, and the target in the list of pending installations.
        for (int i = 0; i < 2000; ++i) testkit::WriteHostFile(aside / ("d" + std::to_string(i % 20) + "/" + std::to_string(i)), "old");
        if (r.locked) {
            testkit::WriteHostFile(aside / "locked/keep.txt", "locked");
            if (std::system(("chattr +i '" + (aside / "locked/keep.txt").string() + "' 2>/dev/null").c_str()) != 0)
                GTEST_SKIP() << "no immutable attribute on this file system";
        }
        testkit::WriteHostFile(record, platform::RecordFile::Framed("varno-install-record 3\ntarget /Applications/MyApp\naside .MyApp.previous-1 " +
                                                   IdOf("/Applications/.MyApp.previous-1") + "\nstate complete\nend\n"));
        testkit::WriteHostFile(Home() / kListFolder / "Pending Installations", platform::RecordFile::Framed("/Applications/MyApp\n"));
        testkit::InstallerRunOptions o;
        o.script = r.sameSetup ? "press InstallBtn\n" : "quit 0\n";
        // A removal that had not yet met what it cannot remove when the run ended is handed to
        // a process of its own, which leaves it for the next run to show.
        const fs::path kept = apps / "MyApp (previous)";
        for (int attempt = 0; attempt < (r.locked ? 3 : 1) && !fs::exists(kept); ++attempt) {
            auto run = testkit::RunInstaller((r.sameSetup ? same : other).executable, o);
            EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
            EXPECT_EQ(run.transcript.find("Another installation"), std::string::npos) << run.transcript;
        }
        EXPECT_FALSE(fs::exists(aside));
        EXPECT_FALSE(fs::exists(record));
        EXPECT_EQ(testkit::ReadHostFile(apps / "MyApp/version.txt"), r.sameSetup ? "new" : "installed");
        std::vector<std::string> expected = {"MyApp"};
        if (r.locked) {
            std::system(("chattr -i '" + (kept / "locked/keep.txt").string() + "' 2>/dev/null").c_str());
            EXPECT_EQ(testkit::ReadHostFile(kept / "locked/keep.txt"), "locked");
            expected.push_back("MyApp (previous)");
        }
        EXPECT_TRUE(testkit::OtherNames(apps, expected).empty()) << ::testing::PrintToString(testkit::OtherNames(apps, expected));
    }
}
