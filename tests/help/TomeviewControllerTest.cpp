// The help-viewer controller against real files in the test's mac root: what it launches (read
// back from the launch journal), the Apple events it sends (read back from the events file) and
// the messages it shows.
#include <gtest/gtest.h>

#include "tests/help/HelpFixture.h"

using namespace helptest;
using platform::Keyboard::kF1;
using platform::Keyboard::SetKeyDownForTests;

namespace {

struct InitCase {
    std::string runtime;                 // TomeviewRuntimeFolderPath
    std::string viewer, help;            // as given to Init
    std::vector<std::string> existing;   // folders made first
    std::string wantViewer, wantHelp;
};

}  // namespace

TEST_F(HelpTest, InitSettlesBothPaths) {
    const std::vector<InitCase> cases = {
        {"", "Tomeview", "Guide.tvh", {}, "Tomeview.app", "Guide.tvh"},
        {"", "Tomeview.app", "Guide.tvh", {}, "Tomeview.app", "Guide.tvh"},
        {"", "Viewer.bin", "Guide", {}, "Viewer.bin", "Guide"},
        {"", "/Applications/Tomeview", "/Applications/Guide.tvh", {}, "/Applications/Tomeview.app",
         "/Applications/Guide.tvh"},
        // An existing item keeps its name even without an extension.
        {"", "/Applications/Tools/Tomeview", "", {"/Applications/Tools/Tomeview"},
         "/Applications/Tools/Tomeview", ""},
        {"/Applications/Rt/", "Tomeview", "Guide.tvh", {}, "/Applications/Rt/Tomeview.app",
         "/Applications/Rt/Guide.tvh"},
        {"/Applications/Rt", "sub/Tomeview.app", "sub/Guide.tvh", {}, "/Applications/Rt/sub/Tomeview.app",
         "/Applications/Rt/sub/Guide.tvh"},
        // Absolute paths already say where their items lie: the runtime folder is not put in front.
        {"/Applications/Rt/", "/Applications/Tomeview.app", "/Users/Shared/Guide.tvh", {},
         "/Applications/Tomeview.app", "/Users/Shared/Guide.tvh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtime + " | " + c.viewer + " | " + c.help);
        for (const auto& folder : c.existing) std::filesystem::create_directories(testkit::Host(folder));
        ViewConst::TomeviewRuntimeFolderPath = c.runtime;
        OpenController controller;
        controller.Init(c.viewer, c.help, "Start");
        EXPECT_EQ(controller.TomeviewPath(), c.wantViewer);
        EXPECT_EQ(controller.HelpFilePath(), c.wantHelp);
        EXPECT_EQ(controller.GetTopic(), "Start");
    }
}

// A missing viewer or help file shows exactly one message (the viewer's first), launches nothing
// and sends nothing. Strict test hooks make a second message fail the test.
TEST_F(HelpTest, MissingFilesShowOneMessage) {
    struct Case {
        std::string viewer, help;
        bool makeViewer, makeHelp;
        std::string message;
    };
    MakeViewer("/Applications/Tomeview.app");
    const std::vector<Case> cases = {
        {"/Applications/Nope.app", "/Applications/Nope.tvh", false, false,
         "Tomeview was not found at: /Applications/Nope.app"},
        {"Nope", "Nope.tvh", false, false, "Tomeview was not found in the folder containing this application."},
        {"/Applications/Tomeview.app", "/Applications/Help Files/Nope.tvh", true, false,
         "Help file not found at: /Applications/Help Files/Nope.tvh"},
        {"Tomeview", "Nope.tvh", true, false, "Help file was not found in the folder containing this application."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.viewer + " | " + c.help);
        messages_.clear();
        OpenController controller;
        controller.Init(c.viewer, c.help, "T");
        const std::string viewerBefore = controller.TomeviewPath();
        ExpectMessage();
        controller.ShowTopic();
        EXPECT_EQ(platform::TestHooks::Pending(), 0);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0], c.message);
        EXPECT_EQ(controller.TomeviewPath(), viewerBefore);
    }
    EXPECT_TRUE(Journal().empty());
    EXPECT_TRUE(Events().empty());
}

