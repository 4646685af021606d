// The forgetful file system of the power-loss tests keeps exactly what was synced, under either
// model of a power loss, and otherwise behaves as a file system: a table of cases, each on a mount
// of its own over the same small tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "tests/common/CrashSweep.h"
#include "tests/common/PowerLoss.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;
using testkit::PowerLossModel;

namespace {

// Opens with O_CREAT plus the caller's flags, which are O_TRUNC by default and O_APPEND for the
// append row. It writes all bytes in one call and fsyncs only when `sync` is set. The ASSERTs
// return from this helper only, not from the test that calls it.
void Put(const std::string& path, const std::string& bytes, bool sync = false, int flags = O_TRUNC) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | flags | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (sync) ASSERT_EQ(fsync(fd), 0);
    close(fd);
}

// Opens read-only so that the same helper works on folders. An fsync on a folder's descriptor is
// how the rows make that folder's names durable.
void SyncPath(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
}

// syncfs as a program calls it: `sync -f` with the preload library the sweeps give their runs.
void SyncFs(const testkit::ForgetfulMount& mount, const std::string& path) {
    // Each environment pair becomes a shell prefix `k='v' `, so the `sync -f` child runs with the
    // mount's environment. std::system yields 0 only when that shell exits with status 0.
    std::string command;
    for (const auto& [k, v] : mount.RunEnvironment()) command += k + "='" + v + "' ";
    command += "sync -f '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// What the tree holds: path -> bytes ("<dir>" for a folder, "-> text" for a link).
std::optional<std::string> Content(const std::string& path) {
    // lstat rather than stat, so a link is reported as the link itself ("-> old.txt") and not as
    // what it points to. Any lstat failure, a missing path included, gives nullopt, which is what
    // kGone is compared against.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return "<dir>";
    if (S_ISLNK(st.st_mode)) return "-> " + fs::read_symlink(path).string();
    return testkit::ReadHostFile(path);
}

// One case: `act` changes the tree under the mount root. `a` is checked after a NothingUnsynced
// loss and `b` after a NamesNotData loss. Keys are relative to the root, and only the listed paths
// are checked, plus dir/kept.txt unless a row lists it.
struct Row {
    const char* what;
    std::function<void(const std::string& root, testkit::ForgetfulMount&)> act;
    // Path -> bytes after the power loss, under (a) and under (b); nullopt: no such item.
    std::map<std::string, std::optional<std::string>> a, b;
};

// A named nullopt so the tables read "gone"; it equals Content's result for a path that lstat
// cannot find.
const std::optional<std::string> kGone = std::nullopt;

// Every row starts from the same base: old.txt holding "old bytes" and dir/kept.txt holding
// "kept". The first row, for example, expects new.txt absent under (a) and present but empty under
// (b): the name survives there, the unsynced bytes do not.
std::vector<Row> Rows() {
    return {
        {"a new file written, not synced",
         [](const std::string& r, auto&) { Put(r + "/new.txt", "new bytes"); },
         {{"new.txt", kGone}}, {{"new.txt", ""}}},
        {"a new file written and synced, its folder not",
         [](const std::string& r, auto&) { Put(r + "/new.txt", "new bytes", true); },
         {{"new.txt", kGone}}, {{"new.txt", "new bytes"}}},
        {"a new file written and synced, and its folder",
         [](const std::string& r, auto&) {
             // The file's bytes and then its folder's entry are both made durable, so both models
             // keep the file whole.
             Put(r + "/dir/new.txt", "new bytes", true);
             SyncPath(r + "/dir");
         },
         {{"dir/new.txt", "new bytes"}}, {{"dir/new.txt", "new bytes"}}},
        {"a new file's folder synced, not the file",
         [](const std::string& r, auto&) {
             // Only the folder entry is durable, so the name comes back under both models with
             // none of its unsynced bytes.
             Put(r + "/dir/new.txt", "new bytes");
             SyncPath(r + "/dir");
         },
         {{"dir/new.txt", ""}}, {{"dir/new.txt", ""}}},
        {"a file of the disk overwritten and synced",
         [](const std::string& r, auto&) { Put(r + "/old.txt", "the new bytes", true); },
         {{"old.txt", "the new bytes"}}, {{"old.txt", "the new bytes"}}},
        {"a file of the disk appended to, not synced",
         [](const std::string& r, auto&) { Put(r + "/old.txt", " and more", false, O_APPEND); },
         {{"old.txt", "old bytes"}}, {{"old.txt", "old bytes"}}},
        {"a file of the disk truncated and written again, not synced (the truncation is journalled)",
         [](const std::string& r, auto&) { Put(r + "/old.txt", "rewritten"); },
         {{"old.txt", "old bytes"}}, {{"old.txt", ""}}},
        {"a rename, its folder not synced",
         [](const std::string& r, auto&) { ASSERT_EQ(rename((r + "/old.txt").c_str(), (r + "/dir/moved.txt").c_str()), 0); },
         {{"old.txt", "old bytes"}, {"dir/moved.txt", kGone}},
         {{"old.txt", kGone}, {"dir/moved.txt", "old bytes"}}},
        {"a rename, then its destination folder synced",
         [](const std::string& r, auto&) {
             // Syncing the destination folder alone is enough for (a) to keep the move, and
             // old.txt is then gone too.
             ASSERT_EQ(rename((r + "/old.txt").c_str(), (r + "/dir/moved.txt").c_str()), 0);
             SyncPath(r + "/dir");
         },
         {{"old.txt", kGone}, {"dir/moved.txt", "old bytes"}},
         {{"old.txt", kGone}, {"dir/moved.txt", "old bytes"}}},
        {"a rename, then only its source folder synced (the old name stays until the new one is durable)",
         [](const std::string& r, auto&) {
             // SyncPath(r) syncs the root, which is the rename's source folder; the new name in
             // dir is not durable, so (a) expects the old name back.
             ASSERT_EQ(rename((r + "/old.txt").c_str(), (r + "/dir/moved.txt").c_str()), 0);
             SyncPath(r);
         },
         {{"old.txt", "old bytes"}, {"dir/moved.txt", kGone}},
         {{"old.txt", kGone}, {"dir/moved.txt", "old bytes"}}},
        {"the write-sync-rename pattern without the sync of the folder",
         [](const std::string& r, auto&) {
             // The temporary file's bytes are synced but no folder is. Under (a) old.txt keeps its
             // old bytes and the temporary name never existed; under (b) old.txt holds
             // "replacement".
             Put(r + "/.old.txt.new", "replacement", true);
             ASSERT_EQ(rename((r + "/.old.txt.new").c_str(), (r + "/old.txt").c_str()), 0);
         },
         {{"old.txt", "old bytes"}, {".old.txt.new", kGone}},
         {{"old.txt", "replacement"}, {".old.txt.new", kGone}}},
        {"a rename over a file without a sync of the new file's bytes (the delayed-allocation case)",
         [](const std::string& r, auto&) {
             // Here the folder is synced but the new file's bytes are not, so old.txt ends up
             // empty under both models rather than holding either version.
             Put(r + "/.old.txt.new", "replacement");
             ASSERT_EQ(rename((r + "/.old.txt.new").c_str(), (r + "/old.txt").c_str()), 0);
             SyncPath(r);
         },
         {{"old.txt", ""}}, {{"old.txt", ""}}},
        {"a file of no name (O_TMPFILE) written and linked in, not synced",
         [](const std::string& r, auto&) {
             const int fd = open(r.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(write(fd, "unnamed", 7), 7);
             const std::string self = "/proc/self/fd/" + std::to_string(fd);
             ASSERT_EQ(linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (r + "/linked.txt").c_str(), AT_SYMLINK_FOLLOW), 0);
             close(fd);
             ASSERT_EQ(Content(r + "/linked.txt"), "unnamed");
         },
         {{"linked.txt", kGone}}, {{"linked.txt", ""}}},
        {"a removal, its folder not synced",
         [](const std::string& r, auto&) { ASSERT_EQ(unlink((r + "/dir/kept.txt").c_str()), 0); },
         {{"dir/kept.txt", "kept"}}, {{"dir/kept.txt", kGone}}},
        {"a removal, its folder synced",
         [](const std::string& r, auto&) {
             // With the folder synced, the removal is durable, so kept.txt stays gone under both
             // models.
             ASSERT_EQ(unlink((r + "/dir/kept.txt").c_str()), 0);
             SyncPath(r + "/dir");
         },
         {{"dir/kept.txt", kGone}}, {{"dir/kept.txt", kGone}}},
        {"a new folder with a synced file, the folder's own name not synced",
         [](const std::string& r, auto&) {
             // f.txt and the folder fresh are synced, but the root that holds the name fresh is
             // not. Under (a) fresh and everything in it disappear; under (b) the file is still
             // readable.
             ASSERT_EQ(mkdir((r + "/fresh").c_str(), 0755), 0);
             Put(r + "/fresh/f.txt", "in fresh", true);
             SyncPath(r + "/fresh");
         },
         {{"fresh", kGone}, {"fresh/f.txt", kGone}}, {{"fresh/f.txt", "in fresh"}}},
        {"a link and a hard link, their folder synced",
         [](const std::string& r, auto&) {
             // The symbolic link's target is the relative text "old.txt", which is why Content
             // reports "-> old.txt". The hard link shares old.txt's bytes.
             ASSERT_EQ(symlink("old.txt", (r + "/alias").c_str()), 0);
             ASSERT_EQ(link((r + "/old.txt").c_str(), (r + "/hard.txt").c_str()), 0);
             SyncPath(r);
         },
         {{"alias", "-> old.txt"}, {"hard.txt", "old bytes"}}, {{"alias", "-> old.txt"}, {"hard.txt", "old bytes"}}},
        {"syncfs keeps everything before it, not what follows",
         [](const std::string& r, testkit::ForgetfulMount& m) {
             // Three changes happen before SyncFs and two after it. Under (a) new.txt keeps "new
             // bytes", not "changed later", and later.txt is gone. Under (b) both file names
             // survive, with empty contents.
             Put(r + "/new.txt", "new bytes");
             ASSERT_EQ(rename((r + "/old.txt").c_str(), (r + "/dir/moved.txt").c_str()), 0);
             ASSERT_EQ(mkdir((r + "/fresh").c_str(), 0755), 0);
             SyncFs(m, r + "/dir");
             Put(r + "/later.txt", "later");
             Put(r + "/new.txt", "changed later");
         },
         {{"new.txt", "new bytes"}, {"dir/moved.txt", "old bytes"}, {"old.txt", kGone}, {"fresh", "<dir>"},
          {"later.txt", kGone}},
         {{"new.txt", ""}, {"dir/moved.txt", "old bytes"}, {"old.txt", kGone}, {"fresh", "<dir>"}, {"later.txt", ""}}},
    };
}

// SetUp skips the test when ForgetfulFsUnavailable returns a non-empty reason. It then writes the
// base tree that every Mount call copies.
class ForgetfulFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = testkit::ForgetfulFsUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        // The base tree sits beside the per-mount folders under the scratch area and is never
        // mounted itself.
        base_ = (fs::path(testkit::ScratchHost()) / "base").string();
        fs::create_directories(base_ + "/dir");
        testkit::WriteHostFile(base_ + "/old.txt", "old bytes");
        testkit::WriteHostFile(base_ + "/dir/kept.txt", "kept");
    }
    // A mount of its own over a copy of the base tree.
    std::unique_ptr<testkit::ForgetfulMount> Mount(const std::string& name) {
        // The layout is <scratch>/<name>/{backing, store, mnt}, so each distinct name gets its own
        // copy of the base. Mnt must compute the same mnt path.
        const fs::path at = fs::path(testkit::ScratchHost()) / name;
        fs::create_directories(at);
        testkit::CopyRootTree(base_, (at / "backing").string());
        auto m = std::make_unique<testkit::ForgetfulMount>((at / "backing").string(), (at / "store").string(),
                                                           (at / "mnt").string());
        // EXPECT rather than ASSERT, so the mount is still returned. Callers check Mounted() and
        // return early; the failure is already recorded.
        EXPECT_TRUE(m->Mounted()) << m->Error();
        return m;
    }
    // Rebuilds the mount point from the name, matching the path that Mount passed to
    // ForgetfulMount.
    std::string Mnt(const std::string& name) { return (fs::path(testkit::ScratchHost()) / name / "mnt").string(); }
    std::string base_;
};

}  // namespace

