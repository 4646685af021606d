// The real installer under real conditions: a large payload with the window's event gaps
// measured, a quit (SIGTERM) at several moments, a kill (SIGKILL) and a second run that finds and
// settles what the first left, and a failing expansion beside another program's new folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "tests/common/InstallerRun.h"
#include "tests/common/LocalHttpServer.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;

namespace {

// A payload of about `mib` MiB: incompressible files, so that copying and expanding take a while,
// and a few small ones.
fs::path MakePayload(const std::string& name, int mib, const std::string& flavour) {
    // The seed is derived from the arguments, so the same call always gives the same bytes:
    // ("new", 64) seeds 3*7919+64 = 23821. mib/4 files of 4 MiB are written, rounding down, so 64
    // gives 16 parts and 4 gives one. Fifty notes and version.txt, which holds the flavour,
    // follow.
    const fs::path root = fs::path(testkit::ScratchHost()) / name;
    fs::remove_all(root);
    std::mt19937_64 rng(flavour.size() * 7919 + static_cast<unsigned>(mib));
    for (int i = 0; i < mib / 4; ++i) {
        // 4 << 20 bytes is 4 MiB, a multiple of 8, so the 8-byte copies below fill the whole
        // buffer with generator output.
        std::string bytes(4 << 20, '\0');
        for (std::size_t j = 0; j + 8 <= bytes.size(); j += 8) {
            const std::uint64_t v = rng();
            std::memcpy(&bytes[j], &v, 8);
        }
        testkit::WriteHostFile(root / ("data/part" + std::to_string(i) + ".bin"), bytes);
    }
    for (int i = 0; i < 50; ++i) testkit::WriteHostFile(root / ("docs/note" + std::to_string(i) + ".txt"), flavour + " note\n");
    testkit::WriteHostFile(root / "version.txt", flavour);
    return root;
}

// An earlier installation with many small files, so that deleting it takes a while too.
void PlaceEarlier(const fs::path& target, int files) {
    // Files are spread over 40 folders by i % 40; 6000 files put 150 in each of old0 to old39.
    // version.txt holds "old", which EarlierIntact looks for.
    fs::remove_all(target);
    for (int i = 0; i < files; ++i)
        testkit::WriteHostFile(target / ("old" + std::to_string(i % 40)) / ("f" + std::to_string(i) + ".txt"), "old " + std::to_string(i));
    testkit::WriteHostFile(target / "version.txt", "old");
}

// The earlier installation counts as intact when version.txt still reads "old" and the regular
// files number exactly files + 1, version.txt being the extra one. For 300, that is 301. A lost or
// added file fails the check.
bool EarlierIntact(const fs::path& target, int files) {
    if (testkit::ReadHostFile(target / "version.txt") != "old") return false;
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) ++count;
    return count == static_cast<std::size_t>(files) + 1;
}

std::string Apps() { return testkit::Host("/Applications"); }

// The payload key names "payload", the folder that MakePayload writes in each test of this file.
const char* kSetup = R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                     R"("text":{"targetFolder":"MyApp"},"payload":"payload"})";

}  // namespace

TEST(InstallUnderStress, TheWindowKeepsRunningEventsThroughALargeInstall) {
    MakePayload("payload", 64, "new");
    const fs::path target = fs::path(Apps()) / "MyApp";
    auto b = testkit::BuildSetup(kSetup);
    const fs::path gapFile = fs::path(testkit::ScratchHost()) / "gap.txt";
    // The machine is shared: another process may hold the processor for a moment. A window that
    // the installation itself freezes does so on every run; so up to three runs, one must pass.
    std::vector<double> gaps;
    // At most three attempts, and the loop stops at the first gap under 300 ms. Only the smallest
    // gap has to pass: gaps of {420, 180} end after the second attempt, and 180 passes.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt replaces the earlier installation with the new one, so it is placed again
        // before every run.
        PlaceEarlier(target, 6000);
        // Removed so that a value left by an earlier attempt cannot be read as this run's.
        fs::remove(gapFile);
        testkit::InstallerRunOptions o;
        o.script = "press InstallBtn\n";
        o.env["VARNO_EVENT_GAP_FILE"] = gapFile.string();
        auto run = testkit::RunInstaller(b.executable, o);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        EXPECT_EQ(testkit::ReadHostFile(target / "version.txt"), "new");
        EXPECT_TRUE(testkit::OtherNames(Apps(), {"MyApp"}).empty());
        // atof gives 0 for text it cannot parse, and the EXPECT_GT below then fails.
        gaps.push_back(std::atof(testkit::ReadHostFile(gapFile).c_str()));
        std::cout << "longest event gap: " << gaps.back() << " ms\n";
        EXPECT_GT(gaps.back(), 0.0);
        // The design target is 100 ms; the bound leaves room for a busy machine.
        if (gaps.back() < 300.0) break;
    }
    // gaps holds at least one value, because the loop always runs once, so min_element never
    // dereferences an empty range.
    EXPECT_LT(*std::min_element(gaps.begin(), gaps.end()), 300.0)
        << "the main thread went without running events for " << ::testing::PrintToString(gaps) << " ms";
}

