// The real installer binary, in a bundle made by the setup builder, started as a child process
// and clicked through by a window script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/common/InstallerRun.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;

namespace {

// The payload holds a plain file, a nested file, an executable script with mode 0755 and a
// relative symbolic link. The test checks each of these in the installed folder.
void WritePayload() {
    fs::path p = fs::path(testkit::ScratchHost()) / "payload";
    fs::create_directories(p / "Docs");
    std::ofstream(p / "ReadMe.txt") << "read me";
    std::ofstream(p / "Docs" / "Guide.txt") << "guide";
    std::ofstream(p / "run.sh") << "#!/bin/sh\necho hi\n";
    fs::permissions(p / "run.sh", fs::perms(0755));
    fs::create_symlink("ReadMe.txt", p / "Link.txt");
}

// targetFolder "Product" with applicationFolder true is installed as /Applications/Product, the
// path the checks below read.
const char* kSetup = R"({
  "name": "Product Setup",
  "data": {"applicationFolder": true},
  "text": {
    "message": "Welcome to Product",
    "windowTitle": "Product Installer",
    "targetFolder": "Product",
    "preInstallNotes": "Read this first",
    "agreement": {"text": "<HTML><BODY>The licence</BODY></HTML>", "form": "hex"}
  },
  "payload": {"folder": "payload"}
})";

