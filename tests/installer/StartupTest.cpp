// The start-up sequence: account probe, setup description, requirements, target-name check,
// and the dressed window.
#include <QColor>
#include <QImage>
#include <QString>

#include <filesystem>

#include "installer/VarnoStubWindow.h"
#include "platform/windows/Controls.h"
#include "platform/mac/SystemInfo.h"
#include "platform/scripted/TestHooks.h"
#include "tests/common/SetupBundle.h"
#include "tests/installer/InstallerFixture.h"

using namespace installer_test;
namespace fs = std::filesystem;

namespace {

// Texts of the one-button messages shown so far, in order (from the transcript).
std::vector<std::string> MessagesShown() {
    // Walks every occurrence of the key in the transcript, restarting each search one character
    // past the last hit, and takes the text up to the next quote that ends a line. A backslash
    // escape is undone: "\n" becomes a newline and any other escaped character is kept as it
    // stands, so an escaped quote becomes a plain quote. For example, the transcript text `Cannot
    // Install\n\nAn Administrator…` comes back with two real newlines, which is what
    // AccountProbeFailsWhenApplicationsIsNoFolder compares against.
    std::vector<std::string> out;
    std::string t = platform::TestHooks::Transcript();
    const std::string key = "  Label MessageLabel \"";
    for (std::size_t at = t.find(key); at != std::string::npos; at = t.find(key, at + 1)) {
        std::size_t begin = at + key.size();
        std::size_t end = t.find("\"\n", begin);
        std::string raw = t.substr(begin, end - begin), text;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                ++i;
                text += raw[i] == 'n' ? '\n' : raw[i];
            } else {
                text += raw[i];
            }
        }
        out.push_back(text);
    }
    return out;
}

// Queues one Return press for each message a case expects. The hooks answer a shown message only
// from this queue, so each test pushes exactly as many answers as messages it expects.
void AnswerMessages(int n) {
    for (int i = 0; i < n; ++i) platform::TestHooks::PushAnswer(platform::TestHooks::PressReturn());
}

// Writes the system version file that the installer reads for its OS requirement. Only
// ProductVersion varies between cases.
void SetSystemVersion(const std::string& version) {
    testkit::WriteFile("/System/Library/CoreServices/SystemVersion.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                       "<key>ProductName</key><string>Mac OS X</string>\n"
                       "<key>ProductVersion</key><string>" + version + "</string>\n</dict></plist>\n");
}

// With no data record, the window must end in "Installation Failed", quit with exit code 0 and
// stay hidden. A custom text at label index 13 of the table does not change that.
TEST_F(InstallerTest, NoDataShowsInstallationFailedWhateverTheLabels) {
    std::vector<std::string> labels(14);
    labels[13] = "Setup broken";
    std::string table;
    // Joins the 14 labels with '|', with no separator before the first, giving 13 bars followed by
    // "Setup broken".
    for (std::size_t i = 0; i < labels.size(); ++i) table += (i ? "|" : "") + labels[i];
    WriteBundle(std::nullopt, TextRecord({{6, table}, {7, "Target"}}));
    AnswerMessages(1);
    VarnoStubWindow w;
    w.Open();
    EXPECT_EQ(MessagesShown(), std::vector<std::string>{"Installation Failed"});
    EXPECT_TRUE(platform::Application::QuitRequested());
    EXPECT_EQ(platform::Application::ExitCode(), 0);
    EXPECT_FALSE(w.Visible());
}