TEST(InstallUnderStress, SigtermAtSeveralMomentsPutsTheEarlierInstallationBack) {
    MakePayload("payload", 48, "new");
    const fs::path target = fs::path(Apps()) / "MyApp";
    const fs::path work = fs::path(Apps()) / ".MyApp.install-work";
    const fs::path marker = fs::path(testkit::ScratchHost()) / "handler-started";
    // `moment` is polled until it holds. An empty `handler` keeps the build's own zip handler.
    struct Row {
        std::string what;
        std::string handler;           // "" = the build's own
        std::function<bool()> moment;  // when the signal goes
    };
    // Each handler writes its PID to a side file and then renames it to the marker, so the marker
    // never appears half written. `exec` makes the real handler keep the PID that $$ recorded.
    const std::vector<Row> rows = {
        {"while the payload is copied", "",
         [&] { return fs::exists(work / "MyApp.zip") && fs::file_size(work / "MyApp.zip") > 0; }},
        {"while the zip handler expands", "echo $$ > '" + marker.string() + ".w' && mv '" + marker.string() + ".w' '" + marker.string() + "'; exec \"$REAL\" \"$@\"",
         [&] { return fs::exists(marker); }},
        {"while a zip handler that never ends runs", "echo $$ > '" + marker.string() + ".w' && mv '" + marker.string() + ".w' '" + marker.string() + "'; while :; do sleep 1; done",
         [&] { return fs::exists(marker) && fs::file_size(marker) > 0; }},
    };
    auto b = testkit::BuildSetup(kSetup);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        PlaceEarlier(target, 300);
        fs::remove(marker);
        testkit::InstallerRunOptions o;
        o.script = "press InstallBtn\n";
        // Only rows with their own handler script set VARNO_STANDIN_DIR.
        if (!r.handler.empty()) o.env["VARNO_STANDIN_DIR"] = testkit::StandInsWith(r.handler);
        bool signalled = false;
        // Runs beside the child. `signalled` is true only when the moment came while the child was
        // still running; a child that ended first leaves it false.
        o.whileRunning = [&](testkit::RunningInstaller& child) {
            if (testkit::WaitUntil([&] { return r.moment() || !child.Running(); })) {
                signalled = child.Running();
                child.Terminate();
            }
        };
        // Timed around the whole run, which must end within 30 seconds even with a handler that
        // never ends.
        const auto start = std::chrono::steady_clock::now();
        auto run = testkit::RunInstaller(b.executable, o);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(signalled) << "the moment never came";
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        EXPECT_LT(took, 30.0);
        EXPECT_TRUE(EarlierIntact(target, 300));
        EXPECT_TRUE(testkit::OtherNames(Apps(), {"MyApp"}).empty()) << ::testing::PrintToString(testkit::OtherNames(Apps(), {"MyApp"}));
        // The zip handler ended with the installer.
        if (fs::exists(marker)) {
            const int pid = std::atoi(testkit::ReadHostFile(marker).c_str());
            EXPECT_TRUE(testkit::WaitUntil([&] { return pid > 0 && ::kill(pid, 0) != 0; }, 5)) << "handler " << pid << " still runs";
        }
    }
}

