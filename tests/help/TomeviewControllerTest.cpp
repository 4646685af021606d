// The help-viewer controller against real files in the test's mac root: what it launches (read
// back from the launch journal), the Apple events it sends (read back from the events file) and
// the messages it shows.
#include <gtest/gtest.h>
#include <unistd.h>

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

// A child process has ended when it is gone or only waits to be collected.
bool Ended(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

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
        // Absolute paths lie inside the runtime folder too.
        {"/Applications/Rt/", "/Applications/Tomeview.app", "/Users/Shared/Guide.tvh", {},
         "/Applications/Rt//Applications/Tomeview.app", "/Applications/Rt//Users/Shared/Guide.tvh"},
        {"/Applications/Rt", "/Tomeview", "/Guide.tvh", {}, "/Applications/Rt//Tomeview.app",
         "/Applications/Rt//Guide.tvh"},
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
    OpenController controller;
    controller.Init("/Applications/Tomeview.app", "/Applications/Rt/Missing.tvh", "First");
    ViewConst::TomeviewRuntimeFolderPath = "/Applications/Rt";   // set after Init, which would prefix the viewer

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

// A runtime folder that holds a whole tree: absolute paths are found inside it, and the event
// names the help file there.
TEST_F(HelpTest, AbsolutePathsAreFoundInsideTheRuntimeFolder) {
    MakeViewer("/Applications/Rt/Applications/Tomeview.app");
    MakeFile("/Applications/Rt/Help/Guide.tvh");
    ViewConst::TomeviewRuntimeFolderPath = "/Applications/Rt/";
    OpenController controller;
    controller.Init("/Applications/Tomeview.app", "/Help/Guide.tvh", "Start");
    controller.ShowTopic();   // strict answers: a "not found" message would throw
    EXPECT_EQ(Journal(), std::vector<std::string>{"launch /Applications/Rt/Applications/Tomeview.app"});
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].back(), "----=" + kBoot + ":Applications:Rt::Help:Guide.tvh/Start");
}

// A help file whose name Mac Roman cannot hold is named in the event as it is on the disk.
TEST_F(HelpTest, TheTopicEventNamesTheRealFile) {
    MakeViewer("/Applications/Tomeview.app");
    const std::string name = "\u65E5\u672C\u8A9E \u0394\u2013Guide.tvh";   // CJK, Greek, an en dash
    MakeFile("/Applications/Help/" + name);
    OpenController controller;
    controller.Init("/Applications/Tomeview.app", "/Applications/Help/" + name, "T");
    controller.ShowTopic();
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].back(), "----=" + kBoot + ":Applications:Help:" + name + "/T");
}

// A viewer that still runs is not started again: every topic goes to the one process, which is
// brought forward. Once it has ended, the next topic starts it anew.
TEST_F(HelpTest, ARunningViewerIsStartedOnce) {
    const std::string starts = testkit::ScratchHost() + "/starts.txt";
    const std::string stop = testkit::ScratchHost() + "/stop";
    // Runs until the test lets it end; every start leaves its process id.
    testkit::WriteFile("/Applications/Tomeview.app/Contents/MacOS/Tomeview",
                       "#!/bin/sh\necho $$ >> '" + starts + "'\nwhile [ ! -e '" + stop +
                           "' ]; do sleep 0.1; done\n",
                       0755);
    MakeFile("/Applications/Guide.tvh");
    OpenController controller;
    controller.Init("/Applications/Tomeview.app", "/Applications/Guide.tvh", "One");
    controller.ShowTopic();
    controller.SetTopic("Two");
    controller.ShowTopic();
    controller.ShowTopic();
    EXPECT_EQ(Lines(starts).size(), 1u);
    EXPECT_EQ(Journal(), std::vector<std::string>{"launch /Applications/Tomeview.app"});
    const auto events = Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].back(), "----=" + kBoot + ":Applications:Guide.tvh/Two");

    // The viewer ends; the next topic starts one again.
    std::ofstream(stop) << "";
    const std::string first = Lines(starts).at(0);
    for (int i = 0; i < 200 && !Ended(first); ++i) usleep(50000);
    ASSERT_TRUE(Ended(first));
    std::filesystem::remove(stop);
    controller.ShowTopic();
    EXPECT_EQ(Lines(starts).size(), 2u);
    EXPECT_EQ(Journal().size(), 2u);
    // The second one ends too before the test's folder (and the file it waits for) goes.
    std::ofstream(stop) << "";
    const std::string second = Lines(starts).at(1);
    for (int i = 0; i < 200 && !Ended(second); ++i) usleep(50000);
    EXPECT_TRUE(Ended(second));
}