TEST_F(ForgetfulFileSystem, KeepsWhatWasSyncedUnderEitherModel) {
    // `i` counts across both loops, so every row and model pair gets a fresh mount. The 18 rows
    // give the names row0 to row35.
    int i = 0;
    for (const Row& row : Rows()) {
        for (PowerLossModel model : {PowerLossModel::NothingUnsynced, PowerLossModel::NamesNotData}) {
            SCOPED_TRACE(std::string(row.what) + ", " + testkit::Describe(model));
            const std::string name = "row" + std::to_string(i++);
            auto mount = Mount(name);
            // Returns from the whole test: without a mount, no later row could run either.
            if (!mount->Mounted()) return;
            const std::string root = Mnt(name);
            row.act(root, *mount);
            ASSERT_TRUE(mount->LosePower(model));
            // NothingUnsynced is model (a); every other model in the list, here NamesNotData, is
            // checked against (b).
            const auto& expected = model == PowerLossModel::NothingUnsynced ? row.a : row.b;
            // The optional from Content is compared with the row's optional, so a missing path
            // matches kGone and a present one must match byte for byte.
            for (const auto& [rel, bytes] : expected) EXPECT_EQ(Content(root + "/" + rel), bytes) << rel;
            // The rest of the base tree is untouched unless the row says otherwise.
            if (!expected.count("dir/kept.txt")) EXPECT_EQ(Content(root + "/dir/kept.txt"), "kept");
            // It goes on serving what is left, and a second loss changes nothing.
            Put(root + "/after.txt", "after", true);
            // after.txt is synced and so is its folder, which makes it durable under (a). The
            // snapshot taken next must therefore survive a second NothingUnsynced loss unchanged,
            // and an empty TreeDiff means no difference.
            SyncPath(root);
            const testkit::TreeSnapshot left = testkit::SnapshotTree(root);
            ASSERT_TRUE(mount->LosePower(PowerLossModel::NothingUnsynced));
            EXPECT_EQ(testkit::TreeDiff(left, testkit::SnapshotTree(root)), "");
        }
    }
}

