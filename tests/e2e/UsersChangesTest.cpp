// After a kill, what the user changed among the items the run made stays, whatever times their
// tools put back; and nothing the run did itself counts as the user's change. Each case kills the
// real installer just before it writes its completion (every item placed, every copy made), then
// runs another setup, which settles what was left, and looks at the whole emulated Mac.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/mac/MacPaths.h"
#include "tests/common/CrashSweep.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;

namespace {

fs::path Home() { return testkit::Host(platform::MacPaths::HomeFolder()); }
fs::path Apps() { return testkit::Host("/Applications"); }
std::string PendingListRel() {
    return fs::path(testkit::Host(platform::MacPaths::HomeFolder() +
                                  "/Library/Application Support/Varno Installer/Pending Installations"))
        .lexically_relative(testkit::RootHost())
        .string();
}

void Write(const fs::path& p, const std::string& bytes) { testkit::WriteHostFile(p.string(), bytes); }
std::string Read(const fs::path& p) { return testkit::ReadHostFile(p.string()); }

// An earlier installation, and the user's own file that the copy will replace.
void PrepareMac() {
    fs::create_directories(Home() / "Documents");
    fs::create_directories(Home() / "Library/Application Support/Varno Installer");
    Write(Apps() / "MyApp/version.txt", "old");
    Write(Apps() / "MyApp/old/f.txt", "old f");
    Write(Home() / "Documents/copied.txt", "the user's own copy\n");
}

std::string OtherSetup() {
    Write(fs::path(testkit::ScratchHost()) / "other/readme.txt", "another product");
    return testkit::BuildSetup(R"({"name":"Other","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                               R"("text":{"targetFolder":"OtherApp"},"payload":"other"})",
                               "/Users/Shared/Other")
        .executable;
}

// The step at which a run of `executable` writes its completion into its record, read off the
// step log of a run in a copy of the test's root (the same steps in the same order).
long CompletionStep(const std::string& executable, const std::string& script) {
    const fs::path area = fs::path(testkit::ScratchHost()) / "find-step";
    fs::remove_all(area);
    fs::create_directories(area);
    const std::string copy = (area / "root").string();
    testkit::CopyRootTree(testkit::RootHost(), copy, {"Users/Shared"});
    const std::string log = (area / "steps.log").string();
    auto r = testkit::RunInRoot(copy, executable, script, {{"VARNO_CRASH_LOG", log}}, (area / "run").string());
    EXPECT_EQ(r.exitCode, 0) << r.output << r.transcript;
    // The completion takes the placed folder's token right after writing the record.
    const auto steps = testkit::ReadStepLog(log);
    long lastWrite = 0;
    for (const auto& s : steps) {
        if (s.kind == "write" && s.path == "/Applications/.MyApp.install-record") lastWrite = s.n;
        if (s.kind == "unlink" && s.path.rfind("/Applications/MyApp/.varno-install-", 0) == 0) return lastWrite;
    }
    ADD_FAILURE() << "no completion in the step log";
    return 0;
}

// Kills a run of `executable` at its completion in the test's root; true when it died there.
bool KillAtCompletion(const std::string& executable, const std::string& script, long step, const std::string& runs) {
    // Counted as CompletionStep counted it: with a log, the helpers' steps (the zip handler's)
    // share the count.
    auto r = testkit::RunInRoot(testkit::RootHost(), executable, script,
                                {{"VARNO_CRASH_AT", std::to_string(step)}, {"VARNO_CRASH_LOG", runs + "/steps.log"}}, runs);
    return r.signalled;
}

// The run's own last steps come just after a write of its record: the user's changes, made by
// hand, come later than that.
void LikeAUserLater() { std::this_thread::sleep_for(std::chrono::milliseconds(2300)); }

}  // namespace

