// Deleting, moving, copying and creating folders on real files under the test's mac root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/windows/Controls.h"
#include "platform/scripted/TestHooks.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"
#include "tests/common/OrdinaryUser.h"
#include "tests/support/SupportTestUtil.h"

namespace fs = std::filesystem;
using testkit::Host;
using testkit::ReadFile;
using testkit::WriteFile;

namespace {

unsigned ModeOf(const std::string& host) {
    struct stat st {};
    lstat(host.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(FileOps, DeleteTreeNeverFollowsLinks) {
    // An outside folder with a locked-down mode, reached by links from inside the tree and as
    // the top path itself.
    WriteFile("/Outside/keep.txt", "keep");
    chmod(Host("/Outside").c_str(), 0750);
    chmod(Host("/Outside/keep.txt").c_str(), 0600);
    WriteFile("/Tree/App.app/Contents/MacOS/App", "bin");
    WriteFile("/Tree/App.app/Contents/Info.plist", "plist");
    symlink(Host("/Outside").c_str(), Host("/Tree/App.app/Contents/outside-link").c_str());
    symlink(Host("/Outside/keep.txt").c_str(), Host("/Tree/file-link").c_str());
    symlink(Host("/Outside").c_str(), Host("/TopLink").c_str());

    ViewConst::DeleteFolderOrApp("/TopLink");
    EXPECT_FALSE(supporttest::HostExists(Host("/TopLink")));
    ViewConst::DeleteFolderOrApp("/Tree/");
    EXPECT_FALSE(supporttest::HostExists(Host("/Tree")));

    EXPECT_EQ(ReadFile("/Outside/keep.txt"), "keep");
    EXPECT_EQ(ModeOf(Host("/Outside")), 0750u);
    EXPECT_EQ(ModeOf(Host("/Outside/keep.txt")), 0600u);

    // Nothing there: nothing happens, and it may be called again.
    ViewConst::DeleteFolderOrApp("/Tree/");
    ViewConst::DeleteFolderOrApp("");
    ViewConst::DeleteFile("/Outside");   // a folder holding items stays
    EXPECT_TRUE(fs::exists(Host("/Outside/keep.txt")));
}

TEST(FileOps, RenameReportsTheRealOutcome) {
    WriteFile("/a/Data", "data");
    struct Case { std::string from, to; bool want; };
    const std::vector<Case> refused = {
        {"/a/Data", "/a/data"},          // the same item ignoring case
        {"/a/Data", "/a//Data"},         // ... or spelling
        {"/a/Data", "/a/./Data"},
        {"/a/Data", "/a/b/../Data"},
        {"/a/Data", "/a/Data/"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(ViewConst::RenameFile(c.from, c.to)) << c.to;
        EXPECT_EQ(ReadFile("/a/Data"), "data") << c.to;
    }
    // Missing source: false, destination untouched.
    WriteFile("/a/dest", "old");
    EXPECT_FALSE(ViewConst::RenameFile("/a/missing", "/a/dest"));
    EXPECT_EQ(ReadFile("/a/dest"), "old");
    // Existing destination file: replaced.
    EXPECT_TRUE(ViewConst::RenameFile("/a/Data", "/a/dest"));
    EXPECT_EQ(ReadFile("/a/dest"), "data");
    EXPECT_FALSE(fs::exists(Host("/a/Data")));
    // A move that cannot happen (no such folder on the way) is reported as failed.
    EXPECT_FALSE(ViewConst::RenameFile("/a/dest", "/nofolder/sub/x"));
    EXPECT_EQ(ReadFile("/a/dest"), "data");
    // Relative paths give no item.
    EXPECT_FALSE(ViewConst::RenameFile("a/dest", "/a/x"));
}

TEST(FileOps, CopiesReplaceOnlyOnSuccess) {
    WriteFile("/src/file.bin", std::string(5000, 'S'));
    WriteFile("/src/tree/one.txt", "one");
    WriteFile("/src/tree/sub/two.txt", "two");
    WriteFile("/dst/file.bin", "old file");
    WriteFile("/dst/folder/inner.txt", "inner");

    EXPECT_TRUE(ViewConst::CopyFile("/src/file.bin", "/dst/file.bin"));
    EXPECT_TRUE(ReadFile("/dst/file.bin") == std::string(5000, 'S'));

    // CopyFileB removes a folder holding items and puts the copy in its place.
    EXPECT_TRUE(ViewConst::CopyFileB("/src/tree", "/dst/folder"));
    EXPECT_EQ(ReadFile("/dst/folder/one.txt"), "one");
    EXPECT_EQ(ReadFile("/dst/folder/sub/two.txt"), "two");
    EXPECT_FALSE(fs::exists(Host("/dst/folder/inner.txt")));

    // CopyFile merges a folder into a folder holding items; a file cannot replace one.
    WriteFile("/dst/merge/mine.txt", "mine");
    EXPECT_TRUE(ViewConst::CopyFile("/src/tree", "/dst/merge"));
    EXPECT_EQ(ReadFile("/dst/merge/mine.txt"), "mine");
    EXPECT_EQ(ReadFile("/dst/merge/sub/two.txt"), "two");
    EXPECT_FALSE(ViewConst::CopyFile("/src/file.bin", "/dst/merge"));
    EXPECT_EQ(ReadFile("/dst/merge/mine.txt"), "mine");

    // A copy that fails half-way (the stream gives out after 1 KiB): the old destination is
    // intact, with no half-written neighbour beside it.
    {
        supporttest::FileSizeLimit limit(1024);
        for (auto copy : {&ViewConst::CopyFile, &ViewConst::CopyFileB}) {
            EXPECT_FALSE(copy("/src/file.bin", "/dst/file.bin"));
            EXPECT_TRUE(ReadFile("/dst/file.bin") == std::string(5000, 'S'));
        }
    }
    EXPECT_EQ(supporttest::EntriesIn(Host("/dst")), 3);   // file.bin, folder, merge
    // A source that cannot be read (permissions bind only an ordinary user).
    testkit::AsOrdinaryUser({Host("/src"), Host("/dst")}, [] {
        WriteFile("/src/locked.bin", "secret", 0000);
        EXPECT_FALSE(ViewConst::CopyFileB("/src/locked.bin", "/dst/file.bin"));
        EXPECT_TRUE(ReadFile("/dst/file.bin") == std::string(5000, 'S'));
        EXPECT_EQ(supporttest::EntriesIn(Host("/dst")), 3);
    });
    EXPECT_TRUE(fs::exists(Host("/src/locked.bin")));
    EXPECT_FALSE(ViewConst::CopyFile("/src/missing", "/dst/file.bin"));
    EXPECT_TRUE(ReadFile("/dst/file.bin") == std::string(5000, 'S'));
    EXPECT_FALSE(ViewConst::CopyFile("", "/dst/x"));
}

// A folder copied onto an older copy of itself: every file replaces its older copy, what only the
// destination holds stays, and a link in the destination is replaced, never written through.
TEST(FileOps, AFolderOverItsOlderCopyReplacesItsFiles) {
    WriteFile("/src/Docs/a.txt", "new a");
    WriteFile("/src/Docs/sub/b.txt", "new b");
    WriteFile("/src/Docs/fresh.txt", "fresh");
    WriteFile("/src/Docs/linked/x.txt", "new x");
    WriteFile("/src/Docs/clash", "a file");
    WriteFile("/dst/Docs/a.txt", "old a");
    WriteFile("/dst/Docs/sub/b.txt", "old b");
    WriteFile("/dst/Docs/mine.txt", "mine");
    WriteFile("/dst/Docs/clash/keep.txt", "a folder holding items");
    WriteFile("/Outside/x.txt", "not ours");
    symlink(Host("/Outside").c_str(), Host("/dst/Docs/linked").c_str());

    // The file that cannot take the place of a folder holding items makes the result false; the
    // rest is still copied.
    EXPECT_FALSE(ViewConst::CopyFile("/src/Docs", "/dst/Docs"));
    EXPECT_EQ(ReadFile("/dst/Docs/a.txt"), "new a");
    EXPECT_EQ(ReadFile("/dst/Docs/sub/b.txt"), "new b");
    EXPECT_EQ(ReadFile("/dst/Docs/fresh.txt"), "fresh");
    EXPECT_EQ(ReadFile("/dst/Docs/mine.txt"), "mine");
    EXPECT_EQ(ReadFile("/dst/Docs/clash/keep.txt"), "a folder holding items");
    EXPECT_FALSE(fs::is_symlink(Host("/dst/Docs/linked")));
    EXPECT_EQ(ReadFile("/dst/Docs/linked/x.txt"), "new x");
    EXPECT_EQ(ReadFile("/Outside/x.txt"), "not ours");
    EXPECT_EQ(supporttest::EntriesIn(Host("/dst/Docs")), 6) << "no half-written neighbour stays";

    // Without the clash, copying again onto the copy succeeds (a re-installation).
    fs::remove(Host("/src/Docs/clash"));
    WriteFile("/src/Docs/a.txt", "newer a");
    EXPECT_TRUE(ViewConst::CopyFile("/src/Docs", "/dst/Docs"));
    EXPECT_EQ(ReadFile("/dst/Docs/a.txt"), "newer a");
}

// Names as long as the disk takes (248 to 255 bytes, ASCII or UTF-8) are copied, replaced,
// scrambled and moved like any other: the hidden neighbours made on the way stay within the
// limit, and none is left behind.
TEST(FileOps, NamesAsLongAsTheDiskTakes) {
    std::string utf8;
    while (utf8.size() + 2 <= 255) utf8 += "\xC3\xA9";
    utf8 += "x";   // 255 bytes
    const std::vector<std::string> names = {std::string(248, 'a'), std::string(251, 'b'), std::string(254, 'c') + "1",
                                            std::string(254, 'c') + "2", utf8};
    fs::create_directories(Host("/dst"));
    fs::create_directories(Host("/copies"));
    for (const std::string& name : names) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes");
        ASSERT_LE(name.size(), 255u);
        const std::string src = "/src/" + name, dst = "/dst/" + name, tree = "/tree/" + name;
        WriteFile(src, "first " + name.substr(0, 8));
        WriteFile(tree + "/" + name, "inside");
        // Onto a new destination, then over it.
        EXPECT_TRUE(ViewConst::CopyFile(src, dst));
        EXPECT_EQ(ReadFile(dst), "first " + name.substr(0, 8));
        WriteFile(src, "second");
        EXPECT_TRUE(ViewConst::CopyFile(src, dst));
        EXPECT_EQ(ReadFile(dst), "second");
        EXPECT_TRUE(ViewConst::CopyFileB(src, dst));
        EXPECT_EQ(ReadFile(dst), "second");
        // A folder of such a name, holding such a name, onto an earlier copy.
        EXPECT_TRUE(ViewConst::CopyFileB(tree, "/copies/" + name));
        EXPECT_TRUE(ViewConst::CopyFileB(tree, "/copies/" + name));
        EXPECT_EQ(ReadFile("/copies/" + name + "/" + name), "inside");
        // Scrambled in place of itself, and back.
        EXPECT_TRUE(ViewConst::EncryptDecryptFileEnd(dst, true));
        EXPECT_NE(ReadFile(dst), "second");
        EXPECT_TRUE(ViewConst::EncryptDecryptFileEnd(dst, false));
        EXPECT_EQ(ReadFile(dst), "second");
    }
    // Only the copies themselves: no neighbour stayed.
    EXPECT_EQ(supporttest::EntriesIn(Host("/dst")), static_cast<int>(names.size()));
    EXPECT_EQ(supporttest::EntriesIn(Host("/copies")), static_cast<int>(names.size()));
}

// Replacing a file is one rename: a reader never finds the destination missing, whichever
// operation replaces it.
TEST(FileOps, ReplacingAFileLeavesNoMomentWithoutIt) {
    WriteFile("/src/file.bin", "source");
    WriteFile("/dst/file.bin", "old");
    const std::string dest = Host("/dst/file.bin");
    std::atomic<bool> stop{false};
    std::atomic<int> missing{0};
    std::thread reader([&] {
        struct stat st {};
        while (!stop)
            if (lstat(dest.c_str(), &st) != 0) ++missing;
    });
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(ViewConst::CopyFile("/src/file.bin", "/dst/file.bin"));
        EXPECT_TRUE(ViewConst::CopyFileB("/src/file.bin", "/dst/file.bin"));
        WriteFile("/src/moved.bin", "moved");
        EXPECT_TRUE(ViewConst::RenameFile("/src/moved.bin", "/dst/file.bin"));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(ReadFile("/dst/file.bin"), "moved");
    EXPECT_EQ(supporttest::EntriesIn(Host("/dst")), 1);
}

TEST(FileOps, CopyFolderJudgesEveryChild) {
    WriteFile("/src/a.txt", "a");
    WriteFile("/src/b.txt", "b");
    WriteFile("/src/sub/c.txt", "c");
    EXPECT_TRUE(ViewConst::CopyFolder("/src", "/copy"));
    EXPECT_EQ(ReadFile("/copy/sub/c.txt"), "c");
    // A child that cannot be copied (a file already at its target) makes the result false,
    // while the other children are still copied.
    fs::remove(Host("/copy/b.txt"));
    EXPECT_FALSE(ViewConst::CopyFolder("/src", "/copy"));
    EXPECT_EQ(ReadFile("/copy/b.txt"), "b");
    // A file at the destination leaves no place for the children: false, and nothing is
    // written beside it.
    WriteFile("/plain", "plain");
    EXPECT_FALSE(ViewConst::CopyFolder("/src", "/plain"));
    EXPECT_EQ(ReadFile("/plain"), "plain");
    for (const char* stray : {"/plaina.txt", "/plainb.txt", "/plainsub"})
        EXPECT_FALSE(fs::exists(Host(stray))) << stray;
    // Nor is a destination inside the source: refused before anything is made.
    EXPECT_FALSE(ViewConst::CopyFolder("/src", "/src/sub/inner"));
    EXPECT_FALSE(fs::exists(Host("/src/sub/inner")));
    EXPECT_FALSE(ViewConst::CopyFile("/src", "/src/sub/inner"));
    EXPECT_FALSE(fs::exists(Host("/src/sub/inner")));
    EXPECT_EQ(supporttest::EntriesIn(Host("/src/sub")), 1);
    // A link to a folder above is not followed forever.
    symlink(Host("/src").c_str(), Host("/src/sub/loop").c_str());
    EXPECT_FALSE(ViewConst::CopyFolder("/src", "/copy2"));
    EXPECT_EQ(ReadFile("/copy2/sub/c.txt"), "c");
    // A folder of many files (copied side by side) beside a sub-folder: every file arrives, and
    // one that cannot be copied is told, the others still copied.
    constexpr int kMany = 300;
    for (int i = 0; i < kMany; ++i) WriteFile("/many/f" + std::to_string(i), std::to_string(i));
    WriteFile("/many/sub/inner.txt", "inner");
    EXPECT_TRUE(ViewConst::CopyFolder("/many", "/manycopy"));
    for (int i = 0; i < kMany; ++i) EXPECT_EQ(ReadFile("/manycopy/f" + std::to_string(i)), std::to_string(i)) << i;
    EXPECT_EQ(ReadFile("/manycopy/sub/inner.txt"), "inner");
    EXPECT_EQ(supporttest::EntriesIn(Host("/manycopy")), kMany + 1);
    fs::remove(Host("/manycopy/f100"));
    EXPECT_FALSE(ViewConst::CopyFolder("/many", "/manycopy"));
    EXPECT_EQ(ReadFile("/manycopy/f100"), "100");
}

TEST(FileOps, ForceDirectoriesReportsTheLevelItStopsAt) {
    GlobalsLu::LumenoInit();
    ViewConst::ForceDirectories("/Users/me/new/deeper/", true);
    EXPECT_TRUE(fs::is_directory(Host("/Users/me/new/deeper")));
    EXPECT_EQ(GlobalsLu::gConflictType, 0);

    // Nothing to do leaves the message code as it was.
    for (std::string p : {"", "/", "/Users/me/new"}) {
        GlobalsLu::gConflictType = 7;
        ViewConst::ForceDirectories(p, true);
        EXPECT_EQ(GlobalsLu::gConflictType, 7) << p;
    }

    WriteFile("/Users/me/x", "a file in the way");
    supporttest::Seen seen;
    platform::TestHooks::PushAnswer(supporttest::Record(&seen, "force-directories-file", "OK"));
    ViewConst::ForceDirectories("/Users/me/x/y", true);
    EXPECT_EQ(seen.shown, 1);
    EXPECT_EQ(seen.title, "Error Message");
    EXPECT_EQ(seen.text, "FILE ALREADY EXISTS.\n\nA file already exists at this path: /Users/me/x");
    EXPECT_EQ(seen.visibleButtons, "OK");
    EXPECT_EQ(GlobalsLu::gConflictType, 999);
    EXPECT_FALSE(fs::exists(Host("/Users/me/x/y")));

    ViewConst::ForceDirectories("/Users/me/x/y", false);   // no answer queued: must show nothing
    EXPECT_EQ(GlobalsLu::gConflictType, 0);

    // A level that cannot be made (a name too long for any file system) is a missing volume.
    const std::string tooLong = "/Users/me/" + std::string(300, 'n');
    supporttest::Seen vol;
    platform::TestHooks::PushAnswer(supporttest::Record(&vol, "force-directories-volume", "OK"));
    ViewConst::ForceDirectories(tooLong + "/b", true);
    EXPECT_EQ(vol.text, "VOLUME NOT FOUND.\n\nThis volume does not exist: " + tooLong);
    EXPECT_EQ(GlobalsLu::gErrorString, vol.text);
    EXPECT_EQ(GlobalsLu::gConflictType, 999);
    EXPECT_EQ(platform::TestHooks::Pending(), 0);
}

TEST(FileOps, ZipExpansionTakesAnyNameLiterally) {
    // A folder with blanks, quotes and a command substitution in its name; a hostile command
    // would create the marker.
    const std::string marker = testkit::ScratchHost() + "/ran";
    const std::string odd = "/Users/it's \"odd\" $(touch " + marker + ") `touch " + marker + "`";
    fs::create_directories(Host(odd));
    const std::string content = testkit::ScratchHost() + "/content";
    fs::create_directories(content + "/Pkg");
    {
        std::ofstream(content + "/Pkg/readme.txt") << "hello";
    }
    const std::string built = testkit::ScratchHost() + "/built.zip";
    ASSERT_EQ(std::system(("cd '" + content + "' && bsdtar -a -cf '" + built + "' Pkg").c_str()), 0);
    fs::copy_file(built, Host(odd + "/pay load.zip"));

    EXPECT_TRUE(ViewConst::ZipFileToFolder(odd + "/pay load.zip", odd + "/out dir", false));
    EXPECT_EQ(ReadFile(odd + "/out dir/Pkg/readme.txt"), "hello");
    EXPECT_FALSE(fs::exists(marker));

    // Replace removes what the folder held before; a damaged archive answers false.
    WriteFile(odd + "/out dir/stale.txt", "stale");
    EXPECT_TRUE(ViewConst::ZipFileToFolder(odd + "/pay load.zip", odd + "/out dir", true));
    EXPECT_FALSE(fs::exists(Host(odd + "/out dir/stale.txt")));
    WriteFile("/bad.zip", "not a zip");
    EXPECT_FALSE(ViewConst::ZipFileToFolder("/bad.zip", "/out", false));
    EXPECT_FALSE(ViewConst::ZipFileToFolder("/missing.zip", "/out", false));
    EXPECT_FALSE(fs::exists(marker));
}

TEST(FileOps, ReadsPermissionsAndVisibility) {
    WriteFile("/d/bytes.bin", std::string("\x00\xFF\x80zz", 5), 0600);
    platform::Text t;
    ViewConst::DataFileRead("/d/bytes.bin", t);
    EXPECT_EQ(t.bytes, std::string("\x00\xFF\x80zz", 5));
    ViewConst::DataFileRead("/d/missing", t);
    EXPECT_EQ(t.bytes, "");

    ViewConst::AllUsersFullAccess("/d/bytes.bin");
    EXPECT_EQ(ModeOf(Host("/d/bytes.bin")), 0777u);
    // The bits are added, as "ugo+rwx" does: a folder's sticky bit stays.
    fs::create_directories(Host("/d/shared"));
    chmod(Host("/d/shared").c_str(), 01700);
    ViewConst::AllUsersFullAccess("/d/shared");
    EXPECT_EQ(ModeOf(Host("/d/shared")), 01777u);
    // Through a link: the link's target keeps its mode.
    WriteFile("/d/target", "t", 0600);
    symlink(Host("/d/target").c_str(), Host("/d/link").c_str());
    ViewConst::AllUsersFullAccess("/d/link");
    EXPECT_EQ(ModeOf(Host("/d/target")), 0600u);

    ViewConst::SetInvisible("/d/bytes.bin");
    EXPECT_FALSE(GlobalsLu::MyGetFolderItem("/d/bytes.bin")->Visible());
    ViewConst::SetInvisible("/d/none");   // nothing there, nothing happens
}

}  // namespace
