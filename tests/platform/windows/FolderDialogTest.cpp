// The folder dialog on the offscreen platform, driven through its own widgets as a user would:
// it shows the emulated Mac only (mac paths, places of the emulated Mac, no way up out of its
// root) and a pick maps back to a mac path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <QByteArray>

#include "platform/windows/FolderBrowser.h"
#include "platform/windows/FolderDialog.h"
#include "platform/mac/MacPaths.h"
#include "platform/scripted/TestHooks.h"
#include "tests/common/TestRoot.h"

using namespace platform;

namespace {

bool Has(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Shows the dialog starting at `start`, lets `user` work in it; the mac path picked, or
// "(cancelled)".
std::string ShowDialog(const std::string& start, std::function<void(FolderDialogView&)> user,
                const std::string& title = "Select a folder") {
    TestHooks::PushFolderDialogUser(std::move(user));
    FolderDialogOptions o;
    o.title = title;
    o.actionCaption = "Select";
    if (!start.empty()) o.initialFolder = FileItem::FromPath(start);
    FileItemRef picked = SelectFolder(o);
    return picked ? picked->Path() : "(cancelled)";
}

void MakeFolders(std::initializer_list<const char*> macPaths) {
    for (const char* p : macPaths) std::filesystem::create_directories(testkit::Host(p));
}

}  // namespace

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
        struct Step { std::string what; std::function<bool()> act; std::string where; bool moved; };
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
        EXPECT_TRUE(Has(v.Folders(), "Applications"));
        EXPECT_TRUE(Has(v.Folders(), "Users"));
        EXPECT_TRUE(Has(v.Folders(), "Volumes"));
        v.PressCancel();
    });
}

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

TEST(FolderDialog, AUserWhoLeavesItOpenFailsTheShow) {
    TestHooks::PushFolderDialogUser([](FolderDialogView&) {});
    FolderDialogOptions o;
    EXPECT_THROW(SelectFolder(o), ModalUnanswered);
}

TEST(FolderDialog, NewFolderIsMadeInTheFolderShownOrSaysWhyNot) {
    MakeFolders({"/Users/Shared/Projects/Old"});
    struct Case {
        std::string what, name;
        bool made;
        std::string notice;   // a part of the line the dialog shows ("" for none)
    };
    const std::vector<Case> cases = {
        {"a new name", "Tools 2", true, ""},
        {"a name with a slash", "a/b", false, "cannot be a folder name"},
        {"dot-dot", "..", false, "cannot be a folder name"},
        {"an empty name", "", false, "Type a name"},
        {"a name in use", "Old", false, "There is already an item named \u201COld\u201D in \u201C/Users/Shared/Projects\u201D"},
        {"a name too long", std::string(256, 'n'), false, "too long"},
        // It would be made and never listed, a hidden folder left behind.
        {"a hidden name", ".secret", false, "\u201C.secret\u201D would be a hidden folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string picked = ShowDialog("/Users/Shared/Projects", [&](FolderDialogView& v) {
            EXPECT_EQ(v.NewFolder(c.name), c.made);
            if (c.what == "a name in use") v.Screenshot(testkit::ScreenshotFolder() + "/folder-dialog-name-in-use.png");
            if (c.notice.empty())
                EXPECT_EQ(v.Notice(), "");
            else
                EXPECT_NE(v.Notice().find(c.notice), std::string::npos) << v.Notice();
            // Refused, the name typed stays in its field, to be mended.
            EXPECT_EQ(v.NewFolderText(), c.made ? "" : c.name);
            if (c.what == "a hidden name") v.Screenshot(testkit::ScreenshotFolder() + "/folder-dialog-hidden-name.png");
            // The new folder is selected: the action picks it.
            v.PressAction();
        });
        EXPECT_EQ(picked, c.made ? "/Users/Shared/Projects/" + c.name : "/Users/Shared/Projects");
        if (c.made) EXPECT_TRUE(std::filesystem::is_directory(testkit::Host("/Users/Shared/Projects/" + c.name)));
    }
    // Nothing else was made, and the folder that was there is untouched.
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(testkit::Host("/Users/Shared/Projects")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Old", "Tools 2"}));
}

// Bytes that are not text cannot be typed into the dialog's field, but a name handed to the
// browser is checked all the same: refused, nothing made.
TEST(FolderDialog, ANewFolderNameThatIsNotUtf8IsRefused) {
    MakeFolders({"/Users/Shared/Projects"});
    FolderBrowser browser("/Users/Shared/Projects");
    for (const std::string name : {std::string("\xff\xfe"), std::string("caf\xc3"), std::string("\xc0\xaf"),
                                   std::string("\xed\xa0\x80x")}) {
        SCOPED_TRACE(QByteArray::fromStdString(name).toHex().toStdString());
        EXPECT_FALSE(browser.MakeFolder(name));
        EXPECT_NE(browser.Problem().find("not UTF-8"), std::string::npos) << browser.Problem();
    }
    EXPECT_TRUE(std::filesystem::is_empty(testkit::Host("/Users/Shared/Projects")));
    EXPECT_TRUE(browser.MakeFolder("caf\xc3\xa9"));
    EXPECT_TRUE(browser.Problem().empty());
}