// The user's changes after a kill, each with the modification time put back the way their tools
// do (touch -r, cp -p): each stays, and what it replaced comes back beside it under a visible
// name; with nothing changed, the next run leaves the Mac exactly as before.
TEST(UsersChanges, WhatTheUserChangedAfterAKillStaysWhateverTimesWerePutBack) {
    const fs::path scratch = testkit::ScratchHost();
    Write(scratch / "payload/version.txt", "new");
    Write(scratch / "payload/Docs/Guide.txt", "the new guide\n");
    Write(scratch / "payload/Templates/a.txt", "template a");
    const std::string executable =
        testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                            R"("text":{"targetFolder":"MyApp","postCopy":)"
                            R"("Docs/Guide.txt=UserAccount/Documents/copied.txt|Templates=UserAccount/Documents/Templates"},)"
                            R"("payload":"payload"})")
            .executable;
    const std::string other = OtherSetup();
    const std::string script = "press InstallBtn\n";
    struct Row {
        std::string what;
        std::function<void()> change;
        std::function<void()> expect;
    };
    const fs::path docs = Home() / "Documents";
    const std::vector<Row> rows = {
        {"a line appended to the copied file, its time put back (touch -r)",
         [&] {
             const auto was = fs::last_write_time(docs / "copied.txt");
             Write(docs / "copied.txt", "the new guide\na line of the user's\n");
             fs::last_write_time(docs / "copied.txt", was);
         },
         [&] {
             EXPECT_EQ(Read(docs / "copied.txt"), "the new guide\na line of the user's\n");
             EXPECT_EQ(Read(docs / "copied (previous).txt"), "the user's own copy\n");
             EXPECT_FALSE(fs::exists(docs / "Templates"));
             EXPECT_EQ(Read(Apps() / "MyApp/version.txt"), "old");
             EXPECT_TRUE(testkit::OtherNames(Apps().string(), {"MyApp"}).empty());
         }},
        {"a new file saved into the copied folder, the folder's time put back",
         [&] {
             const auto was = fs::last_write_time(docs / "Templates");
             Write(docs / "Templates/mine.txt", "the user's template");
             fs::last_write_time(docs / "Templates/mine.txt", was);
             fs::last_write_time(docs / "Templates", was);
         },
         [&] {
             EXPECT_EQ(Read(docs / "Templates/mine.txt"), "the user's template");
             EXPECT_EQ(Read(docs / "Templates/a.txt"), "template a");
             EXPECT_EQ(Read(docs / "copied.txt"), "the user's own copy\n");
             EXPECT_FALSE(fs::exists(docs / "copied (previous).txt"));
             EXPECT_EQ(Read(Apps() / "MyApp/version.txt"), "old");
         }},
        {"a file copied into the installed folder with its times kept (cp -p)",
         [&] {
             Write(scratch / "restored.txt", "restored by the user");
             fs::last_write_time(scratch / "restored.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
             fs::copy_file(scratch / "restored.txt", Apps() / "MyApp/restored.txt");
             fs::last_write_time(Apps() / "MyApp/restored.txt", fs::last_write_time(scratch / "restored.txt"));
         },
         [&] {
             // The new installation is the user's now, whole: its copies stay with it.
             EXPECT_EQ(Read(Apps() / "MyApp/restored.txt"), "restored by the user");
             EXPECT_EQ(Read(Apps() / "MyApp/version.txt"), "new");
             EXPECT_EQ(Read(Apps() / "MyApp (previous)/version.txt"), "old");
             EXPECT_EQ(Read(docs / "copied.txt"), "the new guide\n");
             EXPECT_EQ(Read(docs / "copied (previous).txt"), "the user's own copy\n");
             EXPECT_EQ(Read(docs / "Templates/a.txt"), "template a");
             EXPECT_TRUE(testkit::OtherNames(Apps().string(), {"MyApp", "MyApp (previous)"}).empty())
                 << ::testing::PrintToString(testkit::OtherNames(Apps().string(), {"MyApp", "MyApp (previous)"}));
         }},
        {"nothing changed", [] {}, [] {}},
    };
    const std::set<std::string> skip = {PendingListRel(), "Users/Shared"};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(Apps());
        fs::remove_all(Home() / "Documents");
        PrepareMac();
        const auto before = testkit::SnapshotTree(testkit::RootHost(), skip);
        const long step = CompletionStep(executable, script);
        ASSERT_GT(step, 0);
        const std::string runs = (scratch / "runs").string();
        fs::remove_all(runs);
        ASSERT_TRUE(KillAtCompletion(executable, script, step, runs + "/killed"));
        ASSERT_EQ(Read(Apps() / "MyApp/version.txt"), "new");
        LikeAUserLater();
        r.change();
        auto next = testkit::RunInRoot(testkit::RootHost(), other, "press QuitBtn\n", {}, runs + "/next");
        EXPECT_EQ(next.exitCode, 0) << next.output;
        if (r.what == "nothing changed") {
            EXPECT_EQ(testkit::TreeDiff(before, testkit::SnapshotTree(testkit::RootHost(), skip)), "");
        } else {
            r.expect();
            // What is kept is said.
            EXPECT_NE(next.output.find("kept"), std::string::npos) << next.output;
        }
    }
}

