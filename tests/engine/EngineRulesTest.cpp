// Table tests of the engine's rules: the expansion estimate, the path prefixes, the destination
// rule, the list format, download names and the pickers' geometry.
#include <filesystem>

#include "dialogs/TChoiceDlg.h"
#include "dialogs/TOptionsDlg.h"
#include "engine/ChoiceList.h"
#include "engine/DestinationRule.h"
#include "engine/ExpansionEstimate.h"
#include "platform/files/FileItem.h"
#include "platform/mac/MacPaths.h"
#include "support/ViewConst.h"
#include "tests/engine/EngineFixture.h"

namespace fs = std::filesystem;
using namespace enginetest;

// The rows straddle the size steps at 3,000,000, 30,000,000 and 300,000,000 bytes. Below
// 30,000,000 the count climbs by 30 per step (29,999,999 gives 300, 30,000,000 gives 330), but one
// byte more drops it to 165. The same drop happens just past 300,000,000 (1515, then 757). The
// slow flag doubles most rows, though not 757, which becomes 1515.
TEST(ExpansionEstimate, TicksFollowTheSizeTable) {
    struct Row { std::int64_t length, normal, slow; };
    const std::vector<Row> rows = {
        {0, 30, 60},
        {2999999, 30, 60},
        {3000000, 60, 120},
        {29999999, 300, 600},
        {30000000, 330, 660},
        {30000001, 165, 330},
        {150000000, 765, 1530},
        {300000000, 1515, 3030},
        {300000001, 757, 1515},
        {1000000000, 2505, 5010},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ExpansionEstimate::Ticks(r.length, false), r.normal) << r.length;
        EXPECT_EQ(ExpansionEstimate::Ticks(r.length, true), r.slow) << r.length << " slow";
    }
}

// Only a leading prefix is rewritten, and it matches in any case. A prefix further in, or no
// prefix at all, returns false and leaves the name as it was. After the first prefix is replaced,
// a second one in the remainder stays literal, as with UserAccount/SetupFolder.
TEST_F(EngineTest, SpecialPathRewritesOnlyLeadingPrefixes) {
    auto b = UseBundle(R"({"name":"Setup","text":{"targetFolder":"MyApp"}})", "/Volumes/Disc");
    VarnoStubWindow w;
    w.fTargetFolder = "MyApp";
    const std::string home = platform::FileItem::HomeFolder()->Path();
    // The folder holding the running bundle, as the library reports it.
    const std::string setup = ViewConst::GetApplicationPath();
    // The setup folder ends in '/', so the rows add names straight onto it, and "SetupFolder/"
    // alone becomes exactly that folder.
    ASSERT_FALSE(setup.empty());
    ASSERT_EQ(setup.back(), '/');
    struct Row { std::string in; bool result; std::string out; };
    const std::vector<Row> rows = {
        {"UserAccount/Library/Tool.app", true, home + "/Library/Tool.app"},
        {"useraccount/Library/Tools/Tool.app", true, home + "/Library/Tools/Tool.app"},
        {"Tools/UserAccount/Tool.app", false, "Tools/UserAccount/Tool.app"},
        {"InstallFolder/Uninstall.app", true, "/Applications/MyApp/Uninstall.app"},
        {"FixedPath//Library/Tool.app", true, "/Library/Tool.app"},
        {"FixedPath/Library/Tool.app", true, "Library/Tool.app"},
        {"FixedPath/SetupFolder/Tool.app", true, setup + "Tool.app"},
        {"UserAccount/SetupFolder/Tool.app", true, home + "/SetupFolder/Tool.app"},
        {"SetupFolder/", true, setup},
        {"SetupFolder/Extras/Tool.app", true, setup + "Extras/Tool.app"},
        {"Tool.app", false, "Tool.app"},
        {"", false, ""},
    };
    for (const Row& r : rows) {
        std::string name = r.in;
        EXPECT_EQ(w.SpecialPath(name), r.result) << r.in;
        EXPECT_EQ(name, r.out) << r.in;
    }
    // Resolving InstallFolder reads the target folder but must not change it.
    EXPECT_EQ(w.fTargetFolder, "MyApp");
}

