// The quarantine prompt, with a fake sudo first on PATH that records what reaches it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/app/Application.h"
#include "platform/launch/Process.h"
#include "platform/scripted/TestHooks.h"
#include "support/GlobalsLu.h"
#include "support/TGatekeeperTranslocationDlg.h"
#include "support/ViewConst.h"
#include "tests/support/SupportTestUtil.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fake sudo first on PATH. It writes its arguments, one per line, to "args" and
// its standard input to "stdin" in the scratch folder, then exits with the number in "status", or
// 0 without that file. The executable is set to a copy under an upper-case APPTRANSLOCATION
// folder, which still brings up the prompt.
class Quarantine : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalsLu::LumenoInit();
        bin_ = testkit::ScratchHost() + "/fakebin";
        fs::create_directories(bin_);
        // Records each argument on a line of its own, and standard input, then exits with the
        // status asked for.
        std::ofstream(bin_ + "/sudo") << "#!/bin/sh\n"
                                         "out=\"" << testkit::ScratchHost() << "\"\n"
                                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out/args\"\n"
                                         "cat > \"$out/stdin\"\n"
                                         "exit $(cat \"$out/status\" 2>/dev/null || echo 0)\n";
        // PATH lookup runs only executable files, so the script needs its execute bits.
        chmod((bin_ + "/sudo").c_str(), 0755);
        // getenv can return null, so a missing PATH is saved as empty; TearDown restores it so
        // later tests find the real tools.
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (bin_ + ":" + oldPath_).c_str(), 1);
        platform::Process::SetExecutableForTests(
            "/private/var/folders/x/APPTRANSLOCATION/1234/d/Example.app/Contents/MacOS/Example");
    }
    void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

    std::string Args() { return testkit::ReadHostFile(testkit::ScratchHost() + "/args"); }
    std::string Stdin() { return testkit::ReadHostFile(testkit::ScratchHost() + "/stdin"); }
    // Only the fake sudo writes "args", so its presence tells whether sudo was run.
    bool SudoRan() { return fs::exists(testkit::ScratchHost() + "/args"); }

    // Fills the prompt, checks its look, and presses `button`.
    platform::TestHooks::Answer Fill(const std::string& path, const std::string& password,
                                     const std::string& button, const std::string& shot) {
        // Fill gives the answer for the next modal window. It checks the prompt's title, its
        // 600x237 size, the empty path field with its cue, the masked password, and which buttons
        // are default and cancel. It then types both fields and checks the password is not in the
        // displayed text. For an empty password it searches for a character never typed, because
        // finding an empty string always succeeds.
        return platform::TestHooks::Inspect(
            [=](platform::Window& w) {
                // A reference dynamic_cast throws std::bad_cast if some other window came up.
                auto& d = dynamic_cast<TGatekeeperTranslocationDlg&>(w);
                EXPECT_EQ(d.Title(), "Gatekeeper Translocation Issue");
                EXPECT_EQ(d.Width(), 600);
                EXPECT_EQ(d.Height(), 237);
                EXPECT_EQ(d.AppPathEdit()->Text(), "");
                EXPECT_EQ(d.AppPathEdit()->CueText(), "/Applications/AppFolder/AppName.app");
                EXPECT_TRUE(d.AdminPasswordEdit()->Masked());
                EXPECT_TRUE(d.OKBtn()->IsDefault());
                EXPECT_FALSE(d.OKBtn()->IsCancel());
                EXPECT_TRUE(d.CancelBtn()->IsCancel());
                d.AppPathEdit()->SetText(path);
                d.AdminPasswordEdit()->SetText(password);
                EXPECT_EQ(d.AdminPasswordEdit()->DisplayText().find(password.empty() ? "\x01" : password),
                          std::string::npos);
                if (!shot.empty()) supporttest::Shoot(w, shot);
            },
            button == "Return"   ? platform::TestHooks::PressReturn()
            : button == "Escape" ? platform::TestHooks::PressEscape()
                                 : platform::TestHooks::PressButton(button));
    }

    std::string bin_, oldPath_;
    // GetApplicationPath throws without a live Application, so the fixture keeps one for each
    // test.
    platform::Application app_;
};

// Outside a translocated folder, the folder above the bundle is returned. With
// gIgnoreTranslocationError set, a translocated folder comes back as it is, with no quit requested
// and no sudo run.
TEST_F(Quarantine, NoPromptOutsideATranslocatedCopyOrWhenSwitchedOff) {
    platform::Process::SetExecutableForTests("/Applications/Example.app/Contents/MacOS/Example");
    EXPECT_EQ(ViewConst::GetApplicationPath(), "/Applications/");
    platform::Process::SetExecutableForTests(
        "/private/var/AppTranslocation/1/d/Example.app/Contents/MacOS/Example");
    ViewConst::gIgnoreTranslocationError = true;
    EXPECT_EQ(ViewConst::GetApplicationPath(), "/private/var/AppTranslocation/1/d/");
    EXPECT_FALSE(platform::Application::QuitRequested());
    EXPECT_FALSE(SudoRan());
}