// The run's own writes are never the user's: a copy into the installed folder (which the
// roll-back removes first), files that carry times in the future. Killed once everything is in
// place, the next run leaves the Mac exactly as before.
TEST(UsersChanges, TheRunsOwnWritesNeverCountAsTheUsers) {
    const fs::path scratch = testkit::ScratchHost();
    const std::string other = OtherSetup();
    struct Row {
        std::string what;
        std::function<std::string()> setup;   // the installer's executable
    };
    const std::vector<Row> rows = {
        {"a copy into the installed folder, into a folder made for it",
         [&] {
             fs::remove_all(scratch / "payload");
             Write(scratch / "payload/version.txt", "new");
             Write(scratch / "payload/Docs/Guide.txt", "the new guide\n");
             return testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                        R"("text":{"targetFolder":"MyApp","postCopy":)"
                                        R"("Docs/Guide.txt=/Applications/MyApp/Extra/Guide.txt|Docs/Guide.txt=UserAccount/Documents/copied.txt"},)"
                                        R"("payload":"payload"})")
                 .executable;
         }},
        {"a payload whose files carry times in the future",
         [&] {
             fs::remove_all(scratch / "payload");
             Write(scratch / "payload/version.txt", "new");
             Write(scratch / "payload/Docs/Guide.txt", "the new guide\n");
             const auto future = fs::file_time_type::clock::now() + std::chrono::hours(24 * 365 * 20);
             for (auto& e : fs::recursive_directory_iterator(scratch / "payload")) fs::last_write_time(e.path(), future);
             fs::last_write_time(scratch / "payload", future);
             return testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                        R"("text":{"targetFolder":"MyApp","postCopy":"Docs/Guide.txt=UserAccount/Documents/copied.txt"},)"
                                        R"("payload":"payload"})")
                 .executable;
         }},
    };
    const std::set<std::string> skip = {PendingListRel(), "Users/Shared"};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(Apps());
        fs::remove_all(Home() / "Documents");
        const std::string executable = r.setup();
        PrepareMac();
        const std::string script = "press InstallBtn\n";
        const auto before = testkit::SnapshotTree(testkit::RootHost(), skip);
        const long step = CompletionStep(executable, script);
        ASSERT_GT(step, 0);
        const std::string runs = (scratch / "runs").string();
        fs::remove_all(runs);
        ASSERT_TRUE(KillAtCompletion(executable, script, step, runs + "/killed"));
        ASSERT_EQ(Read(Apps() / "MyApp/version.txt"), "new");
        // Later than the run's last steps, as a user would come back.
        LikeAUserLater();
        auto next = testkit::RunInRoot(testkit::RootHost(), other, "press QuitBtn\n", {}, runs + "/next");
        EXPECT_EQ(next.exitCode, 0) << next.output;
        EXPECT_EQ(testkit::TreeDiff(before, testkit::SnapshotTree(testkit::RootHost(), skip)), "") << next.output;
    }
}

// A completion written into the system's cache, then the power lost before the removal that
// follows it had synced the disks and marked the record: after the restart the record says
// "complete" while the new installation's files may have lost their data. The next run, in
// another boot, undoes it, and the earlier installation and the user's file come back; in the
// same boot (a kill: the cache is still there) the completion stands.
TEST(UsersChanges, ACompletionNeverMarkedSyncedIsUndoneAfterARestart) {
    const fs::path scratch = testkit::ScratchHost();
    Write(scratch / "payload/version.txt", "new");
    Write(scratch / "payload/Docs/Guide.txt", "the new guide\n");
    const std::string executable =
        testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                            R"("text":{"targetFolder":"MyApp","postCopy":"Docs/Guide.txt=UserAccount/Documents/copied.txt"},)"
                            R"("payload":"payload"})")
            .executable;
    const std::string other = OtherSetup();
    const std::string script = "press InstallBtn\n";
    const std::set<std::string> skip = {PendingListRel(), "Users/Shared"};
    for (const bool restarted : {true, false}) {
        SCOPED_TRACE(restarted ? "after a restart" : "in the same boot");
        fs::remove_all(Apps());
        fs::remove_all(Home() / "Documents");
        PrepareMac();
        const auto before = testkit::SnapshotTree(testkit::RootHost(), skip);
        // Killed right after the completion's write, before anything of the removal.
        const long step = CompletionStep(executable, script) + 2;
        ASSERT_GT(step, 2);
        const std::string runs = (scratch / "runs").string();
        fs::remove_all(runs);
        auto killed = testkit::RunInRoot(testkit::RootHost(), executable, script,
                                         {{"VARNO_CRASH_AT", std::to_string(step)},
                                          {"VARNO_CRASH_LOG", runs + "/killed/steps.log"},
                                          {"VARNO_BOOT_ID", "boot-before"}},
                                         runs + "/killed");
        ASSERT_TRUE(killed.signalled);
        ASSERT_TRUE(fs::exists(Apps() / ".MyApp.install-record"));
        if (restarted) {
            // What the disk kept: the new files' names without their data, all of it older than
            // the record (the record's change time moved past them, as its write reached the disk
            // after theirs).
            for (auto& e : fs::recursive_directory_iterator(Apps() / "MyApp"))
                if (e.is_regular_file()) fs::resize_file(e.path(), 0);
            fs::permissions(Apps() / ".MyApp.install-record", fs::perms::owner_read | fs::perms::owner_write);
        }
        auto next = testkit::RunInRoot(testkit::RootHost(), other, "press QuitBtn\n",
                                       {{"VARNO_BOOT_ID", restarted ? "boot-after" : "boot-before"}}, runs + "/next");
        EXPECT_EQ(next.exitCode, 0) << next.output;
        if (restarted) {
            EXPECT_EQ(testkit::TreeDiff(before, testkit::SnapshotTree(testkit::RootHost(), skip)), "") << next.output;
            EXPECT_NE(next.output.find("earlier boot"), std::string::npos) << next.output;
        } else {
            EXPECT_EQ(Read(Apps() / "MyApp/version.txt"), "new");
            EXPECT_EQ(Read(Home() / "Documents/copied.txt"), "the new guide\n");
            EXPECT_TRUE(testkit::OtherNames(Apps().string(), {"MyApp"}).empty())
                << ::testing::PrintToString(testkit::OtherNames(Apps().string(), {"MyApp"}));
        }
    }
}