TEST(FolderDialog, ATypedPathThatCannotBeOpenedIsSaid) {
    MakeFolders({"/Applications/Tools"});
    std::ofstream(testkit::Host("/Applications/notes.txt")) << "x";
    ShowDialog("/Applications", [&](FolderDialogView& v) {
        struct Step { std::string typed, where, notice; };
        const std::vector<Step> steps = {
            {"/Applications/Missing", "/Applications/", "There is no folder \u201C/Applications/Missing\u201D."},
            {"/Applications/notes.txt", "/Applications/", "\u201C/Applications/notes.txt\u201D is a file, not a folder."},
            {"/Applications/notes.txt/deeper", "/Applications/", "There is no folder"},
            {"Tools", "/Applications/Tools/", ""},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.typed);
            v.TypePath(s.typed);
            EXPECT_EQ(v.Where(), s.where);
            // Refused, the typing stays in the field; gone to, the field shows the folder.
            EXPECT_EQ(v.PathText(), s.notice.empty() ? s.where : s.typed);
            if (s.notice.empty())
                EXPECT_EQ(v.Notice(), "");
            else
                EXPECT_NE(v.Notice().find(s.notice), std::string::npos) << v.Notice();
        }
        // A refused path still in the field is not passed over by the action: it is tried
        // again, refused again, and nothing is picked.
        v.TypePath("/Applications/Missing");
        v.PressAction();
        EXPECT_NE(v.Notice().find("There is no folder"), std::string::npos) << v.Notice();
        EXPECT_EQ(v.PathText(), "/Applications/Missing");
        v.Screenshot(testkit::ScreenshotFolder() + "/folder-dialog-typed-path-kept.png");
        v.PressCancel();
    });
}

// A path typed, not yet gone to with Return, is where the action picks.
TEST(FolderDialog, TheActionGoesToATypedPathFirst) {
    MakeFolders({"/Applications/Tools", "/Users/Shared/Else"});
    const std::string picked = ShowDialog("/Users/Shared", [&](FolderDialogView& v) {
        v.SelectItem("Else");
        v.EditPath("/Applications/Tools");
        v.PressAction();
    });
    EXPECT_EQ(picked, "/Applications/Tools");
}

// A link under /Users/Shared that leads out of the emulated root is listed, but neither entered
// (by a double click, a typed path, a path through it) nor picked; the line says why. Links that
// stay inside (the boot volume's link to the root, a link to a sibling) work as folders.
TEST(FolderDialog, ALinkOutOfTheRootIsShownButNeverEnteredOrReturned) {
    namespace fs = std::filesystem;
    MakeFolders({"/Users/Shared/Inside"});
    const fs::path outside = fs::path(testkit::ScratchHost()) / "outside";
    fs::create_directories(outside / "deeper");
    fs::create_symlink(outside, testkit::Host("/Users/Shared/Out"));                  // absolute, host
    fs::create_symlink("../../../..", testkit::Host("/Users/Shared/Inside/Up"));       // climbs above
    fs::create_symlink("Inside", testkit::Host("/Users/Shared/Sibling"));              // stays inside
    const std::string refused = "leads outside this Mac";

    std::string picked = ShowDialog("/Users/Shared", [&](FolderDialogView& v) {
        EXPECT_TRUE(Has(v.Folders(), "Out"));
        EXPECT_TRUE(Has(v.Folders(), "Sibling"));
        EXPECT_TRUE(v.OpenFolder("Out"));   // the double click happens, and is refused
        EXPECT_EQ(v.Where(), "/Users/Shared/");
        EXPECT_NE(v.Notice().find("\u201C/Users/Shared/Out\u201D " + refused), std::string::npos) << v.Notice();
        v.TypePath("/Users/Shared/Out/deeper");
        EXPECT_EQ(v.Where(), "/Users/Shared/");
        EXPECT_NE(v.Notice().find(refused), std::string::npos) << v.Notice();
        v.TypePath("Inside/Up");
        EXPECT_EQ(v.Where(), "/Users/Shared/");
        EXPECT_NE(v.Notice().find(refused), std::string::npos) << v.Notice();
        // Selected and picked: the dialog stays, saying why.
        EXPECT_TRUE(v.SelectItem("Out"));
        v.PressAction();
        EXPECT_NE(v.Notice().find(refused), std::string::npos) << v.Notice();
        v.Screenshot(testkit::ScreenshotFolder() + "/folder-dialog-link-refused.png");
        // A link inside the root is a folder like any other.
        EXPECT_TRUE(v.OpenFolder("Sibling"));
        EXPECT_EQ(v.Where(), "/Users/Shared/Sibling/");
        EXPECT_EQ(v.Notice(), "");
        v.PressAction();
    });
    EXPECT_EQ(picked, "/Users/Shared/Sibling");
    EXPECT_EQ(ShowDialog("/Applications", [](FolderDialogView& v) {
                  v.ClickPlace(MacPaths::BootVolumeName());
                  EXPECT_TRUE(v.OpenFolder("Users"));
                  v.PressAction();
              }),
              "/Volumes/" + MacPaths::BootVolumeName() + "/Users");
    // A dialog that starts behind the link starts in the Applications folder instead.
    EXPECT_EQ(ShowDialog("/Users/Shared/Out/deeper", [](FolderDialogView& v) { v.PressAction(); }), "/Applications");
    // The returned path is checked once more, whoever answers: a queued answer through the link
    // comes back as nothing picked.
    for (const std::string& answer : {"/Users/Shared/Out", "/Users/Shared/Out/deeper", "/Users/Shared/Inside/Up"}) {
        SCOPED_TRACE(answer);
        TestHooks::PushFolderAnswer(answer);
        FolderDialogOptions o;
        EXPECT_EQ(SelectFolder(o), nullptr);
    }
    TestHooks::PushFolderAnswer("/Users/Shared/Sibling");
    FolderDialogOptions o;
    FileItemRef inside = SelectFolder(o);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->Path(), "/Users/Shared/Sibling");
    // Nothing was made outside.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}