TEST_F(Quarantine, CancelRunsNothingAndQuits) {
    // Both the Cancel button and Escape give an empty path and a quit with exit code 0, without
    // running sudo.
    for (const char* press : {"CancelBtn", "Escape"}) {
        SCOPED_TRACE(press);
        // Each row starts with no quit asked for: the prompt comes up again.
        platform::TestHooks::ClearAnswers();
        ASSERT_FALSE(platform::Application::QuitRequested());
        platform::TestHooks::PushAnswer(Fill("/Applications/X.app", "pw", press, "quarantine-cancel"));
        EXPECT_EQ(ViewConst::GetApplicationPath(), "");
        EXPECT_EQ(platform::TestHooks::Pending(), 0);   // the prompt took the answer
        EXPECT_NE(platform::TestHooks::Transcript().find("window 1 \"Gatekeeper Translocation Issue\""),
                  std::string::npos);
        EXPECT_TRUE(platform::Application::QuitRequested());
        EXPECT_EQ(platform::Application::ExitCode(), 0);
        EXPECT_FALSE(SudoRan());
    }
}

// The path and password carry quotes, command substitutions and a separator. Sudo must get -S, an
// empty -p prompt, "--", the xattr command and the whole path as one argument, with the password
// plus a newline only on stdin. The marker file never appearing shows that no shell expanded
// either text.
TEST_F(Quarantine, HostileTextsReachSudoAsOneArgumentAndOnStdinOnly) {
    const std::string marker = testkit::ScratchHost() + "/ran";
    const std::string path = "/Applications/My \"App\" $(touch " + marker + ") `touch " + marker + "`;'x'.app";
    const std::string password = "p\"w $(touch " + marker + ")' ; rm -rf /tmp/never";
    platform::TestHooks::PushAnswer(Fill(path, password, "Return", "quarantine-filled"));
    EXPECT_EQ(ViewConst::GetApplicationPath(), "");
    EXPECT_TRUE(platform::Application::QuitRequested());

    EXPECT_EQ(Args(), "-S\n-p\n\n--\nxattr\n-r\n-d\ncom.apple.quarantine\n" + path + "\n");
    EXPECT_EQ(Stdin(), password + "\n");
    EXPECT_FALSE(fs::exists(marker));
    // The password is in no message and no transcript.
    EXPECT_EQ(platform::TestHooks::Transcript().find(password), std::string::npos);
    EXPECT_EQ(GlobalsLu::gErrorString.find(password), std::string::npos);
}

// With status 1 the fake sudo fails. Empty fields still run it, with an empty path argument and a
// lone newline on stdin, and the failure message shows the empty path after its colon. A second
// answer dismisses that message, and a quit is still requested.
TEST_F(Quarantine, EmptyFieldsStillRunAndAFailureIsSaid) {
    std::ofstream(testkit::ScratchHost() + "/status") << "1";
    supporttest::Seen seen;
    platform::TestHooks::PushAnswer(Fill("", "", "OKBtn", ""));
    platform::TestHooks::PushAnswer(supporttest::Record(&seen, "quarantine-failed", "OK"));
    EXPECT_EQ(ViewConst::GetApplicationPath(), "");
    EXPECT_EQ(Args(), "-S\n-p\n\n--\nxattr\n-r\n-d\ncom.apple.quarantine\n\n");
    EXPECT_EQ(Stdin(), "\n");
    EXPECT_EQ(seen.shown, 1);
    EXPECT_EQ(seen.text,
              "QUARANTINE NOT REMOVED.\n\nThe quarantine attribute could not be removed from: ");
    EXPECT_TRUE(platform::Application::QuitRequested());
}

TEST_F(Quarantine, PromptDesign) {
    TGatekeeperTranslocationDlg d;
    EXPECT_EQ(d.Label2()->Text(), "Application Path:");
    EXPECT_EQ(d.Label3()->Text(), "Admin Password:");
    // These finds depend on the label's exact spacing: two spaces after each sentence and a pair
    // of carriage returns.
    EXPECT_NE(d.Label1()->Text().find("GateKeeper OS bug.  \r\rTo correct the issue"), std::string::npos);
    EXPECT_NE(d.Label1()->Text().find("Applications folder.  If this dialog"), std::string::npos);
    EXPECT_EQ(d.OKBtn()->Left(), 500);
    EXPECT_EQ(d.CancelBtn()->Left(), 408);
    EXPECT_EQ(d.AppPathEdit()->Left(), 139);
    EXPECT_EQ(d.AdminPasswordEdit()->Width(), 147);
}

}  // namespace