TEST(InstallUnderStress, AKilledInstallerIsSettledByTheNextRun) {
    MakePayload("payload", 48, "new");
    const fs::path target = fs::path(Apps()) / "MyApp";
    const fs::path work = fs::path(Apps()) / ".MyApp.install-work";
    const fs::path marker = fs::path(testkit::ScratchHost()) / "handler-started";
    testkit::LocalHttpServer server;
    // The "Slow" option's URL points at this path on the local server.
    server.ServeSilence("/dl/slow.zip");
    // The options text is "Slow,<url>,Docs". The run scripts tick checkbox 0 of the options before
    // continuing.
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                 R"("text":{"targetFolder":"MyApp","options":"Slow,)" + server.Url("/dl/slow.zip") +
                                 R"(,Docs"},"payload":"payload"})");
    struct Row {
        std::string what;
        std::string handler;
        std::function<bool()> moment;
        // false makes the second run only start and quit, so settling the first run's leftovers
        // must happen on start-up.
        bool rerunInstalls;   // the second run installs (else it is quit at its main window)
    };
    // The third row waits until the new version.txt and the .MyApp.previous-1 folder exist at the
    // same time, with the download still pending.
    const std::vector<Row> rows = {
        {"during the copy", "", [&] { return fs::exists(work / "MyApp.zip"); }, false},
        {"during the expansion", "echo $$ > '" + marker.string() + ".w' && mv '" + marker.string() + ".w' '" + marker.string() + "'; exec \"$REAL\" \"$@\"",
         [&] { return fs::exists(marker); }, false},
        {"with the new folder placed and the earlier one set aside (an option downloading)", "",
         [&] { return fs::exists(target / "version.txt") && fs::exists(fs::path(Apps()) / ".MyApp.previous-1"); },
         false},
        {"during the copy, then a whole installation", "", [&] { return fs::exists(work / "MyApp.zip"); }, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        PlaceEarlier(target, 300);
        fs::remove(marker);
        testkit::InstallerRunOptions o;
        o.script = "press InstallBtn\ntick OptionCheckBox 0; press ContinueBtn\n";
        if (!r.handler.empty()) o.env["VARNO_STANDIN_DIR"] = testkit::StandInsWith(r.handler);
        bool killed = false;
        o.whileRunning = [&](testkit::RunningInstaller& child) {
            if (testkit::WaitUntil([&] { return r.moment() || !child.Running(); })) {
                // As with `signalled` in the SIGTERM test, true only if the child was alive when
                // it was killed.
                killed = child.Running();
                child.Kill();
            }
        };
        auto first = testkit::RunInstaller(b.executable, o);
        EXPECT_TRUE(killed) << "the moment never came" << first.transcript;
        // A SIGKILLed installer must show up as crashed, not as an exit code.
        EXPECT_TRUE(first.crashed);
        // The handler died with the installer.
        if (fs::exists(marker)) {
            const int pid = std::atoi(testkit::ReadHostFile(marker).c_str());
            EXPECT_TRUE(testkit::WaitUntil([&] { return pid > 0 && ::kill(pid, 0) != 0; }, 5)) << "handler " << pid << " still runs";
        }

        testkit::InstallerRunOptions again;
        // Either a full installation or "quit 0" at the main window. In both cases the folder must
        // end with only MyApp.
        again.script = r.rerunInstalls ? "press InstallBtn\npress ContinueBtn\n" : "quit 0\n";
        auto second = testkit::RunInstaller(b.executable, again);
        EXPECT_EQ(second.exitCode, 0) << second.output << second.transcript;
        if (r.rerunInstalls)
            EXPECT_EQ(testkit::ReadHostFile(target / "version.txt"), "new");
        else
            EXPECT_TRUE(EarlierIntact(target, 300));
        EXPECT_TRUE(testkit::OtherNames(Apps(), {"MyApp"}).empty()) << ::testing::PrintToString(testkit::OtherNames(Apps(), {"MyApp"}));
    }
}

TEST(InstallUnderStress, AFailingExpansionLeavesAnotherProgramsNewFolderAlone) {
    MakePayload("payload", 4, "new");
    const fs::path target = fs::path(Apps()) / "MyApp";
    PlaceEarlier(target, 20);
    // While the handler works, another program makes a folder of its own beside the target; then
    // the expansion fails.
    const std::string handler =
        "apps=$(dirname \"$(dirname \"$1\")\")\n"
        "mkdir -p \"$apps/OtherApp\" && echo mine > \"$apps/OtherApp/file.txt\"\n"
        "\"$REAL\" \"$@\" && mkdir \"$(dirname \"$1\")/Stray\"\n"
        "exit 1";
    auto b = testkit::BuildSetup(kSetup);
    testkit::InstallerRunOptions o;
    // The script waits for the failure alert and accepts it, so the run still exits 0.
    o.script = "press InstallBtn\nexpect Installation Failed; accept\n";
    // $1 is the payload zip, so two dirnames reach the applications folder, where OtherApp is
    // made. After a successful expansion, Stray is made beside the zip, and the script exits 1 in
    // every case. The test expects OtherApp untouched, while only MyApp and OtherApp may remain.
    o.env["VARNO_STANDIN_DIR"] = testkit::StandInsWith(handler);
    auto run = testkit::RunInstaller(b.executable, o);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    EXPECT_NE(run.transcript.find("Installation Failed"), std::string::npos) << run.transcript;
    EXPECT_EQ(testkit::ReadHostFile(fs::path(Apps()) / "OtherApp/file.txt"), "mine\n");
    EXPECT_TRUE(EarlierIntact(target, 20));
    EXPECT_TRUE(testkit::OtherNames(Apps(), {"MyApp", "OtherApp"}).empty()) << ::testing::PrintToString(testkit::OtherNames(Apps(), {"MyApp", "OtherApp"}));
}

