// The target folder picked in the real folder dialog: inside the emulated Mac, a pick is a mac
// path the installation can write to.
#include <gtest/gtest.h>

#include <filesystem>

#include "installer/VarnoStubWindow.h"
#include "platform/windows/FolderDialog.h"
#include "platform/mac/MacPaths.h"
#include "platform/scripted/TestHooks.h"
#include "tests/common/TestRoot.h"

TEST(TargetFolderDialog, APickInTheDialogIsAWritableMacFolder) {
    std::filesystem::create_directories(testkit::Host("/Applications/Tools"));
    struct Case {
        std::string what;
        std::function<void(platform::FolderDialogView&)> user;
        bool emptyOnCancel;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a folder of the start", [](platform::FolderDialogView& v) { v.SelectItem("Tools"); v.PressAction(); }, true,
         "/Applications/Tools"},
        {"the home folder from the side bar",
         [](platform::FolderDialogView& v) { v.ClickPlace(platform::MacPaths::LoginName()); v.PressAction(); }, true,
         platform::MacPaths::HomeFolder().substr(0, platform::MacPaths::HomeFolder().size() - 1)},
        {"cancel, empty", [](platform::FolderDialogView& v) { v.PressCancel(); }, true, ""},
        {"cancel, the start", [](platform::FolderDialogView& v) { v.PressCancel(); }, false, "/Applications/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VarnoStubWindow w;
        std::string where;
        platform::TestHooks::PushFolderDialogUser([&](platform::FolderDialogView& v) {
            where = v.Where();
            c.user(v);
        });
        // No "Cannot write to selected location." either: strict hooks fail on any message.
        EXPECT_EQ(w.SelectTargetFolder("/Applications/", c.emptyOnCancel), c.expected);
        EXPECT_EQ(where, "/Applications/");
    }
}
