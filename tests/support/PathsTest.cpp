// Path strings, file items, the application's folder and the library's start-up state.
#include <gtest/gtest.h>

#include "platform/app/Application.h"
#include "platform/mac/MacPaths.h"
#include "platform/launch/Process.h"
#include "platform/app/Ticks.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"
#include "tests/support/SupportTestUtil.h"

namespace {

// Each row names one path operation, its input and the expected result; the lambda dispatches on
// that name so one loop checks every row, and a misspelt name yields "?", which no expected value
// matches.
TEST(Paths, StringOperationsFollowTheirTable) {
    struct Case { const char* op; std::string in; std::string want; };
    auto run = [](const std::string& op, const std::string& in) -> std::string {
        if (op == "ExtractFilePath") return ViewConst::ExtractFilePath(in);
        if (op == "MyExtractFilePath") return ViewConst::MyExtractFilePath(in);
        if (op == "ExtractFileName") return ViewConst::ExtractFileName(in);
        if (op == "ExtractFileExt") return ViewConst::ExtractFileExt(in);
        // DropTrailingPathSeparator works in place, so the row's input is copied first; the rows
        // show it removes just one separator, so "/a/b//" becomes "/a/b/" and "/" becomes "".
        if (op == "Drop") { std::string s = in; ViewConst::DropTrailingPathSeparator(s); return s; }
        return "?";
    };
    // ExtractFilePath keeps the trailing separator, while MyExtractFilePath drops it and, for a
    // path inside a folder ending ".app" in either letter case, returns the folder above that
    // bundle, so "/Apps/X.app/Data" gives "/Apps". ExtractFileExt looks only at the last dot of
    // the last name: "c.tar.gz" gives ".gz", and a dot in a folder name ("/a.b/c") gives nothing.
    const std::vector<Case> cases = {
        {"ExtractFilePath", "/a/b/c.zip", "/a/b/"}, {"ExtractFilePath", "/a/b/", "/a/b/"},
        {"ExtractFilePath", "name", ""},
        {"MyExtractFilePath", "/a/b/c.zip", "/a/b"}, {"MyExtractFilePath", "/Apps/X.app/Data", "/Apps"},
        {"MyExtractFilePath", "/Apps/X.APP/", "/Apps"}, {"MyExtractFilePath", "/file", ""},
        {"MyExtractFilePath", "name", ""},
        {"ExtractFileName", "/a/b/c.zip", "c.zip"}, {"ExtractFileName", "/a/b/", ""},
        {"ExtractFileName", "name", "name"},
        {"ExtractFileExt", "/a/b/c.tar.gz", ".gz"}, {"ExtractFileExt", "/a.b/c", ""},
        {"ExtractFileExt", "/a/.hidden", ".hidden"}, {"ExtractFileExt", "/a/b.", "."},
        {"ExtractFileExt", "", ""},
        {"Drop", "/a/b//", "/a/b/"}, {"Drop", "/", ""}, {"Drop", "", ""},
    };
    // Streaming the operation and input names the failing row in the test output.
    for (const auto& c : cases) EXPECT_EQ(run(c.op, c.in), c.want) << c.op << "(" << c.in << ")";

    // ChangeFileExt replaces only the last name's extension: an empty extension strips ".zip", a
    // name without one gets the new one appended, and the dot inside the folder "/a.b" is left
    // alone.
    EXPECT_EQ(ViewConst::ChangeFileExt("/a/b.zip", ""), "/a/b");
    EXPECT_EQ(ViewConst::ChangeFileExt("/a/b", ".zip"), "/a/b.zip");
    EXPECT_EQ(ViewConst::ChangeFileExt("/a.b/c", ".d"), "/a.b/c.d");
    EXPECT_EQ(ViewConst::ChangeFileExt("", ".x"), ".x");
    EXPECT_EQ(ViewConst::GetPathSeparator(), "/");

    // The rows behave as if the path were split on "/" and the first `level` pieces joined again:
    // "/a/b/c" splits into "", "a", "b", "c", so level 1 gives "", level 2 gives "/a", and level 4
    // gives the whole path. Any level outside 1 to the piece count gives "", so "a/b" at level 3
    // is empty.
    struct Level { std::string path; std::int64_t level; std::string want; };
    const std::vector<Level> levels = {
        {"/a/b/c", 1, ""}, {"/a/b/c", 2, "/a"}, {"/a/b/c", 3, "/a/b"}, {"/a/b/c", 4, "/a/b/c"},
        {"/a/b/c", 5, ""}, {"/a/b/c", 0, ""}, {"/a/b/c", -3, ""},
        {"a/b", 1, "a"}, {"a/b", 2, "a/b"}, {"a/b", 3, ""},
    };
    for (const auto& c : levels)
        EXPECT_EQ(ViewConst::DirectoryPathExtract(c.path, c.level), c.want) << c.path << " @" << c.level;
    // The calls above leave gDebugStr set to "DPE3" as a side effect.
    EXPECT_EQ(ViewConst::gDebugStr, "DPE3");
}

// MyGetFolderItem gives null for an empty or relative path but an item for any absolute one, even
// a path that does not exist.
TEST(Paths, ItemsAndExistence) {
    EXPECT_EQ(GlobalsLu::MyGetFolderItem(""), nullptr);
    EXPECT_EQ(GlobalsLu::MyGetFolderItem("Applications/X"), nullptr);
    auto nowhere = GlobalsLu::MyGetFolderItem("/nowhere/x");
    ASSERT_NE(nowhere, nullptr);
    EXPECT_FALSE(nowhere->Exists());

    // An existing plain file, so the table has a row that is a file but not a folder.
    testkit::WriteFile("/Users/f.txt", "x");
    // FileExists is true for folders as well as files, and DirectoryExists only for folders. Both
    // are false for empty and relative paths, and "/" counts as existing but not as a folder.
    struct Case { std::string path; bool file, dir; };
    const std::vector<Case> cases = {
        {"/Applications/", true, true}, {"/Applications", true, true}, {"/", true, false},
        {"/Users/f.txt", true, false}, {"/Users/none", false, false}, {"", false, false},
        {"Users", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ViewConst::FileExists(c.path), c.file) << c.path;
        EXPECT_EQ(ViewConst::DirectoryExists(c.path), c.dir) << c.path;
    }
    // The existing application folder comes back with a trailing separator, while the item for the
    // absent "/Users/ghost/" comes back without one. A null item gives an empty string rather than
    // a crash.
    EXPECT_EQ(ViewConst::MyAbsolutePath(ViewConst::GetApplicationFolder()), "/Applications/");
    EXPECT_EQ(ViewConst::MyAbsolutePath(GlobalsLu::MyGetFolderItem("/Users/ghost/")), "/Users/ghost");
    EXPECT_EQ(ViewConst::MyAbsolutePath(nullptr), "");
}

TEST(Paths, ApplicationPathIsTheFolderAboveTheBundle) {
    // Without a live Application object, GetApplicationPath throws instead of returning a path.
    EXPECT_THROW(ViewConst::GetApplicationPath(), ViewConst::NilObjectException);
    platform::Application app;
    // With this flag set, the translocated row below returns its path instead of bringing up the
    // quarantine prompt.
    ViewConst::gIgnoreTranslocationError = true;
    struct Case { std::string exe, want; };
    // For a bundle executable the answer is the folder holding the ".app", found from the bundle's
    // own "Contents/MacOS" end rather than from the first folder called "Contents". A plain
    // executable gives its own folder, and every row ends in a separator.
    const std::vector<Case> cases = {
        {"/Applications/Example.app/Contents/MacOS/Example", "/Applications/"},
        {"/Example.app/Contents/MacOS/Example", "/"},
        // A folder named like the bundle's inner folder higher up does not fool it.
        {"/Users/me/CONTENTS.old/Example.app/Contents/MacOS/Example", "/Users/me/CONTENTS.old/"},
        {"/Users/me/Contents/Example.app/Contents/MacOS/Example", "/Users/me/Contents/"},
        {"/private/var/AppTranslocation/X/d/Example.app/Contents/MacOS/Example",
         "/private/var/AppTranslocation/X/d/"},
        {"/opt/tools/plain", "/opt/tools/"},
    };
    for (const auto& c : cases) {
        // GetApplicationPath reads the running executable through Process, so each row sets it
        // before the call.
        platform::Process::SetExecutableForTests(c.exe);
        EXPECT_EQ(ViewConst::GetApplicationPath(), c.want) << c.exe;
    }
}

// Under "/Volumes" (matched in any letter case) the next name is the volume, and an empty volume
// name means the boot disk. The boot disk's own mount drops its name and keeps a leading colon.
// Any other absolute path gets the boot volume name in front, so "/Users/me/x" becomes disk +
// ":Users:me:x". Relative and empty inputs come back unchanged.
TEST(Paths, CocoaToCarbonPath) {
    // Read at run time so the expectations follow the machine's boot volume.
    const std::string disk = platform::MacPaths::BootVolumeName();
    struct Case { std::string in, want; };
    const std::vector<Case> cases = {
        {"/Volumes/Data", "Data"},
        {"/Volumes//x", disk + ":x"},
        {"/volumes/Data/a", "Data:a"},
        {"/Volumes/" + disk + "/Docs/x", ":Docs:x"},
        {"/Users/me/x", disk + ":Users:me:x"},
        // Characters whose Mac Roman bytes would read as other UTF-8 characters come back as
        // themselves.
        {"/Users/\u221A\u00D1", disk + ":Users:\u221A\u00D1"},
        {"/Volumes/Data/\u221A\u00D1", "Data:\u221A\u00D1"},
        // ... and so do those Mac Roman cannot hold.
        {"/Users/\u65E5\u672C.tvh", disk + ":Users:\u65E5\u672C.tvh"},
        {"/Volumes/Data/\u0394/\u2013x", "Data:\u0394:\u2013x"},
        {"docs/x", "docs/x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ViewConst::CocoaToCarbonPath(c.in), c.want) << c.in;
}

TEST(LibraryState, StartUpAndProcessUtilities) {
    EXPECT_EQ(ViewConst::gLineBreak, "");
    EXPECT_EQ(ViewConst::gRandom, nullptr);
    EXPECT_FALSE(ViewConst::gIgnoreTranslocationError);
    // LumenoInit sets gLineBreak to a single "\n" and creates the random source.
    GlobalsLu::LumenoInit();
    EXPECT_EQ(ViewConst::gLineBreak, std::string(1, '\n'));
    auto first = ViewConst::gRandom;
    ASSERT_NE(first, nullptr);
    // Over 200 draws, both bounds of InRange are checked as inclusive limits: no value falls
    // outside 1000..9999.
    for (int i = 0; i < 200; ++i) {
        auto v = first->InRange(1000, 9999);
        ASSERT_GE(v, 1000);
        ASSERT_LE(v, 9999);
    }
    // A second start-up gives the same line break but replaces the random source with a new
    // object.
    GlobalsLu::LumenoInit();
    EXPECT_EQ(ViewConst::gLineBreak, "\n");
    EXPECT_NE(ViewConst::gRandom, first);

    // DebugConsole stores its argument in gDebugStr, even an empty one, and leaves gCR empty and
    // gDebugConsole off.
    ViewConst::DebugConsole("DPE2");
    EXPECT_EQ(ViewConst::gDebugStr, "DPE2");
    ViewConst::DebugConsole("");
    EXPECT_EQ(ViewConst::gDebugStr, "");
    EXPECT_EQ(ViewConst::gCR, "");
    EXPECT_FALSE(ViewConst::gDebugConsole);

    // Zero and negative waits return without reaching the next tick boundary's worth of time;
    // a one-second wait covers at least sixty ticks.
    for (std::int64_t s : {0, -5}) ViewConst::Sleep(s);
    // The start tick is read after the zero and negative sleeps, so only the one-second sleep is
    // timed.
    const std::int64_t start = platform::Ticks();
    ViewConst::Sleep(1);
    EXPECT_GE(platform::Ticks() - start, 60);
}

}  // namespace