// The written files make Plugins an existing folder and afile an existing plain file. A field that
// names the target itself, in any case, or an existing subfolder expands beside it with the suffix
// and merges into it. A missing name, or a name that is a file, expands in place with no merge
// target. Fields that climb out of the target, or are absolute, are invalid.
TEST_F(EngineTest, DestinationRulePlacesExpansionAndMerge) {
    testkit::WriteFile("/Applications/Product/Plugins/keep.txt", "k");
    testkit::WriteFile("/Applications/Product/afile", "f");
    const std::string t = "/Applications/Product";
    struct Row { std::string field, suffix; bool valid; std::string expansion, merge; };
    const std::vector<Row> rows = {
        {"Product", "_Choice", true, t + "_Choice", t},
        {"pRODUCT", "_Option", true, t + "_Option", t},
        {"Plugins", "_Choice", true, t + "/Plugins_Choice", t + "/Plugins"},
        {"Plugins/", "_Option", true, t + "/Plugins_Option", t + "/Plugins"},
        {"Docs", "_Choice", true, t + "/Docs", ""},
        {"afile", "_Choice", true, t + "/afile", ""},
        {"", "_Choice", true, t + "/_Choice", t},
        {"../Elsewhere", "_Option", false, "", ""},
        {"Plugins/../../x", "_Option", false, "", ""},
        {"/etc", "_Option", false, "", ""},
    };
    for (const Row& r : rows) {
        auto p = DestinationRule::Apply(t, r.field, r.suffix);
        EXPECT_EQ(p.valid, r.valid) << r.field;
        // For invalid rows only the flag is checked; their folder fields are left unexamined.
        if (!r.valid) continue;
        EXPECT_EQ(p.expansionFolder, r.expansion) << r.field;
        EXPECT_EQ(p.mergeTarget, r.merge) << r.field;
    }
}

// Entries are split on '|' and fields on ',', in the order name, archive, destination,
// description. Missing fields come back empty and fields past the fourth are dropped. A trailing
// '|' still yields an empty entry. Pickable keeps at most ten entries, so the twelve-entry list
// gives 10.
TEST(ChoiceList, ParsesEntriesAndFields) {
    struct Row { std::string list; std::size_t count; std::vector<std::string> first; std::size_t pickable; };
    const std::vector<Row> rows = {
        {"", 0, {}, 0},
        {"A,a.zip,Dest,Tip", 1, {"A", "a.zip", "Dest", "Tip"}, 1},
        {"A", 1, {"A", "", "", ""}, 1},
        {"A,b,c,d,e,f|B", 2, {"A", "b", "c", "d"}, 2},
        {"A|", 2, {"A", "", "", ""}, 2},
        {"|", 2, {"", "", "", ""}, 2},
        {"1|2|3|4|5|6|7|8|9|10|11|12", 12, {"1", "", "", ""}, 10},
    };
    for (const Row& r : rows) {
        auto all = ChoiceList::Parse(r.list);
        ASSERT_EQ(all.size(), r.count) << r.list;
        EXPECT_EQ(ChoiceList::Pickable(r.list).size(), r.pickable) << r.list;
        if (r.first.empty()) continue;
        EXPECT_EQ(all[0].name, r.first[0]);
        EXPECT_EQ(all[0].archive, r.first[1]);
        EXPECT_EQ(all[0].destination, r.first[2]);
        EXPECT_EQ(all[0].description, r.first[3]);
    }
}

// Any archive that begins with "http", in any case, counts as a web address, including
// "httpStuff.zip". The download name is the last path segment with its query kept. An empty, "."
// or ".." segment falls back to "download.zip".
TEST(ChoiceList, WebAddressesAndDownloadNames) {
    struct Row { std::string archive; bool web; std::string name; };
    const std::vector<Row> rows = {
        {"http://h/x/Manual.zip", true, "Manual.zip"},
        {"HTTPS://h/Manual.zip", true, "Manual.zip"},
        {"https://h/get.php?id=3", true, "get.php?id=3"},
        {"https://h/", true, "download.zip"},
        {"https://h/..", true, "download.zip"},
        {"https://h/.", true, "download.zip"},
        {"httpStuff.zip", true, "httpStuff.zip"},
        {"Samples.zip", false, "Samples.zip"},
        {"htt", false, "htt"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ChoiceList::IsWebAddress(r.archive), r.web) << r.archive;
        if (r.web) EXPECT_EQ(ChoiceList::DownloadFileName(r.archive), r.name) << r.archive;
    }
}

