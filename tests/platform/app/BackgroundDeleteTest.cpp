// Deleting files whose blocks are given back on a worker: the name goes at once, failures are
// told at once, and no descriptor of a deleted file is left open once the worker has finished.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/app/BackgroundDelete.h"
#include "platform/files/FileItem.h"
#include "tests/common/TestRoot.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Descriptors of any process that still refer to a deleted file under `hostFolder`: while one
// is open, the file's blocks are not given back.
int HeldDeletedFiles(const std::string& hostFolder, const std::string& process = "[0-9]*") {
    int n = 0;
    std::error_code ec;
    for (auto& p : fs::directory_iterator("/proc", ec)) {
        const std::string name = p.path().filename().string();
        if (process == "[0-9]*" ? name.find_first_not_of("0123456789") != std::string::npos : name != process) continue;
        std::error_code inner;
        for (auto& e : fs::directory_iterator(p.path() / "fd", inner)) {
            std::error_code link;
            const std::string target = fs::read_symlink(e.path(), link).string();
            if (!link && target.rfind(hostFolder, 0) == 0 && target.find(" (deleted)") != std::string::npos) ++n;
        }
    }
    return n;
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

TEST(BackgroundDelete, TheBlocksAreFreedWhenTheProgramHasEnded) {
    // While the program runs, the blocks stay with the process that holds them (freeing them
    // would hold up the journal that the program's own file operations wait for); they go once
    // the program has ended.
    testkit::WriteFile("/ended/large", std::string(72u << 20, 'x'));
    const std::string folder = testkit::Host("/ended");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(report[0]);
        const bool removed = BackgroundDelete::File(*FileItem::FromPath("/ended/large"));
        ::usleep(300 * 1000);
        const char held = removed ? static_cast<char>('0' + HeldDeletedFiles(folder)) : 'x';
        (void)::write(report[1], &held, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    char held = 0;
    ASSERT_EQ(::read(report[0], &held, 1), 1);
    ::close(report[0]);
    EXPECT_EQ(held, '1') << "held by the keeper while the program runs";
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    EXPECT_FALSE(fs::exists(folder + "/large"));
    // The keeper lets go as soon as the program has ended; it would by itself only after 5 s.
    for (int i = 0; i < 45 && HeldDeletedFiles(folder) > 0; ++i) ::usleep(100 * 1000);
    EXPECT_EQ(HeldDeletedFiles(folder), 0);
}
