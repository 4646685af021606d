// Deleting files whose blocks are given back on a worker: the name goes at once, failures are
// told at once, and no descriptor of a deleted file is left open once the worker has finished.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>

#include "platform/app/BackgroundDelete.h"
#include "platform/files/FileItem.h"
#include "tests/common/TestRoot.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Descriptors of any process that still refer to a deleted file under `hostFolder`: while one
// is open, the file's blocks are not given back. `largest`, when given, gets the largest size
// of those files.
int HeldDeletedFiles(const std::string& hostFolder, const std::string& process = "[0-9]*", off_t* largest = nullptr) {
    int n = 0;
    if (largest) *largest = 0;
    std::error_code ec;
    for (auto& p : fs::directory_iterator("/proc", ec)) {
        const std::string name = p.path().filename().string();
        if (process == "[0-9]*" ? name.find_first_not_of("0123456789") != std::string::npos : name != process) continue;
        std::error_code inner;
        for (auto& e : fs::directory_iterator(p.path() / "fd", inner)) {
            std::error_code link;
            const std::string target = fs::read_symlink(e.path(), link).string();
            if (link || target.rfind(hostFolder, 0) != 0 || target.find(" (deleted)") == std::string::npos) continue;
            ++n;
            struct stat st {};
            if (largest && ::stat(e.path().c_str(), &st) == 0 && st.st_size > *largest) *largest = st.st_size;
        }
    }
    return n;
}

// True when some of the file's data is still waiting for its blocks (delayed allocation), asked
// without writing anything out.
bool PendingBlocks(int fd) {
    alignas(struct fiemap) unsigned char buffer[sizeof(struct fiemap) + 64 * sizeof(struct fiemap_extent)] = {};
    auto* map = reinterpret_cast<struct fiemap*>(buffer);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = 64;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
        if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_DELALLOC) return true;
    return false;
}

}  // namespace

TEST(BackgroundDelete, TheNameGoesAtOnceAndTheBlocksAfterwards) {
    const std::string big(72u << 20, 'x');
    testkit::WriteFile("/del/target", "kept");
    testkit::WriteFile("/del/second-name-kept", big);
    const std::string folder = testkit::Host("/del");
    struct Row {
        std::string what, path;
        bool removed;
        int error;
    };
    const std::vector<Row> rows = {
        {"large file", "/del/large", true, 0},
        {"small file", "/del/small", true, 0},
        {"large file with a second name", "/del/second-name", true, 0},
        {"link, never followed", "/del/link", true, 0},
        {"folder", "/del/folder", false, EISDIR},
        {"missing", "/del/missing", false, ENOENT},
    };
    testkit::WriteFile("/del/large", big);
    testkit::WriteFile("/del/small", "small");
    ASSERT_EQ(::link((folder + "/second-name-kept").c_str(), (folder + "/second-name").c_str()), 0);
    fs::create_symlink("target", folder + "/link");
    fs::create_directories(folder + "/folder/inside");

    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto item = FileItem::FromPath(r.path);
        const bool existed = item->Exists();
        EXPECT_EQ(BackgroundDelete::File(*item), r.removed);
        EXPECT_EQ(item->LastErrorCode(), r.error);
        EXPECT_EQ(item->Exists(), existed && !r.removed);
        // This program lets go of a removed file at once, whoever frees its blocks.
        EXPECT_EQ(HeldDeletedFiles(folder, "self"), 0);
    }
    BackgroundDelete::Finish();
    EXPECT_EQ(HeldDeletedFiles(folder), 0);
    EXPECT_EQ(testkit::ReadFile("/del/target"), "kept");
    EXPECT_EQ(fs::file_size(folder + "/second-name-kept"), big.size());
    EXPECT_TRUE(fs::is_directory(folder + "/folder/inside"));

    // Files handed over after a Finish are freed too.
    testkit::WriteFile("/del/again", big);
    EXPECT_TRUE(BackgroundDelete::File(*FileItem::FromPath("/del/again")));
    EXPECT_FALSE(fs::exists(folder + "/again"));
    BackgroundDelete::Finish();
    EXPECT_EQ(HeldDeletedFiles(folder), 0);
}

TEST(BackgroundDelete, BlocksOnTheDiskAreFreedWhenTheProgramHasEndedUnwrittenPagesAtOnce) {
    // While the program runs, blocks on the disk stay with the process that holds them (freeing
    // them would hold up the journal that the program's own file operations wait for); they go
    // once the program has ended. What never reached the disk is let go at once: written out
    // after the deletion it would only take the disk from the files just installed.
    struct Row {
        std::string what;
        bool synced;   // its blocks on the disk before the deletion
    };
    const std::vector<Row> rows = {{"on the disk", true}, {"not yet written out", false}};
    const std::string folder = testkit::Host("/ended");
    const off_t size = 72 << 20;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string host = testkit::WriteFile("/ended/large", std::string(size, 'x'));
        if (r.synced) {
            const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fsync(fd), 0);
            ::close(fd);
        }
        struct Report {
            bool removed, unwritten;   // unwritten: some of it still waited for its blocks
            int held;
            off_t heldSize;
        } report{};
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t program = ::fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            ::close(pipeEnds[0]);
            Report mine{};
            const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
            mine.unwritten = fd >= 0 && PendingBlocks(fd);
            if (fd >= 0) ::close(fd);
            mine.removed = BackgroundDelete::File(*FileItem::FromPath("/ended/large"));
            ::usleep(300 * 1000);
            mine.held = HeldDeletedFiles(folder, "[0-9]*", &mine.heldSize);
            (void)::write(pipeEnds[1], &mine, sizeof mine);
            ::_exit(0);
        }
        ::close(pipeEnds[1]);
        ASSERT_EQ(::read(pipeEnds[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
        ::close(pipeEnds[0]);
        EXPECT_TRUE(report.removed);
        if (r.synced) {
            EXPECT_EQ(report.held, 1) << "held by the keeper while the program runs";
            EXPECT_EQ(report.heldSize, size);
        } else if (report.unwritten) {
            // Only what the disk had been given by then (nothing, as a rule) is still held.
            EXPECT_LT(report.heldSize, size);
        } else {
            std::cout << "the file system gave the file its blocks at once: nothing unwritten to let go\n";
        }
        int status = 0;
        ASSERT_EQ(::waitpid(program, &status, 0), program);
        EXPECT_FALSE(fs::exists(folder + "/large"));
        // The keeper lets go as soon as the program has ended; it would by itself only after 5 s.
        for (int i = 0; i < 45 && HeldDeletedFiles(folder) > 0; ++i) ::usleep(100 * 1000);
        EXPECT_EQ(HeldDeletedFiles(folder), 0);
    }
}