// The pickers shown for lists of several lengths: members shown, buttons and window height.
TEST_F(EngineTest, PickerGeometryFollowsTheEntries) {
    struct Row { int entries; int buttonTop; int height; };
    // In every row the window is 40 taller than the buttons' top. Eleven entries lay out like ten,
    // because only ten members are shown.
    const std::vector<Row> rows = {{1, 46, 86}, {3, 110, 150}, {9, 302, 342}, {10, 343, 383}, {11, 343, 383}};
    for (const Row& r : rows) {
        std::string list;
        // Each entry is "E<i>,e.zip,D,tip<i>", so the captions the pickers show are E0, E1, and so
        // on.
        for (int i = 0; i < r.entries; ++i) list += (i ? "|" : "") + ("E" + std::to_string(i)) + ",e.zip,D,tip" + std::to_string(i);
        VarnoStubWindow w;
        w.fInstallChoices = list;
        w.fInstallOptions = list;
        struct Seen { int quitTop = -1, continueTop = -1, height = -1, visible = 0; std::string lastCaption; };
        Seen choice, option;
        // The inspector stores the buttons' tops, the window height, and the count and last
        // caption of visible members among indexes 0 to 9. It also requires that no member at
        // index 10 exists.
        auto look = [](Seen& s, const char* member) {
            return [&s, member](platform::Window& win) {
                s.quitTop = win.FindControl("QuitBtn")->Top();
                s.continueTop = win.FindControl("ContinueBtn")->Top();
                s.height = win.Height();
                for (int i = 0; i < 10; ++i) {
                    auto* c = win.FindControl(member, i);
                    if (c && c->Visible()) {
                        ++s.visible;
                        s.lastCaption = c->DisplayText();
                    }
                }
                EXPECT_EQ(win.FindControl(member, 10), nullptr);
            };
        };
        // Answers are pushed in the order the windows should open: the choice picker first, then
        // the options picker.
        platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(look(choice, "ChoiceRadio"), platform::TestHooks::PressButton("ContinueBtn")));
        platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
            [&](platform::Window& win) {
                look(option, "OptionCheckBox")(win);
                // Ticking the last shown box and then the first gives "E0,E<last>". With one entry
                // both are index 0, so only "E0" results.
                win.Find<platform::CheckBox>("OptionCheckBox", std::min(r.entries, 10) - 1)->SetValue(true);
                win.Find<platform::CheckBox>("OptionCheckBox", 0)->SetValue(true);
            },
            platform::TestHooks::PressButton("ContinueBtn")));
        std::string picked, ticked;
        EXPECT_TRUE(w.SelectChoiceAndOptions(picked, ticked));
        const int shown = std::min(r.entries, 10);
        for (Seen* s : {&choice, &option}) {
            EXPECT_EQ(s->quitTop, r.buttonTop) << r.entries;
            EXPECT_EQ(s->continueTop, r.buttonTop) << r.entries;
            EXPECT_EQ(s->height, r.height) << r.entries;
            EXPECT_EQ(s->visible, shown) << r.entries;
            EXPECT_EQ(s->lastCaption, "E" + std::to_string(shown - 1)) << r.entries;
        }
        // Pressing Continue without touching the radios reports the first entry.
        EXPECT_EQ(picked, "E0");
        EXPECT_EQ(ticked, shown == 1 ? "E0" : "E0,E" + std::to_string(shown - 1));
    }
}

// An empty list shows no window and takes no answer. Quit on either picker returns false, yet the
// choice is still reported ("A") even when Quit comes on the choice picker. With only options
// listed, Continue with nothing ticked reports no options.
TEST_F(EngineTest, PickersReportQuitAndSkipEmptyLists) {
    struct Row { std::string choices, options; std::vector<std::string> presses; bool result; std::string choice, options_out; };
    const std::vector<Row> rows = {
        {"", "", {}, true, "", ""},
        {"A|B", "", {"ContinueBtn"}, true, "A", ""},
        {"", "X|Y", {"ContinueBtn"}, true, "", ""},
        {"A|B", "X", {"QuitBtn"}, false, "A", ""},
        {"A|B", "X", {"ContinueBtn", "QuitBtn"}, false, "A", ""},
        {"A|", "", {"ContinueBtn"}, true, "A", ""},
    };
    for (const Row& r : rows) {
        VarnoStubWindow w;
        w.fInstallChoices = r.choices;
        w.fInstallOptions = r.options;
        for (const auto& p : r.presses) platform::TestHooks::PushAnswer(platform::TestHooks::PressButton(p));
        std::string c, o;
        EXPECT_EQ(w.SelectChoiceAndOptions(c, o), r.result) << r.choices << "/" << r.options;
        EXPECT_EQ(c, r.choice);
        EXPECT_EQ(o, r.options_out);
        // Every pushed press must have been used, so the number of windows shown matches the
        // presses.
        EXPECT_EQ(platform::TestHooks::Pending(), 0);
    }
}
