/*
 * Tests for FileItem and BinaryStream that run against an emulated root, where Mac-style paths
 * such as "/Applications" map to host paths under MacPaths::Root(). Each test builds its files
 * through FileItem or testkit helpers, then checks the results through FileItem queries,
 * LastErrorCode values, stat, or shell commands run with Shell::Run. Failed operations are
 * expected to return false or null and record an errno value on the item that was acted on. The
 * cross-file-system move test clears the emulated root for the whole process and must restore it
 * before its checks run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/files/FileItem.h"
#include "platform/mac/MacPaths.h"
#include "platform/mac/Shell.h"
#include "platform/files/Streams.h"
#include "tests/common/TestRoot.h"

using namespace platform;
namespace fs = std::filesystem;

// FromPath normalises its input: an empty path gives null, a relative path gets a leading "/", and
// a trailing slash is dropped. The root's Parent is null, and Child refuses "..".
TEST(FileItem, PathsNamesAndParents) {
    EXPECT_EQ(FileItem::FromPath(""), nullptr);
    auto rel = FileItem::FromPath("Applications/X");
    ASSERT_NE(rel, nullptr);
    EXPECT_EQ(rel->Path(), "/Applications/X");
    auto apps = FileItem::FromPath("/Applications/");
    EXPECT_EQ(apps->Path(), "/Applications");
    EXPECT_EQ(apps->Name(), "Applications");
    EXPECT_TRUE(apps->Exists());
    EXPECT_TRUE(apps->IsFolder());
    EXPECT_EQ(apps->HostPath(), MacPaths::Root() + "/Applications");
    EXPECT_EQ(apps->Parent()->Path(), "/");
    EXPECT_EQ(apps->Parent()->Parent(), nullptr);
    EXPECT_EQ(apps->Child("X.app")->Path(), "/Applications/X.app");
    EXPECT_EQ(apps->Child(".."), nullptr);
    EXPECT_EQ(FileItem::FromHostPath(MacPaths::Root() + "/Users")->Path(), "/Users");
    // A missing item answers every query with false or zero instead of failing.
    auto missing = FileItem::FromPath("/nowhere/x");
    EXPECT_FALSE(missing->Exists());
    EXPECT_FALSE(missing->IsFolder());
    EXPECT_EQ(missing->Length(), 0);
    EXPECT_FALSE(missing->IsWriteable());
    EXPECT_EQ(FileItem::SystemFolder()->Path(), "/System");
}

TEST(FileItem, ChildrenInNameOrderWithAliases) {
    auto dir = FileItem::FromPath("/Applications/Kids");
    ASSERT_TRUE(dir->CreateAsFolder());
    // The second creation fails because the folder now exists, and the errno is kept on the item.
    EXPECT_FALSE(dir->CreateAsFolder());
    EXPECT_EQ(dir->LastErrorCode(), EEXIST);
    std::string host = dir->HostPath();
    testkit::WriteFile("/Applications/Kids/b", "bb");
    testkit::WriteFile("/Applications/Kids/B", "B");
    testkit::WriteFile("/Applications/Kids/a.txt", "hello");
    fs::create_directory(host + "/sub");
    fs::create_symlink("a.txt", host + "/link");
    fs::create_symlink("gone", host + "/zdangling");
    // The six entries are b, B, a.txt, sub, link and zdangling.
    ASSERT_EQ(dir->Count(), 6);
    std::vector<std::string> names;
    for (int i = 1; i <= dir->Count(); ++i) names.push_back(dir->TrueChildAt(i)->Name());
    // Names sort by byte value, so uppercase "B" (0x42) comes before "a.txt" (0x61) and both come
    // before lowercase "b".
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a.txt", "b", "link", "sub", "zdangling"}));
    // Indices run from 1 to Count(), so 0 and 7 are both out of range.
    EXPECT_EQ(dir->TrueChildAt(0), nullptr);
    EXPECT_EQ(dir->TrueChildAt(7), nullptr);

    auto link = dir->TrueChildAt(4);
    EXPECT_TRUE(link->IsAlias());
    // ChildAt follows an alias to its target, while TrueChildAt returns the link itself. Length
    // also reports the target's 5 bytes of "hello".
    EXPECT_EQ(dir->ChildAt(4)->Path(), "/Applications/Kids/a.txt");
    EXPECT_EQ(link->Length(), 5);
    auto dangling = dir->TrueChildAt(6);
    // A dangling link still exists as a link, but it resolves to nothing, so ChildAt gives null.
    EXPECT_TRUE(dangling->Exists());
    EXPECT_TRUE(dangling->IsAlias());
    EXPECT_EQ(dir->ChildAt(6), nullptr);
    EXPECT_EQ(dangling->Resolved(), nullptr);

    // A folder reports length 0, and a plain file reports Count 0.
    EXPECT_EQ(dir->Child("sub")->Length(), 0);
    EXPECT_EQ(dir->Child("a.txt")->Length(), 5);
    EXPECT_EQ(dir->Child("a.txt")->Count(), 0);

    // Delete removes a link itself, never its target, and refuses a full folder.
    EXPECT_TRUE(link->Delete());
    EXPECT_TRUE(fs::exists(host + "/a.txt"));
    // The folder still holds files, so deletion fails with ENOTEMPTY.
    EXPECT_FALSE(dir->Delete());
    EXPECT_EQ(dir->LastErrorCode(), ENOTEMPTY);
    EXPECT_TRUE(dir->Child("sub")->Delete());
    // This is a fresh item for the deleted folder, so a second delete finds nothing and reports
    // ENOENT.
    auto sub = dir->Child("sub");
    EXPECT_FALSE(sub->Delete());
    EXPECT_EQ(sub->LastErrorCode(), ENOENT);
}

TEST(FileItem, CopyStreamsLargeFilesAndKeepsMode) {
    // The size is not a multiple of the 1 MiB chunk, so the writer makes 25 writes and the last
    // one is only 123 bytes. This exercises a partial final block.
    const std::size_t size = 24 * 1024 * 1024 + 123;
    std::string host = MacPaths::ToHost("/Applications/big.bin");
    {
        std::ofstream out(host, std::ios::binary);
        std::string chunk(1 << 20, '\0');
        // The pattern varies across the chunk, so cmp would catch bytes that end up in the wrong
        // place.
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7 + i / 251);
        for (std::size_t done = 0; done < size; done += chunk.size())
            out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
    }
    // An unusual mode lets the test confirm that CopyTo carries the permission bits over.
    chmod(host.c_str(), 0751);
    auto src = FileItem::FromPath("/Applications/big.bin");
    // The blank in the name makes cmp depend on ShellPath quoting.
    auto dst = FileItem::FromPath("/Users/big copy.bin");
    ASSERT_TRUE(src->CopyTo(*dst)) << src->LastErrorCode();
    EXPECT_EQ(dst->Length(), static_cast<std::int64_t>(size));
    struct stat st {};
    ASSERT_EQ(stat(dst->HostPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u);
    // cmp exits with 0 only when the two files match byte for byte.
    auto cmp = Shell::Run("cmp " + src->ShellPath() + " " + dst->ShellPath());
    EXPECT_EQ(cmp.exitStatus, 0) << cmp.output;

    // An existing destination is never overwritten.
    EXPECT_FALSE(src->CopyTo(*dst));
    EXPECT_EQ(src->LastErrorCode(), EEXIST);
    // A folder copies as an empty folder.
    auto folderCopy = FileItem::FromPath("/Users/AppsCopy");
    // Copying a folder does not copy its contents, so the copy has Count 0.
    EXPECT_TRUE(FileItem::FromPath("/Applications")->CopyTo(*folderCopy));
    EXPECT_TRUE(folderCopy->IsFolder());
    EXPECT_EQ(folderCopy->Count(), 0);
}

TEST(FileItem, MoveRenamesAndReportsFailures) {
    testkit::WriteFile("/Applications/m.txt", "move me");
    auto src = FileItem::FromPath("/Applications/m.txt");
    // The destination's parent folders do not exist, so the move fails with ENOENT and leaves the
    // source in place.
    auto lost = FileItem::FromPath("/Applications/no/such/folder/m.txt");
    EXPECT_FALSE(src->MoveTo(*lost));
    EXPECT_EQ(src->LastErrorCode(), ENOENT);
    EXPECT_TRUE(src->Exists());

    testkit::WriteFile("/Applications/other.txt", "keep me");
    // An existing destination is refused with EEXIST, and its content stays unchanged.
    EXPECT_FALSE(src->MoveTo(*FileItem::FromPath("/Applications/other.txt")));
    EXPECT_EQ(src->LastErrorCode(), EEXIST);
    EXPECT_EQ(testkit::ReadFile("/Applications/other.txt"), "keep me");

    auto dest = FileItem::FromPath("/Users/m.txt");
    EXPECT_TRUE(src->MoveTo(*dest));
    EXPECT_FALSE(src->Exists());
    EXPECT_EQ(testkit::ReadFile("/Users/m.txt"), "move me");
}

TEST(FileItem, MoveAcrossFileSystemsCopiesThenDeletes) {
    std::string scratch = testkit::ScratchHost();
    struct stat a {}, b {};
    // The test needs /dev/shm to sit on a different device from the scratch area and to be
    // writable. Otherwise it skips.
    if (stat(scratch.c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to move onto";
    // Host paths on both sides: leave the emulated root for this test.
    std::string root = testkit::RootHost();
    // With the root cleared, FromPath treats the scratch and /dev/shm paths as host paths.
    unsetenv("VARNO_MAC_ROOT");
    MacPaths::SetRootForProcess("");
    fs::create_directories(scratch + "/tree/inner");
    std::ofstream(scratch + "/tree/inner/f.txt") << "payload";
    fs::create_symlink("inner/f.txt", scratch + "/tree/l");
    // The process id keeps the target name apart between concurrent runs, and remove_all clears
    // any leftover from an earlier run.
    std::string target = "/dev/shm/varno-move-" + std::to_string(getpid());
    fs::remove_all(target);
    auto src = FileItem::FromPath(scratch + "/tree");
    auto dst = FileItem::FromPath(target);
    bool moved = src->MoveTo(*dst);
    // Results are saved into locals so that cleanup and the root restore run before any check is
    // evaluated.
    int err = src->LastErrorCode();
    bool gone = !fs::exists(scratch + "/tree");
    std::ifstream in(target + "/inner/f.txt");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    // The link must arrive as a symlink and not as a copy of its target.
    bool linkKept = fs::is_symlink(target + "/l");
    fs::remove_all(target);
    setenv("VARNO_MAC_ROOT", root.c_str(), 1);
    MacPaths::SetRootForProcess(root);
    EXPECT_TRUE(moved) << err;
    EXPECT_TRUE(gone);
    EXPECT_EQ(content, "payload");
    EXPECT_TRUE(linkKept);
}

TEST(FileItem, ShellPathSurvivesHostileNames) {
    // Several names contain shell metacharacters that would run commands or split words if
    // ShellPath did not quote them.
    std::vector<std::string> names = {
        "plain", "with blank", "it's", "\"quoted\"", "$(touch pwned)", "`touch pwned`",
        "semi;colon&amp|pipe", "new\nline", "back\\slash", "star*?[x]", "-dash", "'';'",
    };
    auto dir = FileItem::FromPath("/Applications");
    for (const auto& n : names) {
        testkit::WriteFile("/Applications/" + n, "content of " + n);
        auto item = dir->Child(n);
        ASSERT_TRUE(item->Exists()) << n;
        // The "--" stops "-dash" from being read as an option to cat.
        auto r = Shell::Run("cat -- " + item->ShellPath());
        EXPECT_EQ(r.exitStatus, 0) << n << ": " << r.output;
        EXPECT_EQ(r.output, "content of " + n);
    }
    // No injected touch may have created "pwned", either in the working directory or in the
    // emulated folder.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(MacPaths::ToHost("/Applications/pwned")));
}

TEST(FileItem, VisibilityAndPermissions) {
    testkit::WriteFile("/Applications/shown", "x");
    testkit::WriteFile("/Applications/.hidden", "x");
    auto shown = FileItem::FromPath("/Applications/shown");
    EXPECT_TRUE(shown->Visible());
    EXPECT_TRUE(shown->SetVisible(false));
    EXPECT_FALSE(shown->Visible());
    EXPECT_TRUE(shown->SetVisible(true));
    EXPECT_TRUE(shown->Visible());
    auto hidden = FileItem::FromPath("/Applications/.hidden");
    // A name starting with a dot stays invisible even after SetVisible(true).
    EXPECT_FALSE(hidden->Visible());
    hidden->SetVisible(true);
    EXPECT_FALSE(hidden->Visible());

    EXPECT_TRUE(shown->SetPermissions(0640));
    struct stat st {};
    stat(shown->HostPath().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    fs::create_symlink("shown", shown->Parent()->HostPath() + "/ln");
    auto ln = FileItem::FromPath("/Applications/ln");
    // SetPermissions on a link fails and leaves the target's mode at 0640.
    EXPECT_FALSE(ln->SetPermissions(0777));
    stat(shown->HostPath().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Streams, ReadWriteAndExclusiveCreation) {
    auto item = FileItem::FromPath("/Users/s.bin");
    {
        auto s = BinaryStream::Create(*item);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->Write("hello "));
        // The explicit length keeps the embedded NUL, so the total is 6 + 7 = 13 bytes.
        EXPECT_TRUE(s->Write(std::string_view("world\0!", 7)));
        EXPECT_EQ(s->Length(), 13);
    }
    auto s = BinaryStream::Open(*item);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Read(5), "hello");
    EXPECT_EQ(s->Position(), 5);
    // Position 6 skips the blank at index 5.
    s->SetPosition(6);
    // Only the 7 remaining bytes come back, and this read reaches end of file.
    EXPECT_EQ(s->Read(1000), std::string("world\0!", 7));
    EXPECT_TRUE(s->EndOfFile());
    EXPECT_EQ(s->Read(10), "");
    // This stream was opened for reading, so the write fails and sets Failed.
    EXPECT_FALSE(s->Write("x"));  // opened for reading only
    EXPECT_TRUE(s->Failed());

    // CreateExclusive refuses an existing file and records EEXIST on the item.
    EXPECT_EQ(BinaryStream::CreateExclusive(*item), nullptr);
    EXPECT_EQ(item->LastErrorCode(), EEXIST);
    // The link points at a target that does not exist yet. Exclusive creation must fail rather
    // than create that target through the link.
    fs::create_symlink(testkit::ScratchHost() + "/target", MacPaths::ToHost("/Users/ln"));
    auto ln = FileItem::FromPath("/Users/ln");
    EXPECT_EQ(BinaryStream::CreateExclusive(*ln), nullptr);
    EXPECT_FALSE(fs::exists(testkit::ScratchHost() + "/target"));
    auto fresh = FileItem::FromPath("/Users/fresh");
    // The second argument is the mode given to the new file.
    auto ex = BinaryStream::CreateExclusive(*fresh, 0600);
    ASSERT_NE(ex, nullptr);
    EXPECT_TRUE(ex->Close());

    auto folder = FileItem::FromPath("/Users");
    // Opening a folder gives null with EISDIR, and a missing file gives ENOENT.
    EXPECT_EQ(BinaryStream::Open(*folder), nullptr);
    EXPECT_EQ(folder->LastErrorCode(), EISDIR);
    auto missing = FileItem::FromPath("/Users/none");
    EXPECT_EQ(BinaryStream::Open(*missing), nullptr);
    EXPECT_EQ(missing->LastErrorCode(), ENOENT);

    std::string whole;
    EXPECT_TRUE(WriteWholeFile(*fresh, "abc"));
    EXPECT_TRUE(ReadWholeFile(*fresh, whole));
    EXPECT_EQ(whole, "abc");
    // ReadWholeFile reports false for a missing file.
    EXPECT_FALSE(ReadWholeFile(*missing, whole));
}