// Every target name here (empty, ".", "..", one with a slash, or a climb out) is refused with a
// message and a quit. In the last two cases, 14 bars put "Setup broken" at index 14 and the
// default message stays. 13 bars put it at index 13, and that text is shown instead.
TEST_F(InstallerTest, UnsafeTargetFolderNamesAreRefused) {
    struct Case {
        std::string target;
        std::string labels;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "", "Installation Failed"},
        {".", "", "Installation Failed"},
        {"..", "", "Installation Failed"},
        {"a/b", "", "Installation Failed"},
        {"../Users", "", "Installation Failed"},
        {"/", "||||||||||||||Setup broken", "Installation Failed"},
        {"..", "|||||||||||||Setup broken", "Setup broken"},
    };
    // A user file under /Applications is checked after all cases, to show that no refused target
    // touched existing folders.
    testkit::WriteFile("/Applications/Keep/keep.txt", "mine");
    for (const Case& c : cases) {
        SCOPED_TRACE("target '" + c.target + "'");
        // Resets the answer queue and the quit flag, so each case sees only its own messages and
        // its own quit.
        platform::TestHooks::ClearAnswers();
        platform::Application::ForgetQuit();
        WriteBundle(DataRecord({{2, "1"}}), TextRecord({{6, c.labels}, {7, c.target}}));
        AnswerMessages(1);
        VarnoStubWindow w;
        w.Open();
        EXPECT_EQ(MessagesShown(), std::vector<std::string>{c.message});
        EXPECT_TRUE(platform::Application::QuitRequested());
        EXPECT_FALSE(w.Visible());
    }
    EXPECT_EQ(testkit::ReadFile("/Applications/Keep/keep.txt"), "mine");
}

// The account probe must leave /Applications exactly as it found it: the one user file with its
// content unchanged and no other entry left behind.
TEST_F(InstallerTest, AccountProbeLeavesTheUsersFilesAlone) {
    testkit::WriteFile("/Applications/X.txt", "the user's own notes");
    WriteBundle(DataRecord({}), TextRecord({{7, "Target"}}));
    VarnoStubWindow w;
    w.Open();   // no message may show: strict hooks would fail the show
    EXPECT_FALSE(platform::Application::QuitRequested());
    EXPECT_TRUE(w.Visible());
    EXPECT_EQ(testkit::ReadFile("/Applications/X.txt"), "the user's own notes");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(testkit::Host("/Applications"))) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"X.txt"});
}

// Replaces /Applications with a plain file, so the probe fails. The failure is reported as the
// administrator message, and the file itself is left intact.
TEST_F(InstallerTest, AccountProbeFailsWhenApplicationsIsNoFolder) {
    fs::remove_all(testkit::Host("/Applications"));
    testkit::WriteFile("/Applications", "not a folder");
    WriteBundle(DataRecord({}), TextRecord({{7, "Target"}}));
    AnswerMessages(1);
    VarnoStubWindow w;
    w.Open();
    EXPECT_EQ(MessagesShown(),
              std::vector<std::string>{"Cannot Install\n\nAn Administrator account is required to run this installer."});
    EXPECT_TRUE(platform::Application::QuitRequested());
    EXPECT_EQ(testkit::ReadFile("/Applications"), "not a folder");
}