TEST(InstallerRun, FromLaunchToInstalledFolder) {
    WritePayload();
    testkit::SetupBundle b = testkit::BuildSetup(kSetup);
    testkit::InstallerRun run = testkit::RunInstaller(
        b.executable, {"expect Welcome to Product; press InstallBtn\n"
                       "expect Read this first; press OKBtn\n"
                       "expect The licence; press ContinueBtn\n",
                       false, {}});
    ASSERT_FALSE(run.crashed) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.transcript << run.output;
    // The windows in order: the main window, the notes, the licence.
    std::size_t main = run.transcript.find("\"Product Installer\"");
    std::size_t notes = run.transcript.find("\"Pre-Installation Notes\"");
    std::size_t licence = run.transcript.find("\"License Agreement\"");
    ASSERT_NE(main, std::string::npos) << run.transcript;
    ASSERT_NE(notes, std::string::npos) << run.transcript;
    ASSERT_NE(licence, std::string::npos) << run.transcript;
    EXPECT_LT(main, notes);
    EXPECT_LT(notes, licence);
    EXPECT_EQ(run.transcript.find("script error"), std::string::npos) << run.transcript;
    // The engine took over: the payload was rebuilt in its work folder beside the target and
    // handed to the system; the work folder is gone afterwards.
    EXPECT_NE(run.journal.find("launch /Applications/.Product.install-work/Product.zip"), std::string::npos)
        << run.journal;
    // After success, neither the work folder nor the record beside the target may remain.
    EXPECT_FALSE(std::filesystem::exists(testkit::Host("/Applications/.Product.install-work")));
    EXPECT_FALSE(std::filesystem::exists(testkit::Host("/Applications/.Product.install-record")));
    // The installed folder, file by file.
    EXPECT_EQ(testkit::ReadFile("/Applications/Product/ReadMe.txt"), "read me");
    EXPECT_EQ(testkit::ReadFile("/Applications/Product/Docs/Guide.txt"), "guide");
    fs::path host = testkit::Host("/Applications/Product");
    // The owner-execute bit of run.sh survives the rebuild and the expansion.
    EXPECT_EQ(fs::status(host / "run.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(fs::is_symlink(host / "Link.txt"));
    // The first screenshot is named by its order number and the window title.
    EXPECT_TRUE(fs::is_regular_file(fs::path(run.screenshots) / "1-Product Installer.png"));
}

TEST(InstallerRun, StartUpRoads) {
    WritePayload();
    struct Case {
        const char* what;
        std::string json;
        std::string macFolder;
        std::string script;
        std::vector<std::string> seen;      // texts the transcript must hold
        std::vector<std::string> notSeen;
        bool installed;
    };
    const std::vector<Case> cases = {
        {"bundle under a folder named contents", kSetup, "/Users/Shared/contents",
         "press QuitBtn\n", {"\"Product Installer\"", "pressed QuitBtn"}, {"Installation Failed"}, false},
        {"no Data", R"({"name": "Broken", "omit": ["Data"], "text": {"targetFolder": "Product"}})", "/Users/Shared",
         "expect Installation Failed; accept\n", {"Installation Failed"}, {"\"Install\""}, false},
        {"empty target folder", R"({"name": "NoTarget", "data": {"applicationFolder": true}, "payload": "payload"})",
         "/Users/Shared", "expect Installation Failed; accept\n", {"Installation Failed"}, {"\"Install\""}, false},
        {"licence refused", kSetup, "/Users/Shared",
         "press InstallBtn\npress OKBtn\npress QuitBtn\n", {"\"License Agreement\""}, {}, false},
        {"system too old", R"({"name": "Old", "text": {"targetFolder": "Product", "minOS": "MacOS10.13"}})",
         "/Users/Shared", "accept\n", {"Mac OS X 10.13 or later is required."}, {"\"Install\""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only this case fakes a 10.12.6 system, below its minOS of MacOS10.13. It is the last
        // case, so the file it writes reaches none of the others.
        if (std::string(c.what) == "system too old")
            testkit::WriteFile("/System/Library/CoreServices/SystemVersion.plist",
                               "<plist><dict><key>ProductVersion</key><string>10.12.6</string></dict></plist>\n");
        testkit::SetupBundle b = testkit::BuildSetup(c.json, c.macFolder);
        testkit::InstallerRun run = testkit::RunInstaller(b.executable, {c.script, false, {}});
        ASSERT_FALSE(run.crashed) << run.output;
        EXPECT_EQ(run.exitCode, 0) << run.transcript << run.output;
        for (const auto& s : c.seen) EXPECT_NE(run.transcript.find(s), std::string::npos) << s << "\n" << run.transcript;
        for (const auto& s : c.notSeen) EXPECT_EQ(run.transcript.find(s), std::string::npos) << s << "\n" << run.transcript;
        EXPECT_EQ(fs::exists(testkit::Host("/Applications/Product")), c.installed);
        // No case gets as far as handing a payload to the system.
        EXPECT_EQ(run.journal.find("launch"), std::string::npos) << run.journal;
    }
}

}  // namespace

// A script that does not foresee a window shown during the installation (the replace question
// comes up while files are being put in place, when ordinary quits wait) ends the run on the
// spot: the exit status says why, and the transcript's last line names the window.
TEST(InstallerRun, AScriptThatCannotAnswerEndsTheRunAtOnce) {
    WritePayload();
    struct Case {
        const char* what;
        std::string script;
        int code;
        std::string lastLine;   // how the transcript's last line starts
        std::string detail;     // and what else it says
    };
    const std::vector<Case> cases = {
        {"the script runs out", "press InstallBtn\n", 3, "script exhausted at window 2 ", ": quitting with exit code 3"},
        {"an answer that does not fit", "press InstallBtn\npress NoSuchBtn\n", 4, "script error at window 2 ",
         "no button NoSuchBtn: quitting with exit code 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier MyApp holding old.txt, together with promptToReplace "1", makes the replace
        // question come up as window 2.
        const fs::path target = testkit::Host("/Applications/MyApp");
        fs::remove_all(target);
        fs::create_directories(target);
        std::ofstream(target / "old.txt") << "old";
        testkit::SetupBundle b = testkit::BuildSetup(
            R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"1"},)"
            R"("text":{"targetFolder":"MyApp"},"payload":{"folder":"payload"}})");
        testkit::InstallerRunOptions o;
        o.script = c.script;
        o.timeLimitSeconds = 60;
        o.expectedExitCode = c.code;
        testkit::InstallerRun run = testkit::RunInstaller(b.executable, o);
        ASSERT_FALSE(run.crashed) << run.output << run.transcript;
        EXPECT_EQ(run.exitCode, c.code) << run.transcript;
        // A size over 1 keeps size() - 2 valid in the rfind below.
        ASSERT_GT(run.transcript.size(), 1u);
        // The search starts before the final newline and finds the one ahead of it. For "a\nb\n",
        // rfind gives 1, start is 2 and `last` is "b". With no earlier newline, npos + 1 wraps to
        // 0, so start is 0.
        const std::size_t start = run.transcript.rfind('\n', run.transcript.size() - 2) + 1;
        const std::string last = run.transcript.substr(start, run.transcript.size() - start - 1);
        // rfind(prefix, 0) == 0 means that `last` starts with the prefix.
        EXPECT_EQ(last.rfind(c.lastLine, 0), 0u) << run.transcript;
        EXPECT_NE(last.find(c.detail), std::string::npos) << run.transcript;
        // The same last line must also appear in the installer's output.
        EXPECT_NE(run.output.find(last), std::string::npos) << run.output;
        // Nothing was replaced before the question was answered.
        EXPECT_EQ(testkit::ReadFile("/Applications/MyApp/old.txt"), "old");
    }
}
