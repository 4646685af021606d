// The folder dialog on the offscreen platform, driven through its own widgets as a user would:
// it shows the emulated Mac only (mac paths, places of the emulated Mac, no way up out of its
// root) and a pick maps back to a mac path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/FolderDialog.h"
#include "platform/MacPaths.h"
#include "platform/TestHooks.h"
#include "tests/common/TestRoot.h"

using namespace platform;

namespace {

// Linear search; true when `s` occurs in `list`.
bool Has(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Shows the dialog starting at `start`, lets `user` work in it; the mac path picked, or
// "(cancelled)".
std::string ShowDialog(const std::string& start, std::function<void(FolderDialogView&)> user,
                const std::string& title = "Select a folder") {
    // The pushed callback is run by the test hooks while the modal dialog is up and plays the
    // user. An empty `start` leaves initialFolder unset, and the dialog then opens at
    // /Applications. A null result from SelectFolder means the user cancelled.
    TestHooks::PushFolderDialogUser(std::move(user));
    FolderDialogOptions o;
    o.title = title;
    o.actionCaption = "Select";
    if (!start.empty()) o.initialFolder = FileItem::FromPath(start);
    FileItemRef picked = SelectFolder(o);
    return picked ? picked->Path() : "(cancelled)";
}

// Creates the folders on the host, under the emulated root that testkit::Host maps mac paths to.
void MakeFolders(std::initializer_list<const char*> macPaths) {
    for (const char* p : macPaths) std::filesystem::create_directories(testkit::Host(p));
}

}  // namespace

// The listing is sorted and leaves out dot-folders: "Tools", "Games" and ".hidden" are created,
// but only "Games" and "Tools" are listed.
TEST(FolderDialog, ShowsTheEmulatedMacOnly) {
    MakeFolders({"/Applications/Tools", "/Applications/Games", "/Applications/.hidden"});
    const std::string root = testkit::RootHost();
    const std::string home = MacPaths::HomeFolder();
    ShowDialog("/Applications", [&](FolderDialogView& v) {
        v.Screenshot(testkit::ScreenshotFolder() + "/folder-dialog.png");
        EXPECT_EQ(v.Title(), "Select a folder");
        EXPECT_EQ(v.ActionCaption(), "Select");
        EXPECT_EQ(v.CancelCaption(), "Cancel");
        EXPECT_EQ(v.Where(), "/Applications/");
        EXPECT_EQ(v.Folders(), (std::vector<std::string>{"Games", "Tools"}));
        // The side bar: the Applications folder, the home folder, its Desktop, the volumes.
        EXPECT_EQ(v.Places(), (std::vector<std::string>{"Applications", MacPaths::LoginName(), "Desktop",
                                                         MacPaths::BootVolumeName()}));
        // Each step's action returns whether the view moved. After each step, Where() must equal
        // `where` and must never contain the host root.
        struct Step { std::string what; std::function<bool()> act; std::string where; bool moved; };
        // The Up steps climb from the volume to "/" and a further Up returns false. Typed paths
        // resolve against the current folder, so "../Games" from /Applications/Tools/ reaches
        // /Applications/Games/. A climb past the root stops at "/", and the host's own paths end
        // at "/" too.
        const std::vector<Step> steps = {
            {"home place", [&] { return v.ClickPlace(MacPaths::LoginName()); }, home, true},
            {"desktop place", [&] { return v.ClickPlace("Desktop"); }, MacPaths::DesktopFolder(), true},
            {"volume place", [&] { return v.ClickPlace(MacPaths::BootVolumeName()); },
             "/Volumes/" + MacPaths::BootVolumeName() + "/", true},
            {"into the volume's Applications", [&] { return v.OpenFolder("Applications"); },
             "/Volumes/" + MacPaths::BootVolumeName() + "/Applications/", true},
            {"up", [&] { return v.Up(); }, "/Volumes/" + MacPaths::BootVolumeName() + "/", true},
            {"up", [&] { return v.Up(); }, "/Volumes/", true},
            {"up", [&] { return v.Up(); }, "/", true},
            {"no way up from the root", [&] { return v.Up(); }, "/", false},
            {"typed mac path", [&] { v.TypePath("/Applications/Tools"); return true; }, "/Applications/Tools/", true},
            {"typed relative path", [&] { v.TypePath("../Games"); return true; }, "/Applications/Games/", true},
            {"typed climb stops at the root", [&] { v.TypePath("../../../../.."); return true; }, "/", true},
            // The host's own folders are not there to type.
            {"typed host root", [&] { v.TypePath(root); return true; }, "/", true},
            {"typed host folder", [&] { v.TypePath("/etc"); return true; }, "/", true},
            {"no such folder", [&] { return v.OpenFolder("Nothing"); }, "/", false},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            EXPECT_EQ(s.act(), s.moved);
            EXPECT_EQ(v.Where(), s.where);
            EXPECT_EQ(v.Where().find(root), std::string::npos);
        }
        // After the steps the view is at the root, which lists the emulated Mac's top folders.
        EXPECT_TRUE(Has(v.Folders(), "Applications"));
        EXPECT_TRUE(Has(v.Folders(), "Users"));
        EXPECT_TRUE(Has(v.Folders(), "Volumes"));
        v.PressCancel();
    });
}

// Each case plays a user and compares the picked mac path. A start that does not exist opens in
// its parent folder. Pressing the action button with nothing selected picks the folder shown.
TEST(FolderDialog, APickIsAMacPath) {
    MakeFolders({"/Applications/Tools", "/Users/Shared/Drop Box"});
    struct Case {
        std::string what, start;
        std::function<void(FolderDialogView&)> user;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the folder shown", "/Applications", [](FolderDialogView& v) { v.PressAction(); }, "/Applications"},
        {"a selected folder", "/Applications",
         [](FolderDialogView& v) { EXPECT_TRUE(v.SelectItem("Tools")); v.PressAction(); }, "/Applications/Tools"},
        {"an opened folder", "/Users/Shared",
         [](FolderDialogView& v) { EXPECT_TRUE(v.OpenFolder("Drop Box")); v.PressAction(); }, "/Users/Shared/Drop Box"},
        {"the root", "/Applications", [](FolderDialogView& v) { v.Up(); v.PressAction(); }, "/"},
        {"a start that is no folder starts in its folder", "/Applications/Tools/missing",
         [](FolderDialogView& v) { EXPECT_EQ(v.Where(), "/Applications/Tools/"); v.PressAction(); },
         "/Applications/Tools"},
        {"no start: the Applications folder", "",
         [](FolderDialogView& v) { EXPECT_EQ(v.Where(), "/Applications/"); v.PressAction(); }, "/Applications"},
        {"cancel", "/Applications", [](FolderDialogView& v) { v.SelectItem("Tools"); v.PressCancel(); },
         "(cancelled)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ShowDialog(c.start, c.user), c.expected);
    }
    // The pick lives under the emulated root.
    TestHooks::PushFolderDialogUser([](FolderDialogView& v) { v.SelectItem("Tools"); v.PressAction(); });
    FolderDialogOptions o;
    o.initialFolder = FileItem::FromPath("/Applications");
    FileItemRef picked = SelectFolder(o);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->HostPath(), testkit::Host("/Applications/Tools"));
    EXPECT_TRUE(picked->IsWriteable());
}

// A user who neither confirms nor cancels leaves the modal unanswered, and SelectFolder throws
// ModalUnanswered.
TEST(FolderDialog, AUserWhoLeavesItOpenFailsTheShow) {
    TestHooks::PushFolderDialogUser([](FolderDialogView&) {});
    FolderDialogOptions o;
    EXPECT_THROW(SelectFolder(o), ModalUnanswered);
}
