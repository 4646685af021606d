// Removing an item of ours by its identity never deletes a file of the user's, even while another
// program swaps that file in and out of our item's name as fast as it can (one rename exchanging
// the two names, again and again): thousands of rounds, each removal racing the swaps.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/files/FileTree.h"
#include "platform/mac/MacPaths.h"
#include "tests/common/TestRoot.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

void Write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The bytes of a plain file; empty for anything else (a folder may stand under the name).
std::string Read(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) return {};
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* const kOurs = ".MyApp.install-replaced-1";
const char* const kMine = "mine.txt";
const std::string kMineBytes = "the user's own file";

// Our item, the user's item, and the removal that races: one row each.
struct Row {
    std::string what;
    std::function<void(const fs::path&)> makeOurs;
    std::function<void(const fs::path&)> makeMine;   // the user's item at `kMine`
    std::function<bool(const fs::path&)> mineSurvives;
};

}  // namespace

TEST(FileTreeRace, RemovingOursNeverDeletesTheUsersFileSwappedInAndOutOfItsName) {
    const fs::path folder = testkit::Host("/Users/Shared/race");
    const std::string ours = "/Users/Shared/race/" + std::string(kOurs);
    auto fileOfMine = [](const fs::path& p) { Write(p, kMineBytes); };
    auto fileSurvives = [](const fs::path& f) {
        return Read(f / kMine) == kMineBytes || Read(f / kOurs) == kMineBytes;
    };
    auto folderOfMine = [](const fs::path& p) { Write(p / "inside.txt", kMineBytes); };
    auto folderSurvives = [](const fs::path& f) {
        return Read(f / kMine / "inside.txt") == kMineBytes || Read(f / kOurs / "inside.txt") == kMineBytes;
    };
    auto ourFile = [](const fs::path& p) { Write(p, "ours"); };
    auto ourFolder = [](const fs::path& p) {
        for (int i = 0; i < 3; ++i) Write(p / ("sub/f" + std::to_string(i)), "ours");
        Write(p / "top.txt", "ours");
    };
    const std::vector<Row> rows = {
        {"a file of ours, the user's file swapped in", ourFile, fileOfMine, fileSurvives},
        {"a folder of ours, the user's file swapped in", ourFolder, fileOfMine, fileSurvives},
        {"a folder of ours, the user's folder swapped in", ourFolder, folderOfMine, folderSurvives},
        {"a file of ours, the user's folder swapped in", ourFile, folderOfMine, folderSurvives},
    };
    constexpr int kRounds = 1000;   // a row; thousands in all
    std::ostringstream lost;
    int lostRounds = 0;
    for (const Row& row : rows) {
        int lostHere = 0, removed = 0;
        for (int round = 0; round < kRounds; ++round) {
            fs::remove_all(folder);
            fs::create_directories(folder);
            row.makeOurs(folder / kOurs);
            row.makeMine(folder / kMine);
            const auto id = FileTree::IdentityOf(ours);
            ASSERT_TRUE(id.Known());
            std::atomic<bool> stop{false};
            std::atomic<long> swaps{0};
            // Another program: exchanges the two names without pause.
            std::thread racer([&] {
                const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                while (!stop) {
                    if (renameat2(dir, kMine, dir, kOurs, RENAME_EXCHANGE) == 0) ++swaps;
                    else if (swaps > 0 || stop) break;   // ours is gone: nothing left to swap
                }
                close(dir);
            });
            while (swaps < 1 + round % 3) std::this_thread::yield();
            removed += FileTree::RemoveIfSame(ours, id) ? 1 : 0;
            stop = true;
            racer.join();
            if (!row.mineSurvives(folder)) ++lostHere;
        }
        std::cout << row.what << ": ours removed in " << removed << " of " << kRounds
                  << " rounds, the user's item lost in " << lostHere << "\n";
        if (lostHere) lost << "\n" << row.what << ": the user's item was deleted in " << lostHere << " of " << kRounds << " rounds";
        lostRounds += lostHere;
    }
    if (lostRounds != 0) FAIL() << lost.str();
}

// Laying a new item over an installed one sets aside only the installed item, even while the
// user's file is swapped in and out of its name: the aside folder (removed whole once the
// installation stands) never receives the user's file.
TEST(FileTreeRace, LayingNeverSetsAsideTheUsersFileSwappedInAndOutOfTheName) {
    const fs::path folder = testkit::Host("/Users/Shared/lay");
    const std::string mac = "/Users/Shared/lay";
    constexpr int kRounds = 1000;
    int lostHere = 0, laid = 0;
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(folder);
        Write(folder / "from/a.txt", "new");
        Write(folder / "to/a.txt", "installed");
        Write(folder / "to" / kMine, kMineBytes);
        fs::create_directories(folder / "aside");
        FileTree::Laying laying(mac + "/from", mac + "/to", mac + "/aside", FileTree::IdentityOf(mac + "/aside"));
        ASSERT_TRUE(laying.Valid());
        FileTree::Identity fresh, old;
        laying.Look("a.txt", "a.txt", fresh, old);
        ASSERT_TRUE(old.Known());
        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        std::thread racer([&] {
            const int dir = open((folder / "to").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            while (!stop) {
                if (renameat2(dir, kMine, dir, "a.txt", RENAME_EXCHANGE) == 0) ++swaps;
                else if (swaps > 0 || stop) break;
            }
            close(dir);
        });
        while (swaps < 1 + round % 3) std::this_thread::yield();
        laid += laying.Lay("1") == FileTree::Laying::Outcome::Laid ? 1 : 0;
        stop = true;
        racer.join();
        // The user's file is still in its folder, under some name; the aside folder holds at most
        // the installed item.
        bool mineThere = false;
        for (const auto& e : fs::directory_iterator(folder / "to")) mineThere = mineThere || Read(e.path()) == kMineBytes;
        const std::string aside = Read(folder / "aside/1");
        if (!mineThere || !(aside.empty() || aside == "installed")) ++lostHere;
    }
    std::cout << "laid in " << laid << " of " << kRounds << " rounds, the user's file set aside or lost in " << lostHere
              << "\n";
    EXPECT_EQ(lostHere, 0);
}