// An item's identity is taken as its device, inode number and FS_IOC_GETVERSION generation. The
// test checks that a restored item gets back that very identity, not just the same bytes.
TEST_F(ForgetfulFileSystem, KeepsEachItemsIdentityAcrossAPowerLoss) {
    auto mount = Mount("identity");
    if (!mount->Mounted()) return;
    const std::string root = Mnt("identity");
    auto identity = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        unsigned generation = 0;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ioctl(fd, FS_IOC_GETVERSION, &generation), 0);
        close(fd);
        return std::make_tuple(st.st_dev, st.st_ino, generation);
    };
    // Taken before any change, so they describe the items as the base copy holds them.
    const auto old = identity(root + "/old.txt"), dir = identity(root + "/dir");
    Put(root + "/dir/made.txt", "made", true);
    SyncPath(root + "/dir");
    const auto made = identity(root + "/dir/made.txt");
    // A new file must not reuse the identity of an existing one.
    EXPECT_NE(old, made);
    // Removed and renamed without a sync of the folders: both come back under (a), as they were.
    ASSERT_EQ(unlink((root + "/old.txt").c_str()), 0);
    // Neither the root nor dir is synced after these two changes, so a NothingUnsynced loss must
    // undo both. made.txt was synced into dir beforehand, so it must return inside the restored
    // dir.
    ASSERT_EQ(rename((root + "/dir").c_str(), (root + "/moved").c_str()), 0);
    ASSERT_TRUE(mount->LosePower(PowerLossModel::NothingUnsynced));
    EXPECT_EQ(identity(root + "/old.txt"), old);
    EXPECT_EQ(identity(root + "/dir"), dir);
    EXPECT_EQ(identity(root + "/dir/made.txt"), made);
    struct stat st {};
    ASSERT_EQ(lstat((root + "/old.txt").c_str(), &st), 0);
    // The restored file has exactly one link: the name it got back.
    EXPECT_EQ(st.st_nlink, 1u);
}

