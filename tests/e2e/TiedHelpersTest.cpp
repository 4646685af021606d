// The programs the installer starts for its own work (the zip handler, ditto) end when the
// installer ends, however it ends; a choice whose destination is a new folder inside the
// installation is expanded aside and placed as one recorded step, so that a run killed during its
// expansion leaves nothing of it in the installation.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/common/InstallerRun.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;

namespace {

fs::path Apps() { return testkit::Host("/Applications"); }

// A process that has not ended (a zombie has ended: only its parent has yet to collect it).
bool Alive(int pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

int ReadPid(const fs::path& file) { return std::atoi(testkit::ReadHostFile(file).c_str()); }

// Stand-ins like the build's, where `tool` (archive-handler or ditto) writes its process number
// to `pidFile` and then, as the same process, waits a minute doing nothing.
std::string StandInsWhereWaits(const std::string& tool, const fs::path& pidFile) {
    const fs::path standins = fs::path(testkit::ScratchHost()) / ("standins-" + tool);
    fs::remove_all(standins);
    fs::create_directories(standins);
    for (auto& e : fs::directory_iterator(fs::path(testkit::BuildDir()) / "standins"))
        if (e.path().filename() != tool) fs::create_symlink(e.path(), standins / e.path().filename());
    testkit::WriteHostFile(standins / tool, "#!/bin/sh\necho $$ > '" + pidFile.string() + ".new'\nmv '" +
                                                pidFile.string() + ".new' '" + pidFile.string() + "'\nexec sleep 60\n");
    fs::permissions(standins / tool, fs::perms(0755));
    return standins.string();
}

const char* kChoiceSetup =
    R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
    R"("text":{"targetFolder":"MyApp","choices":"Extra,extra.zip,Extras/Sub"},)"
    R"("payload":"payload","resources":[{"name":"extra.zip","folder":"extra"}]})";

}  // namespace

TEST(TiedHelpers, AKilledInstallerTakesTheZipHandlerAndDittoWithIt) {
    const fs::path scratch = testkit::ScratchHost();
    testkit::WriteHostFile(scratch / "payload/version.txt", "new");
    testkit::WriteHostFile(scratch / "extra/data.txt", "extra");
    auto b = testkit::BuildSetup(kChoiceSetup);
    struct Row {
        std::string tool, script;
    };
    const Row rows[] = {
        {"archive-handler", "press InstallBtn\nselect ChoiceRadio 0; press ContinueBtn\n"},
        {"ditto", "press InstallBtn\nselect ChoiceRadio 0; press ContinueBtn\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tool);
        fs::remove_all(Apps());
        fs::create_directories(Apps());
        const fs::path pidFile = scratch / (r.tool + ".pid");
        fs::remove(pidFile);
        testkit::InstallerRunOptions o;
        o.script = r.script;
        o.env["VARNO_STANDIN_DIR"] = StandInsWhereWaits(r.tool, pidFile);
        o.expectedExitCode = -1;
        int helper = 0;
        bool ended = false;
        o.whileRunning = [&](testkit::RunningInstaller& child) {
            if (!testkit::WaitUntil([&] { return fs::exists(pidFile) || !child.Running(); })) return;
            helper = ReadPid(pidFile);
            ASSERT_TRUE(Alive(helper));
            // The installer alone, at once: no handler of its own runs, no signal reaches the helper.
            child.Kill();
            ended = testkit::WaitUntil([&] { return !Alive(helper); }, 1.0);
        };
        auto run = testkit::RunInstaller(b.executable, o);
        ASSERT_GT(helper, 0) << run.transcript << run.output;
        EXPECT_TRUE(ended) << r.tool << " (process " << helper << ") outlived the installer by more than a second";
        if (Alive(helper)) ::kill(helper, SIGKILL);
    }
    // Killed while ditto expanded the choice, the run left nothing of it in the installation: the
    // next run finds the installation as the run left it, not changed by anyone, and installs anew.
    testkit::InstallerRunOptions again;
    again.script = "press InstallBtn\nselect ChoiceRadio 0; press ContinueBtn\n";
    auto run = testkit::RunInstaller(b.executable, again);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    EXPECT_EQ(run.output.find("changed after"), std::string::npos) << run.output;
    EXPECT_EQ(testkit::ReadHostFile(Apps() / "MyApp/version.txt"), "new");
    EXPECT_EQ(testkit::ReadHostFile(Apps() / "MyApp/Extras/Sub/data.txt"), "extra");
    EXPECT_TRUE(testkit::OtherNames(Apps(), {"MyApp"}).empty())
        << ::testing::PrintToString(testkit::OtherNames(Apps(), {"MyApp"}));
    EXPECT_TRUE(testkit::OtherNames(Apps() / "MyApp", {"version.txt", "Extras"}).empty())
        << ::testing::PrintToString(testkit::OtherNames(Apps() / "MyApp", {"version.txt", "Extras"}));
}

// A choice into a folder that stands already in part ("Extras" is the payload's, "Sub" is new):
// only the new part moves in, beside what stood there.
TEST(TiedHelpers, AChoiceIntoANewFolderBesideThePayloadsOwnIsPlacedWhole) {
    const fs::path scratch = testkit::ScratchHost();
    testkit::WriteHostFile(scratch / "payload/version.txt", "new");
    testkit::WriteHostFile(scratch / "payload/Extras/own.txt", "own");
    testkit::WriteHostFile(scratch / "extra/data.txt", "extra");
    testkit::WriteHostFile(scratch / "extra/deeper/more.txt", "more");
    auto b = testkit::BuildSetup(kChoiceSetup);
    testkit::InstallerRunOptions o;
    o.script = "press InstallBtn\nselect ChoiceRadio 0; press ContinueBtn\n";
    auto run = testkit::RunInstaller(b.executable, o);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    EXPECT_EQ(run.transcript.find("Failed"), std::string::npos) << run.transcript;
    EXPECT_EQ(testkit::ReadHostFile(Apps() / "MyApp/Extras/own.txt"), "own");
    EXPECT_EQ(testkit::ReadHostFile(Apps() / "MyApp/Extras/Sub/data.txt"), "extra");
    EXPECT_EQ(testkit::ReadHostFile(Apps() / "MyApp/Extras/Sub/deeper/more.txt"), "more");
    EXPECT_TRUE(testkit::OtherNames(Apps() / "MyApp/Extras", {"own.txt", "Sub"}).empty())
        << ::testing::PrintToString(testkit::OtherNames(Apps() / "MyApp/Extras", {"own.txt", "Sub"}));
}

// A replace killed once its choice was placed in the new folder (during an option's expansion):
// the next start of the setup puts the earlier installation back, as it was; the choice placed
// by the run is not taken for a change of the user's.
TEST(TiedHelpers, AReplaceKilledAfterItsChoiceWasPlacedIsUndoneWhole) {
    const fs::path scratch = testkit::ScratchHost(), app = Apps() / "MyApp";
    testkit::WriteHostFile(scratch / "payload/version.txt", "new");
    testkit::WriteHostFile(scratch / "extra/data.txt", "extra");
    testkit::WriteHostFile(scratch / "opt/opt.txt", "option");
    auto b = testkit::BuildSetup(
        R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
        R"("text":{"targetFolder":"MyApp","choices":"Extra,extra.zip,Extras","options":"Opt,opt.zip,Optional,tip"},)"
        R"("payload":"payload","resources":[{"name":"extra.zip","folder":"extra"},{"name":"opt.zip","folder":"opt"}]})");
    testkit::WriteHostFile(app / "version.txt", "old");
    testkit::WriteHostFile(app / "user.txt", "the user's own");
    // The option's ditto says it has begun, then waits: the choice is in place by then.
    const fs::path standins = scratch / "standins", pidFile = scratch / "option.pid";
    fs::create_directories(standins);
    for (auto& e : fs::directory_iterator(fs::path(testkit::BuildDir()) / "standins"))
        if (e.path().filename() != "ditto") fs::create_symlink(e.path(), standins / e.path().filename());
    testkit::WriteHostFile(standins / "ditto", "#!/bin/sh\ncase \"$2\" in *opt.zip) echo $$ > '" + pidFile.string() +
                                                   "'; exec sleep 60;; esac\nexec '" +
                                                   (fs::path(testkit::BuildDir()) / "standins/ditto").string() +
                                                   "' \"$@\"\n");
    fs::permissions(standins / "ditto", fs::perms(0755));
    testkit::InstallerRunOptions o;
    o.script = "press InstallBtn\nselect ChoiceRadio 0; press ContinueBtn\ntick OptionCheckBox 0; press ContinueBtn\n";
    o.env["VARNO_STANDIN_DIR"] = standins.string();
    o.expectedExitCode = -1;
    bool killed = false;
    o.whileRunning = [&](testkit::RunningInstaller& child) {
        if (!testkit::WaitUntil([&] { return fs::exists(pidFile) || !child.Running(); })) return;
        killed = child.Running();
        EXPECT_EQ(testkit::ReadHostFile(app / "Extras/data.txt"), "extra");   // the choice is in
        child.Kill();
    };
    testkit::RunInstaller(b.executable, o);
    ASSERT_TRUE(killed);
    testkit::InstallerRunOptions again;
    again.script = "quit 0\n";
    auto run = testkit::RunInstaller(b.executable, again);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("changed after"), std::string::npos) << run.output;
    EXPECT_EQ(testkit::ReadHostFile(app / "version.txt"), "old");
    EXPECT_EQ(testkit::ReadHostFile(app / "user.txt"), "the user's own");
    EXPECT_TRUE(testkit::OtherNames(app, {"version.txt", "user.txt"}).empty())
        << ::testing::PrintToString(testkit::OtherNames(app, {"version.txt", "user.txt"}));
    EXPECT_TRUE(testkit::OtherNames(Apps(), {"MyApp"}).empty())
        << ::testing::PrintToString(testkit::OtherNames(Apps(), {"MyApp"}));
}
