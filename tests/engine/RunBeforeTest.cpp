// The run-before program, end to end: the real installer starts a small shell script that
// speaks through the shared clipboard file; the transcript, the journal, the clipboard and the
// installed folder are checked afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "tests/common/InstallerRun.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"
#include "tests/engine/EngineFixture.h"

namespace fs = std::filesystem;
using enginetest::Read;

namespace {

// A run-before program: `body` runs after `put TEXT` (an atomic clipboard write) and `ran`
// (a proof on disk that it started) are defined.
std::string Program(const std::string& body) {
    return "#!/bin/sh\n"
           "put() { printf '%s' \"$1\" > \"$VARNO_CLIPBOARD_FILE.w\" && mv \"$VARNO_CLIPBOARD_FILE.w\" \"$VARNO_CLIPBOARD_FILE\"; }\n"
           "ran() { : > \"$VARNO_MAC_ROOT/Users/Shared/run-before-ran\"; }\n"
           "ran\n" + body + "\n";
}

struct Row {
    std::string what;
    std::string name;          // fExecuteBeforeName
    std::string programAt;     // mac path to place the program outside the bundle ("" = in Resources as "before.sh")
    std::string body;          // the program's work; "" = no program at all
    std::string script;        // window script: message answers, then the main window
    bool installs;             // the main window came up and the payload was installed
    std::vector<std::string> messages;  // message texts shown, in order
    bool programRuns;
    std::string macFolder = "/Users/Shared/Setup";
    std::string clipboardAfter = "the user's own clipboard text";  // a text not of the protocol stays
    bool terminateDuringWait = false;   // SIGTERM a second after the program has started
};

const std::string kUsersText = "the user's own clipboard text";

void RunRow(const Row& r, int n) {
    SCOPED_TRACE(r.what);
    fs::create_directories(testkit::Host("/Users/Shared"));
    fs::remove(testkit::Host("/Users/Shared/run-before-ran"));
    fs::remove_all(testkit::Host("/Applications/MyApp"));

    const fs::path payload = fs::path(testkit::ScratchHost()) / "payload";
    fs::create_directories(payload);
    std::ofstream(payload / "readme.txt") << "installed\n";

    std::string resources;
    if (!r.body.empty() && r.programAt.empty())
        resources = R"(,"resources":[{"name":"before.sh","text":)" + testkit::JsonText(Program(r.body)) +
                    R"(,"executable":true}])";
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"executeBefore":)" + testkit::JsonText(r.name) +
                                     R"(,"applicationFolder":"1"},"text":{"targetFolder":"MyApp"},"payload":"payload")" + resources + "}",
                                 r.macFolder);
    if (!r.body.empty() && !r.programAt.empty()) testkit::WriteFile(r.programAt, Program(r.body), 0755);

    const fs::path clipboard = fs::path(testkit::ScratchHost()) / ("clipboard-" + std::to_string(n) + ".txt");
    std::ofstream(clipboard, std::ios::binary) << kUsersText;

    testkit::InstallerRunOptions o;
    o.script = r.script;
    o.env["VARNO_CLIPBOARD_FILE"] = clipboard.string();
    if (r.terminateDuringWait)
        o.whileRunning = [](testkit::RunningInstaller& child) {
            for (int i = 0; i < 3000 && !fs::exists(testkit::Host("/Users/Shared/run-before-ran")); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(4500));
            child.Terminate();
        };
    auto run = testkit::RunInstaller(b.executable, o);
    const std::string context = run.output + "\n--- transcript\n" + run.transcript + "\n--- journal\n" + run.journal;

    EXPECT_EQ(run.exitCode, 0) << context;
    EXPECT_EQ(fs::exists(testkit::Host("/Users/Shared/run-before-ran")), r.programRuns) << context;
    EXPECT_EQ(run.journal.find("/Contents/Resources/before.sh") != std::string::npos ||
                  (!r.programAt.empty() && run.journal.find("launch " + r.programAt) != std::string::npos),
              r.programRuns)
        << context;

    // Message boxes in order, each before the main window.
    std::size_t at = 0;
    for (const std::string& m : r.messages) {
        std::size_t found = run.transcript.find("\"" + m + "\"", at);
        EXPECT_NE(found, std::string::npos) << "message " << m << "\n" << context;
        if (found != std::string::npos) at = found + 1;
    }
    const std::size_t mainWindow = run.transcript.find("InstallBtn");
    EXPECT_EQ(mainWindow != std::string::npos, r.installs) << context;
    if (r.installs) EXPECT_LT(at, mainWindow) << context;
    EXPECT_EQ(Read(testkit::Host("/Applications/MyApp/readme.txt")), r.installs ? "installed\n" : "") << context;

    // The protocol's markers are gone and the user's text is back.
    EXPECT_EQ(Read(clipboard), r.clipboardAfter) << context;
}

}  // namespace