// Gestalt("ramm") is compared against the mb column of the table. `missed` is the first table
// entry this machine's memory falls short of. For example, ram 6000 gives the "8GB" entry. With
// 32000 or more, `missed` stays null and the cases that need a failing memory code are not added.
TEST_F(InstallerTest, RequirementsAreCheckedInOrder) {
    const std::int64_t ram = platform::SystemInfo::Gestalt("ramm");
    ASSERT_GT(ram, 250);
    // The smallest memory code this machine misses, if any.
    struct Mem { const char* code; std::int64_t mb; const char* message; };
    const Mem mems[] = {{"500MB", 500, "500 MB RAM is required."}, {"1GB", 1000, "1 GB RAM is required."},
                        {"2GB", 2000, "2 GB RAM is required."},   {"4GB", 4000, "4 GB RAM is required."},
                        {"8GB", 8000, "8 GB RAM is required."},   {"16GB", 16000, "16 GB RAM is required."},
                        {"32GB", 32000, "32 GB RAM is required."}};
    const Mem* missed = nullptr;
    for (const Mem& m : mems)
        if (ram < m.mb) { missed = &m; break; }

    struct Case {
        std::string version, minOS, minRAM;
        std::vector<std::string> messages;
    };
    // Versions compare by number per component, so "10.6.8" is below "10.7" and "11.2" is above
    // "10.13". The "MacOS" prefix matches without regard to case. OS codes outside the table
    // (10.6, 10.14), an empty code, and memory codes the table lacks ("250MB", "3GB", "250mb")
    // impose nothing.
    std::vector<Case> cases = {
        {"10.9", "MacOS10.10", "", {"Mac OS X 10.10 or later is required."}},
        {"10.9", "macos10.10", "", {"Mac OS X 10.10 or later is required."}},
        {"10.6.8", "MacOS10.7", "", {"Mac OS X 10.7 or later is required."}},
        {"10.12.6", "MacOS10.13", "", {"Mac OS X 10.13 or later is required."}},
        {"10.13", "MacOS10.13", "", {}},
        {"10.15.7", "MacOS10.7", "", {}},
        // Later major versions meet every code, however small their minor version.
        {"11.2", "MacOS10.13", "", {}},
        {"14.0", "MacOS10.10", "", {}},
        {"10.9", "MacOS10.6", "", {}},      // outside the table: no requirement
        {"10.9", "MacOS10.14", "", {}},
        {"10.9", "", "", {}},
        {"10.9", "", "250MB", {}},
        {"10.9", "", "3GB", {}},            // an amount the table does not list
        {"10.9", "", "250mb", {}},
    };
    // When both requirements fail, both messages appear, OS first then memory. This shows the
    // checks run in that order and do not stop at the first failure.
    if (missed) {
        cases.push_back({"10.15", "", missed->code, {missed->message}});
        cases.push_back({"10.9", "MacOS10.10", missed->code, {"Mac OS X 10.10 or later is required.", missed->message}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + " " + c.minOS + " " + c.minRAM);
        platform::TestHooks::ClearAnswers();
        platform::Application::ForgetQuit();
        SetSystemVersion(c.version);
        WriteBundle(DataRecord({}), TextRecord({{7, "Target"}, {24, c.minOS}, {25, c.minRAM}}));
        AnswerMessages(static_cast<int>(c.messages.size()));
        VarnoStubWindow w;
        w.Open();
        EXPECT_EQ(MessagesShown(), c.messages);
        // A case quits exactly when it shows a message, and its window is visible exactly when it
        // shows none.
        EXPECT_EQ(platform::Application::QuitRequested(), !c.messages.empty());
        EXPECT_EQ(w.Visible(), c.messages.empty());
    }
}

// QColor built from a QRgb drops the alpha, so it compares equal to an opaque QColor(r, g, b).
QColor PixelAt(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

// WritePng takes size, body colour and corner colour. Before Open, the window shows its design
// state: title "Install" with the info button, URL label, picture and progress bar hidden. After
// Open, the bundle's texts and pictures are applied. Label index 1 captions the quit button, index
// 2 the install button and index 6 the info button. The message keeps its '|' verbatim.
TEST_F(InstallerTest, DressedWindowShowsTheSetupsPicturesAndTexts) {
    testkit::WritePng("picture.png", 64, 64, 0x2050C0, 0xFFFFFF);   // blue, white corner
    testkit::WritePng("logo.png", 32, 32, 0x20A040, 0xFF0000);      // green, red corner
    testkit::SetupBundle b = testkit::BuildSetup(R"({
      "name": "Dressed",
      "data": {"picture": {"png": "picture.png"}, "logo": {"png": "logo.png"}, "centerMessage": true},
      "text": {"message": "Welcome|to the test", "url": "www.example.com", "copyright": "(c) Tester",
               "windowTitle": "Test Installer", "targetFolder": "Target", "info": "Some information",
               "labels": ["", "Leave", "Go", "", "", "", "More"]}
    })");
    platform::Process::SetExecutableForTests(b.executable);
    VarnoStubWindow w;
    EXPECT_EQ(w.Title(), "Install");
    EXPECT_FALSE(w.InfoBtn()->Visible());
    EXPECT_FALSE(w.URLLabel()->Visible());
    EXPECT_FALSE(w.PictureCanvas()->Visible());
    EXPECT_FALSE(w.ProgressBar1()->Visible());
    w.Open();
    ASSERT_FALSE(platform::Application::QuitRequested());

    EXPECT_TRUE(w.Visible());
    EXPECT_EQ(w.Title(), "Test Installer");
    EXPECT_EQ(w.QuitBtn()->Caption(), "Leave");
    EXPECT_EQ(w.InstallBtn()->Caption(), "Go");
    EXPECT_EQ(w.InfoBtn()->Caption(), "More");
    EXPECT_TRUE(w.InfoBtn()->Visible());
    EXPECT_EQ(w.MessageLabel()->Text(), "Welcome|to the test");
    EXPECT_TRUE(w.URLLabel()->Visible());
    EXPECT_EQ(w.URLLabel()->Text(), "www.example.com");
    EXPECT_EQ(w.fURLDisplayed, "www.example.com");
    EXPECT_TRUE(w.CopyrightLabel()->Visible());
    EXPECT_EQ(w.CopyrightLabel()->Text(), "(c) Tester");
    EXPECT_TRUE(w.PictureCanvas()->Visible());
    EXPECT_TRUE(w.LogoCanvas()->Visible());
    EXPECT_FALSE(w.ProgressBar1()->Visible());
    EXPECT_EQ(w.Width(), 396);
    EXPECT_EQ(w.Height(), 238);

    // The screenshot must match the window's 396 x 238 size, so pixel coordinates below are window
    // coordinates.
    std::string shot = testkit::ScreenshotFolder() + "/installer-dressed-window.png";
    ASSERT_TRUE(platform::TestHooks::Screenshot(w, shot));
    QImage image(QString::fromStdString(shot));
    ASSERT_EQ(image.width(), 396);
    ASSERT_EQ(image.height(), 238);
    // The picture at (20,12): its body, and its white corner drawn transparent over the white window.
    EXPECT_EQ(PixelAt(image, 20 + 30, 12 + 30), QColor(0x20, 0x50, 0xC0));
    EXPECT_EQ(PixelAt(image, 20, 12), QColor(255, 255, 255));
    // The logo at (312,12), 32 x 32 and not scaled: its red corner, its body, then the window.
    EXPECT_EQ(PixelAt(image, 312, 12), QColor(255, 0, 0));
    // 312 + 20 lies inside the unscaled 32 x 32 logo and 312 + 50 lies past it, so that pixel is
    // the white window.
    EXPECT_EQ(PixelAt(image, 312 + 20, 12 + 20), QColor(0x20, 0xA0, 0x40));
    EXPECT_EQ(PixelAt(image, 312 + 50, 12 + 50), QColor(255, 255, 255));
}

TEST_F(InstallerTest, PlainSetupKeepsTheDesignTexts) {
    WriteBundle(DataRecord({}), TextRecord({{7, "Target"}, {4, "Shown only"}}));
    VarnoStubWindow w;
    w.Open();
    EXPECT_EQ(w.Title(), "Install");
    EXPECT_EQ(w.QuitBtn()->Caption(), "Quit");
    EXPECT_EQ(w.InstallBtn()->Caption(), "Install");
    EXPECT_EQ(w.InfoBtn()->Caption(), "Info");
    EXPECT_FALSE(w.InfoBtn()->Visible());
    EXPECT_FALSE(w.CopyrightLabel()->Visible());
    EXPECT_FALSE(w.PictureCanvas()->Visible());
    EXPECT_FALSE(w.LogoCanvas()->Visible());
    EXPECT_EQ(w.MessageLabel()->Text(), "");
    EXPECT_TRUE(w.URLLabel()->Visible());
    EXPECT_EQ(w.URLLabel()->Text(), "Shown only");
    EXPECT_TRUE(w.InstallBtn()->IsDefault());
    EXPECT_FALSE(w.PressEscape());
}

}  // namespace
