#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/PayloadArchive.h"
#include "engine/PreparedArchive.h"
#include "support/ViewConst.h"
#include "tests/common/TestRoot.h"

namespace {

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

}  // namespace

// Large payloads are rebuilt by several workers at once: whatever their size, the result is the
// plain archive byte for byte, the progress ends at the whole, and a cancel leaves nothing.
TEST(PayloadArchive, RebuildGivesThePlainBytesWhateverTheSize) {
    const std::size_t piece = ViewConst::kFilePiece;
    for (std::size_t size : {std::size_t{0}, std::size_t{5}, piece - 1, 3 * piece + 7, 40 * piece + 3}) {
        const std::string plain = RandomBytes(size, static_cast<unsigned>(size));
        testkit::WriteFile("/Users/Shared/Data2", ViewConst::Encrypt(plain));
        const std::string archive = "/Users/Shared/Out.zip";
        std::filesystem::remove(testkit::Host(archive));
        std::vector<std::int64_t> heard;
        ASSERT_TRUE(PayloadArchive::Rebuild("/Users/Shared/Data2", archive, [&](std::int64_t done, std::int64_t total) {
            EXPECT_EQ(total, static_cast<std::int64_t>(size));
            heard.push_back(done);
            return true;
        })) << size;
        EXPECT_TRUE(testkit::ReadFile(archive) == plain) << size;
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), static_cast<std::int64_t>(size));
        for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_LE(heard[i - 1], heard[i]);
    }
    // Stopped after its first piece: it fails and leaves nothing at the archive's place.
    testkit::WriteFile("/Users/Shared/Data2", ViewConst::Encrypt(RandomBytes(40 * piece, 3)));
    std::filesystem::remove(testkit::Host("/Users/Shared/Out.zip"));
    EXPECT_FALSE(PayloadArchive::Rebuild("/Users/Shared/Data2", "/Users/Shared/Out.zip",
                                         [](std::int64_t, std::int64_t) { return false; }));
    EXPECT_FALSE(std::filesystem::exists(testkit::Host("/Users/Shared/Out.zip")));
}

// Rebuilt ahead into a file without a name: nothing shows in the folder until it is named, it is
// named only whole and never over an item there, and one that is dropped leaves nothing.
TEST(PayloadArchive, APreparedArchiveIsNamedWholeOrLeavesNothing) {
    const std::size_t piece = ViewConst::kFilePiece;
    const std::string plain = RandomBytes(9 * piece + 11, 5);
    testkit::WriteFile("/Users/Shared/Data2", ViewConst::Encrypt(plain));
    const std::string folder = "/Users/Shared/Apps";
    testkit::WriteFile(folder + "/Taken.zip", "the user's own");
    std::filesystem::create_directories(testkit::Host(folder + "/work"));
    const std::vector<std::string> before = testkit::Names(testkit::Host(folder));

    auto prepared = PreparedArchive::Start("/Users/Shared/Data2", folder);
    ASSERT_NE(prepared, nullptr);
    EXPECT_EQ(prepared->Folder(), folder);
    EXPECT_EQ(testkit::Names(testkit::Host(folder)), before);
    ASSERT_TRUE(prepared->TakeAs(folder + "/work/Out.zip"));
    EXPECT_TRUE(testkit::ReadFile(folder + "/work/Out.zip") == plain);
    prepared.reset();
    EXPECT_TRUE(testkit::ReadFile(folder + "/work/Out.zip") == plain);

    // An item at the name stays as it is, and so does the folder once the archive is dropped.
    prepared = PreparedArchive::Start("/Users/Shared/Data2", folder);
    ASSERT_NE(prepared, nullptr);
    EXPECT_FALSE(prepared->TakeAs(folder + "/Taken.zip"));
    EXPECT_EQ(testkit::ReadFile(folder + "/Taken.zip"), "the user's own");
    prepared = PreparedArchive::Start("/Users/Shared/Data2", folder);
    prepared.reset();
    EXPECT_EQ(testkit::Names(testkit::Host(folder)), before);
    EXPECT_EQ(testkit::Names(testkit::Host(folder + "/work")), std::vector<std::string>{"Out.zip"});

    // A large payload is left to the installation itself; so is a folder that is not there.
    std::filesystem::resize_file(testkit::Host("/Users/Shared/Data2"), PreparedArchive::kMostBytes + 1);
    EXPECT_EQ(PreparedArchive::Start("/Users/Shared/Data2", folder), nullptr);
    std::filesystem::resize_file(testkit::Host("/Users/Shared/Data2"), PreparedArchive::kMostBytes);
    EXPECT_EQ(PreparedArchive::Start("/Users/Shared/Data2", "/Users/Shared/Gone"), nullptr);
}