// Covers calls beyond plain reads and writes: exclusive renames, flock, modes, extended
// attributes, times and rmdir. It ends by checking what one NothingUnsynced loss forgets.
TEST_F(ForgetfulFileSystem, ServesWhatTheInstallerUses) {
    auto mount = Mount("ops");
    if (!mount->Mounted()) return;
    const std::string root = Mnt("ops");
    // A rename that must not replace.
    Put(root + "/a", "a");
    // RENAME_NOREPLACE fails with EEXIST because old.txt exists, and errno is read before any
    // other call can change it. Renaming to the unused name b then succeeds.
    EXPECT_NE(renameat2(AT_FDCWD, (root + "/a").c_str(), AT_FDCWD, (root + "/old.txt").c_str(), RENAME_NOREPLACE), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(renameat2(AT_FDCWD, (root + "/a").c_str(), AT_FDCWD, (root + "/b").c_str(), RENAME_NOREPLACE), 0);
    // Locks, kept by the kernel.
    const int one = open((root + "/b").c_str(), O_RDWR | O_CLOEXEC), two = open((root + "/b").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);
    EXPECT_EQ(flock(one, LOCK_EX | LOCK_NB), 0);
    EXPECT_NE(flock(two, LOCK_EX | LOCK_NB), 0);
    close(one);
    close(two);
    // Modes, times and extended attributes: (a) forgets them unless the item was synced.
    ASSERT_EQ(chmod((root + "/old.txt").c_str(), 0600), 0);
    ASSERT_EQ(lsetxattr((root + "/old.txt").c_str(), "user.test", "1", 1, 0), 0);
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root + "/dir/kept.txt").c_str(), times, 0), 0);
    SyncPath(root + "/dir/kept.txt");
    char value[8] = {};
    // Before the loss the attribute reads back as its single byte.
    EXPECT_EQ(lgetxattr((root + "/old.txt").c_str(), "user.test", value, sizeof value), 1);
    // rmdir on dir must fail with ENOTEMPTY because kept.txt is still in it.
    EXPECT_NE(rmdir((root + "/dir").c_str()), 0);
    EXPECT_EQ(errno, ENOTEMPTY);
    ASSERT_TRUE(mount->LosePower(PowerLossModel::NothingUnsynced));
    struct stat st {};
    ASSERT_EQ(lstat((root + "/old.txt").c_str(), &st), 0);
    // After the loss, the unsynced mode change is undone and old.txt is expected at 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The unsynced extended attribute is gone, so reading it fails.
    EXPECT_LT(lgetxattr((root + "/old.txt").c_str(), "user.test", value, sizeof value), 0);
    ASSERT_EQ(lstat((root + "/dir/kept.txt").c_str(), &st), 0);
    // The synced time of 1000000000 seconds survives the loss.
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    // b was made by an unsynced write and a rename whose folder was never synced, so (a) drops it.
    EXPECT_FALSE(fs::exists(root + "/b"));
    // The tree beneath is never changed.
    EXPECT_EQ(testkit::ReadHostFile(testkit::ScratchHost() + "/ops/backing/old.txt"), "old bytes");
}