// Found: the viewer is launched, then the topic event names the help file by its colon path,
// with "/" and the topic when there is one, and a 10-second time-out.
TEST_F(HelpTest, ShowTopicLaunchesViewerAndSendsTopicEvent) {
    MakeViewer("/Applications/Tomeview.app");
    MakeFile("/Applications/Help Files/Guide.tvh");
    OpenController controller;
    controller.Init("/Applications/Tomeview.app", "/Applications/Help Files/Guide.tvh", "Install");
    controller.ShowTopic();
    controller.SetTopic("");
    controller.ShowTopic();

    EXPECT_EQ(Journal(), (std::vector<std::string>{"launch /Applications/Tomeview.app",
                                                    "launch /Applications/Tomeview.app"}));
    const std::string doc = kBoot + ":Applications:Help Files:Guide.tvh";
    const auto events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (std::vector<std::string>{"tmvw", "Help", "TPID", "timeout=10", "----=" + doc + "/Install"}));
    EXPECT_EQ(events[1], (std::vector<std::string>{"tmvw", "Help", "TPID", "timeout=10", "----=" + doc}));
}

// Relative paths are looked up in the folder holding the application's bundle; the viewer's
// path is made absolute for good, and the viewer is told where the help file really is.
TEST_F(HelpTest, RelativePathsAreFoundBesideTheApplication) {
    MakeViewer("/Applications/Tomeview.app");
    MakeFile("/Applications/Guide.tvh");
    OpenController controller;
    controller.Init("Tomeview", "Guide.tvh", "Topic A");
    controller.ShowTopic();

    EXPECT_EQ(controller.TomeviewPath(), "/Applications/Tomeview.app");
    EXPECT_EQ(controller.HelpFilePath(), "Guide.tvh");
    EXPECT_EQ(Journal(), std::vector<std::string>{"launch /Applications/Tomeview.app"});
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].back(), "----=" + kBoot + ":Applications:Guide.tvh/Topic A");
}

// A bare help-file name is looked up in the runtime folder; a name with a folder part is not.
TEST_F(HelpTest, ShowHelpFileAndTopicUsesRuntimeFolderForBareNames) {
    MakeViewer("/Applications/Tomeview.app");
    MakeFile("/Applications/Rt/Other.tvh");
    ViewConst::TomeviewRuntimeFolderPath = "/Applications/Rt";
    OpenController controller;
    controller.Init("/Applications/Tomeview.app", "/Applications/Rt/Missing.tvh", "First");

    controller.ShowHelpFileAndTopic("Other.tvh", "Second");
    EXPECT_EQ(controller.HelpFilePath(), "/Applications/Rt/Other.tvh");
    EXPECT_EQ(controller.GetTopic(), "Second");
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].back(), "----=" + kBoot + ":Applications:Rt:Other.tvh/Second");

    ExpectMessage();
    controller.ShowHelpFileAndTopic("Docs/Other.tvh", "Third");
    EXPECT_EQ(messages_, std::vector<std::string>{"Help file not found at: Docs/Other.tvh"});
    EXPECT_EQ(controller.GetTopic(), "Third");
    EXPECT_EQ(Events().size(), 1u);
}

// Without F1 held, Idle and MenuHelp do nothing at all (strict hooks: no message may appear
// although nothing exists); with F1 held they show the topic.
TEST_F(HelpTest, HelpKeyDrivesIdleAndMenuHelp) {
    OpenController controller;
    controller.Init("/Applications/Tomeview.app", "/Applications/Guide.tvh", "Main");
    controller.Idle();
    EXPECT_TRUE(controller.MenuHelp("Menu"));
    EXPECT_EQ(controller.GetTopic(), "Main");

    SetKeyDownForTests(kF1, true);
    ExpectMessage();
    EXPECT_FALSE(controller.MenuHelp("Menu"));
    EXPECT_EQ(controller.GetTopic(), "Menu");
    ExpectMessage();
    controller.Idle();
    EXPECT_EQ(messages_, (std::vector<std::string>{"Tomeview was not found at: /Applications/Tomeview.app",
                                                   "Tomeview was not found at: /Applications/Tomeview.app"}));

    MakeViewer("/Applications/Tomeview.app");
    MakeFile("/Applications/Guide.tvh");
    controller.Idle();
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].back(), "----=" + kBoot + ":Applications:Guide.tvh/Menu");
    EXPECT_EQ(Journal().size(), 1u);
}

// Quit sends the quit command with the default time-out and starts nothing.
TEST_F(HelpTest, QuitSendsQuitCommandOnly) {
    OpenController controller;
    controller.Init("/Applications/Tomeview.app", "/Applications/Guide.tvh", "Main");
    controller.Quit();
    EXPECT_EQ(Events(), (std::vector<std::vector<std::string>>{
                            {"tmvw", "Help", "CMDS", "----=TomeviewWindow:Quit"}}));
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(controller.GetTopic(), "Main");

    std::string command = "Keep me";
    controller.TomeviewCommand(command);
    EXPECT_EQ(command, "Keep me");
}
