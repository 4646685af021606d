#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/PayloadArchive.h"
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