TEST(InstallUnderStress, ASetAsideCopyThatCannotBeDeletedIsShownNotHidden) {
    MakePayload("payload", 4, "new");
    const fs::path target = fs::path(Apps()) / "MyApp";
    PlaceEarlier(target, 20);
    testkit::WriteHostFile(target / "locked/keep.txt", "locked");
    // An immutable file can be deleted by nobody, root included.
    const std::string locked = (target / "locked/keep.txt").string();
    // chattr +i can fail where the file system has no such attribute, and the test is then skipped
    // rather than failed.
    if (std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no immutable attribute on this file system";
    auto b = testkit::BuildSetup(kSetup);
    testkit::InstallerRunOptions o;
    // The alert must name both the failure and the path of the kept copy.
    o.script = "press InstallBtn\nexpect The earlier installation could not be deleted.; expect /Applications/MyApp (previous); accept\n";
    auto run = testkit::RunInstaller(b.executable, o);
    const fs::path kept = fs::path(Apps()) / "MyApp (previous)";
    // Clears the attribute at both the moved path and the original path, whichever holds the file
    // now, before any check, so the scratch tree can be removed afterwards.
    std::system(("chattr -i '" + (kept / "locked/keep.txt").string() + "' '" + locked + "' 2>/dev/null").c_str());
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    EXPECT_EQ(run.transcript.find("script error"), std::string::npos) << run.transcript;
    EXPECT_EQ(testkit::ReadHostFile(target / "version.txt"), "new");
    // The locked file moved with the earlier installation into "MyApp (previous)".
    EXPECT_EQ(testkit::ReadHostFile(kept / "locked/keep.txt"), "locked");
    EXPECT_TRUE(testkit::OtherNames(Apps(), {"MyApp", "MyApp (previous)"}).empty())
        << ::testing::PrintToString(testkit::OtherNames(Apps(), {"MyApp", "MyApp (previous)"}));
}

TEST(InstallUnderStress, SigtermWhileAnOptionDownloadsEndsTheDownloadAndPutsTheEarlierInstallationBack) {
    MakePayload("payload", 4, "new");
    const fs::path target = fs::path(Apps()) / "MyApp";
    PlaceEarlier(target, 50);
    testkit::LocalHttpServer server;
    server.ServeSilence("/dl/slow.zip");
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                 R"("text":{"targetFolder":"MyApp","options":"Slow,)" + server.Url("/dl/slow.zip") +
                                 R"(,Docs"},"payload":"payload"})");
    testkit::InstallerRunOptions o;
    o.script = "press InstallBtn\ntick OptionCheckBox 0; press ContinueBtn\n";
    bool signalled = false;
    o.whileRunning = [&](testkit::RunningInstaller& child) {
        // The signal is sent as soon as the server has seen one request for the option's URL.
        if (testkit::WaitUntil([&] { return server.Hits("/dl/slow.zip") > 0 || !child.Running(); })) {
            signalled = child.Running();
            child.Terminate();
        }
    };
    const auto start = std::chrono::steady_clock::now();
    auto run = testkit::RunInstaller(b.executable, o);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(signalled);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    // Well before the download's own time-out of 20 seconds.
    EXPECT_LT(took, 15.0);
    EXPECT_TRUE(EarlierIntact(target, 50));
    EXPECT_TRUE(testkit::OtherNames(Apps(), {"MyApp"}).empty()) << ::testing::PrintToString(testkit::OtherNames(Apps(), {"MyApp"}));
}