// With ~/Documents on a file system of its own, the user's file a copy replaced goes only after
// both file systems were synced: the one with the new installation and the one with the new copy
// and the file to be deleted; each once.
TEST(UsersChanges, EveryDiskThatHoldsANewItemOrADeletedOneIsSyncedBeforeTheDeletion) {
    PrepareMac();
    const fs::path docs = Home() / "Documents";
    fs::remove_all(docs);
    fs::create_directories(docs);
    if (::mount("tmpfs", docs.c_str(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "a file system of its own cannot be mounted here: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{docs};
    Write(docs / "copied.txt", "the user's own copy\n");
    const fs::path scratch = testkit::ScratchHost();
    Write(scratch / "payload/version.txt", "new");
    Write(scratch / "payload/Docs/Guide.txt", "the new guide\n");
    const std::string executable =
        testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                            R"("text":{"targetFolder":"MyApp","postCopy":"Docs/Guide.txt=UserAccount/Documents/copied.txt"},)"
                            R"("payload":"payload"})")
            .executable;
    const std::string log = (scratch / "steps.log").string();
    auto r = testkit::RunInRoot(testkit::RootHost(), executable, "press InstallBtn\n", {{"VARNO_CRASH_LOG", log}},
                                (scratch / "run").string());
    ASSERT_EQ(r.exitCode, 0) << r.output << r.transcript;
    ASSERT_EQ(Read(docs / "copied.txt"), "the new guide\n");
    std::string documents = platform::MacPaths::HomeFolder();
    if (!documents.empty() && documents.back() == '/') documents.pop_back();
    documents += "/Documents";
    // The syncs before the first deletion of an item of the user's (the replaced file, the earlier
    // installation), by the file system each was made on. An item is deleted under the private
    // name it is taken to from its set-aside name.
    const std::vector<std::string> usersItems = {documents + "/.copied.txt.install-replaced-1", "/Applications/.MyApp.previous-1"};
    std::vector<std::string> taken;
    int applications = 0, home = 0;
    bool deleted = false;
    for (const auto& s : testkit::ReadStepLog(log)) {
        if (s.n == 0 && s.kind == "syncfs") {
            if (s.path.rfind(documents, 0) == 0) ++home;
            else if (s.path.rfind("/Applications", 0) == 0) ++applications;
        }
        if (s.kind == "rename" && std::find(usersItems.begin(), usersItems.end(), s.path) != usersItems.end())
            taken.push_back(s.to);
        for (const std::string& t : taken)
            if (s.n != 0 && (s.kind == "unlink" || s.kind == "rmdir") && (s.path == t || s.path.rfind(t + "/", 0) == 0))
                deleted = true;
        if (deleted) break;
    }
    EXPECT_TRUE(deleted) << "nothing of the user's was deleted";
    // Each file system once in each pass of the removal (the installer's own, cut short as it ends,
    // and the one it hands over to).
    EXPECT_GE(applications, 1);
    EXPECT_EQ(home, applications);
}
