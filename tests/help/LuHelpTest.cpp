// The help link: the dialog topic stack, Show, and the runtime folder found from where the
// application lies.
#include <gtest/gtest.h>

#include "tests/help/HelpFixture.h"

using namespace helptest;

TEST_F(HelpTest, DialogTopicsStackAndUnstack) {
    OpenLuHelp help;
    help.Init("/Applications/Tomeview.app", "/Applications/Guide.tvh", "Main");

    help.DialogStart("A");
    EXPECT_EQ(help.DialogDepth(), 1);
    EXPECT_EQ(help.DialogEntry(0), "Main");
    EXPECT_EQ(help.DialogEntry(1), "A");
    EXPECT_EQ(help.GetTopic(), "A");
    help.DialogStart("B");
    EXPECT_EQ(help.DialogDepth(), 2);
    EXPECT_EQ(help.DialogEntry(0), "Main");
    EXPECT_EQ(help.GetTopic(), "B");

    help.DialogEnd();
    EXPECT_EQ(help.GetTopic(), "A");
    help.DialogEnd();
    EXPECT_EQ(help.GetTopic(), "Main");
    EXPECT_EQ(help.DialogDepth(), 0);
    EXPECT_EQ(help.beeps, 0);
    help.DialogEnd();   // unmatched
    EXPECT_EQ(help.beeps, 1);
    EXPECT_EQ(help.GetTopic(), "Main");
    EXPECT_EQ(help.DialogDepth(), 0);

    // After the stack has emptied, the then current topic is saved afresh.
    help.SetTopic("Elsewhere");
    help.DialogStart("C");
    EXPECT_EQ(help.DialogEntry(0), "Elsewhere");
    help.DialogEnd();
    EXPECT_EQ(help.GetTopic(), "Elsewhere");

    // The stack never starts the viewer or sends anything.
    EXPECT_TRUE(Journal().empty());
    EXPECT_TRUE(Events().empty());
}

// Dialogs nested deeper than the stack has room for still close onto the right topic.
TEST_F(HelpTest, DialogsBeyondTheStackCloseOntoTheRightTopic) {
    OpenLuHelp help;
    help.Init("/Applications/Tomeview.app", "/Applications/Guide.tvh", "Main");
    const int nested = static_cast<int>(LuHelp::kMaxDialogTopics) + 3;
    for (int i = 1; i <= nested; ++i) help.DialogStart("T" + std::to_string(i));
    EXPECT_EQ(help.DialogDepth(), LuHelp::kMaxDialogTopics);
    EXPECT_EQ(help.GetTopic(), "T" + std::to_string(nested));
    for (int i = nested - 1; i >= 1; --i) {
        help.DialogEnd();
        EXPECT_EQ(help.GetTopic(), "T" + std::to_string(i));
    }
    help.DialogEnd();
    EXPECT_EQ(help.GetTopic(), "Main");
    EXPECT_EQ(help.beeps, 0);
    help.DialogEnd();
    EXPECT_EQ(help.beeps, 1);
    EXPECT_EQ(help.GetTopic(), "Main");
}

TEST_F(HelpTest, RuntimeFolderFollowsTheApplication) {
    struct Case {
        std::string executable;
        std::string dataFolder;   // made first (a folder), empty for none
        std::string dataFile;     // made first (a plain file), empty for none
        std::string want;
    };
    const std::vector<Case> cases = {
        {"/Applications/Foo.app/Contents/MacOS/Foo", "/Applications/Foo.app/Contents/Data", "",
         "/Applications/Foo.app/Contents/Data/"},
        {"/Applications/Bar.app/Contents/MacOS/Bar", "", "", "/Applications/Data/"},
        // The bundle's name need not begin with the executable's.
        {"/Applications/My Tool.app/Contents/MacOS/Tool", "", "", "/Applications/Data/"},
        // A "contents" folder higher up does not count as the bundle's.
        {"/Users/Shared/contents/Baz.app/Contents/MacOS/Baz", "/Users/Shared/contents/Baz.app/Contents/Data", "",
         "/Users/Shared/contents/Baz.app/Contents/Data/"},
        // A plain file named Data is no folder to look in.
        {"/Applications/Qux.app/Contents/MacOS/Qux", "", "/Applications/Qux.app/Contents/Data",
         "/Applications/Data/"},
        // Not in a bundle at all: the Data folder beside the program.
        {"/Users/Shared/bin/tool", "", "", "/Users/Shared/bin/Data/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        testkit::WriteFile(c.executable, "#!/bin/sh\n", 0755);
        if (!c.dataFolder.empty()) std::filesystem::create_directories(testkit::Host(c.dataFolder));
        if (!c.dataFile.empty()) MakeFile(c.dataFile);
        platform::Process::SetExecutableForTests(c.executable);
        OpenLuHelp help;
        help.SetTomeviewRuntimeFolderPath();
        EXPECT_EQ(ViewConst::TomeviewRuntimeFolderPath, c.want);
        help.SetTomeviewRuntimeFolderPath();
        EXPECT_EQ(ViewConst::TomeviewRuntimeFolderPath, c.want);
    }
}

// The host's usual road: runtime folder, Init with bare names, Show a topic.
TEST_F(HelpTest, ShowFindsViewerAndHelpInTheRuntimeFolder) {
    const std::string exe = "/Applications/Foo.app/Contents/MacOS/Foo";
    testkit::WriteFile(exe, "#!/bin/sh\n", 0755);
    platform::Process::SetExecutableForTests(exe);
    MakeViewer("/Applications/Foo.app/Contents/Data/Tomeview.app");
    MakeFile("/Applications/Foo.app/Contents/Data/Foo Help.tvh");

    OpenLuHelp help;
    help.SetTomeviewRuntimeFolderPath();
    help.Init("Tomeview", "Foo Help.tvh", "Main");
    help.DialogStart("Options");
    help.Show("Options/Advanced");

    EXPECT_EQ(Journal(), std::vector<std::string>{"launch /Applications/Foo.app/Contents/Data/Tomeview.app"});
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (std::vector<std::string>{
                             "tmvw", "Help", "TPID", "timeout=10",
                             "----=" + kBoot + ":Applications:Foo.app:Contents:Data:Foo Help.tvh/Options/Advanced"}));
    help.DialogEnd();
    EXPECT_EQ(help.GetTopic(), "Main");
}