TEST(RunBeforeE2E, ProgramsVerdictDecidesTheInstallation) {
    const std::vector<Row> rows = {
        {"done with a message", "before.sh", "", "put VarnosetWait; sleep 1; put 'VarnosetDone:Licence checked.'",
         "expect Licence checked.; accept\npress InstallBtn\n", true, {"Licence checked."}, true},
        {"done without a message shows no box", "before.sh", "", "put VarnosetDone:",
         "press InstallBtn\n", true, {}, true},
        {"abort with its message: nothing installed, the main window never comes",
         "before.sh", "", "put VarnosetWait; sleep 1; put 'VarnosetAbort:No licence found.'",
         "expect No licence found.; accept\n", false, {"No licence found."}, true},
        {"abort whose message starts with the done marker shows both parts",
         "before.sh", "", "put 'VarnosetAbort:VarnosetDone:Bye'",
         "expect VarnosetDone:Bye; accept\nexpect Bye; accept\n", false, {"VarnosetDone:Bye", "Bye"}, true},
        {"wait (any letter case) several times, then done",
         "before.sh", "", "put varnosetwait; sleep 5; put 'VarnosetDone:Finished after waiting.'",
         "expect Finished after waiting.; accept\npress InstallBtn\n", true, {"Finished after waiting."}, true},
        {"a program that writes nothing lets the installation go on",
         "before.sh", "", "exit 0", "press InstallBtn\n", true, {}, true},
        {"a wait marker with a trailing blank is no wait marker",
         "before.sh", "", "put 'VarnosetWait '", "press InstallBtn\n", true, {}, true,
         "/Users/Shared/Setup", "VarnosetWait "},
    };
    int n = 0;
    for (const Row& r : rows) RunRow(r, ++n);
}

TEST(RunBeforeE2E, FindingTheProgramAndEndingTheWait) {
    const std::vector<Row> rows = {
        // The program hands its work to a helper and ends; the helper answers later.
        {"a helper answers the abort after the program has ended",
         "before.sh", "", "put VarnosetWait; (sleep 7; put 'VarnosetAbort:The helper says no.') & exit 0",
         "expect The helper says no.; accept\n", false, {"The helper says no."}, true},
        // Left saying it is at work by a program that has ended, the wait lasts; a quit ends it
        // as an abort would, and the clipboard is left alone (a helper may still write).
        {"SIGTERM during a wait that never ends", "before.sh", "", "put VarnosetWait; exit 1", "", false, {}, true,
         "/Users/Shared/Setup", "VarnosetWait", true},
        {"a prefixed program outside the bundle",
         "SetupFolder/Tools/check.sh", "/Users/Shared/Setup/Tools/check.sh", "put 'VarnosetDone:From the setup folder.'",
         "expect From the setup folder.; accept\npress InstallBtn\n", true, {"From the setup folder."}, true},
        {"a prefixed program that does not exist is skipped",
         "FixedPath//Library/Missing/check.sh", "", "", "press InstallBtn\n", true, {}, false},
        {"a plain name that is not in the bundle starts nothing",
         "missing.sh", "", "", "press InstallBtn\n", true, {}, false},
        {"a folder named Contents above the bundle does not hide the bundle's own Resources",
         "before.sh", "", "put 'VarnosetDone:Found.'", "expect Found.; accept\npress InstallBtn\n", true, {"Found."},
         true, "/Users/Shared/Contents Disc"},
    };
    int n = 100;
    for (const Row& r : rows) RunRow(r, ++n);
}
