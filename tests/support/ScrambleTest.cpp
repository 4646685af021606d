// The keyless byte scramble on strings and whole files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/ViewConst.h"
#include "tests/common/OrdinaryUser.h"
#include "tests/support/SupportTestUtil.h"

namespace fs = std::filesystem;
using testkit::Host;
using testkit::ReadFile;
using testkit::WriteFile;

namespace {

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

TEST(Scramble, StringsRoundTripAtBothParities) {
    EXPECT_EQ(ViewConst::Encrypt(""), "");
    std::string empty;
    ViewConst::DecryptStr(empty);
    EXPECT_EQ(empty, "");

    // Every byte value at an even and at an odd position.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i), all += static_cast<char>(i);
    std::string s = ViewConst::Encrypt(all);
    ASSERT_EQ(s.size(), all.size());
    EXPECT_NE(s, all);
    std::string back = s;
    ViewConst::DecryptStr(back);
    EXPECT_EQ(back, all);
    // And the other direction.
    std::string d = all;
    ViewConst::DecryptStr(d);
    EXPECT_EQ(ViewConst::Encrypt(d), all);

    // Position dependence only: the shift of byte i depends on i's parity alone.
    const std::string one = ViewConst::Encrypt("a");
    const std::string two = ViewConst::Encrypt("aa");
    EXPECT_EQ(two[0], one[0]);
    EXPECT_EQ(ViewConst::Encrypt("aaaa"), two + two);
    std::string abc = ViewConst::Encrypt("abc");
    EXPECT_EQ(abc.size(), 3u);
    ViewConst::DecryptStr(abc);
    EXPECT_EQ(abc, "abc");
}

// Every setup built so far was scrambled with these shifts (0x3D at even positions, 0xA7 at odd
// ones): whatever changes them can read none of those files again.
TEST(Scramble, PinnedBytes) {
    const std::string plain("Data$|~\x00\xFF\xC3\x59\x01", 12);
    const std::string scrambled("\x81\x08\xB1\x08\x61\x23\xBB\xA7\x3C\x6A\x96\xA8", 12);
    EXPECT_EQ(ViewConst::Encrypt(plain), scrambled);
    std::string back = scrambled;
    ViewConst::DecryptStr(back);
    EXPECT_EQ(back, plain);
    // The file form, in both directions.
    WriteFile("/pin/Data", plain);
    ASSERT_TRUE(ViewConst::EncryptDecryptFileEnd("/pin/Data", true));
    EXPECT_EQ(ReadFile("/pin/Data"), scrambled);
    WriteFile("/pin/Data", scrambled);
    ASSERT_TRUE(ViewConst::EncryptDecryptFileEnd("/pin/Data", false));
    EXPECT_EQ(ReadFile("/pin/Data"), plain);
}

TEST(Scramble, PiecesAtAnyPositionMatchTheWholeText) {
    // A text cut anywhere, each piece scrambled at its own position, is the scrambled text.
    const std::string plain = RandomBytes(1001, 5);
    const std::string whole = ViewConst::Encrypt(plain);
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{333}, std::size_t{1000}}) {
        std::string joined = plain;
        ViewConst::ScrambleAt(joined.data(), cut, 0, true);
        ViewConst::ScrambleAt(joined.data() + cut, joined.size() - cut, static_cast<std::int64_t>(cut), true);
        EXPECT_EQ(joined, whole) << cut;
        ViewConst::ScrambleAt(joined.data() + cut, joined.size() - cut, static_cast<std::int64_t>(cut), false);
        ViewConst::ScrambleAt(joined.data(), cut, 0, false);
        EXPECT_EQ(joined, plain) << cut;
    }
}

TEST(Scramble, FilesRoundTripWhateverTheirSize) {
    // Sizes around the read piece and the release chunk, so that odd tails and seams are crossed,
    // written beside the file and over its own bytes.
    const std::size_t piece = ViewConst::kFilePiece, chunk = 4u << 20;
    const std::vector<std::size_t> sizes = {0,         1,     2,         3,     4097, piece - 1, piece, piece + 1,
                                            chunk - 1, chunk, chunk + 1, 2 * chunk + 3};
    for (ViewConst::Rewrite how : {ViewConst::Rewrite::Beside, ViewConst::Rewrite::InPlace}) {
        for (std::size_t n : sizes) {
            SCOPED_TRACE(testing::Message() << (how == ViewConst::Rewrite::InPlace ? "in place, " : "beside, ") << n);
            const std::string plain = RandomBytes(n, static_cast<unsigned>(n));
            WriteFile("/f/data.bin", plain);
            ASSERT_TRUE(ViewConst::EncryptDecryptFileEnd("/f/data.bin", true, how));
            const std::string scrambled = ReadFile("/f/data.bin");
            EXPECT_EQ(scrambled, ViewConst::Encrypt(plain));   // same as the string form
            ASSERT_TRUE(ViewConst::EncryptDecryptFileEnd("/f/data.bin", false, how));
            EXPECT_EQ(ReadFile("/f/data.bin"), plain);
            // Only the file: no neighbour left behind, no replaced file under another name.
            EXPECT_EQ(supporttest::EntriesIn(Host("/f")), 1);
        }
    }
}

TEST(Scramble, InPlaceRewritesTheFileItself) {
    // The same file (a link to it sees the new bytes), its mode kept, nothing written beside it.
    const std::string plain = RandomBytes(3 * ViewConst::kFilePiece + 7, 9);
    WriteFile("/own/archive.zip", plain, 0640);
    const std::string host = Host("/own/archive.zip");
    ASSERT_EQ(link(host.c_str(), (host + ".link").c_str()), 0);
    struct stat before {}, after {};
    ASSERT_EQ(stat(host.c_str(), &before), 0);
    ASSERT_TRUE(ViewConst::EncryptDecryptFileEnd("/own/archive.zip", true, ViewConst::Rewrite::InPlace));
    ASSERT_EQ(stat(host.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile("/own/archive.zip.link"), ViewConst::Encrypt(plain));
    EXPECT_EQ(supporttest::EntriesIn(Host("/own")), 2);
}

TEST(Scramble, TheRewrittenFileKeepsItsMode) {
    // Sizes off the read piece and the release chunk, with a mode the creation mask would narrow.
    for (std::size_t n : {std::size_t{(256u << 10) + 5}, std::size_t{(4u << 20) + (256u << 10) - 1}}) {
        const std::string plain = RandomBytes(n, 11);
        WriteFile("/m/data.bin", plain, 0604);
        chmod(Host("/m/data.bin").c_str(), 0664);
        ASSERT_TRUE(ViewConst::EncryptDecryptFileEnd("/m/data.bin", true)) << n;
        EXPECT_EQ(ReadFile("/m/data.bin"), ViewConst::Encrypt(plain)) << n;
        struct stat st {};
        ASSERT_EQ(stat(Host("/m/data.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0664u) << n;
        EXPECT_EQ(supporttest::EntriesIn(Host("/m")), 1);
    }
}

TEST(Scramble, ZipStaysAValidZip) {
    const std::string content = testkit::ScratchHost() + "/content";
    fs::create_directories(content + "/Pkg");
    std::ofstream(content + "/Pkg/a.txt") << "alpha";
    std::ofstream(content + "/Pkg/b.bin") << RandomBytes(100000, 7);
    const std::string zip = Host("/pay.zip");
    ASSERT_EQ(std::system(("cd '" + content + "' && bsdtar -a -cf '" + zip + "' Pkg").c_str()), 0);
    const std::string before = ReadFile("/pay.zip");
    ASSERT_TRUE(ViewConst::EncryptDecryptFileEnd("/pay.zip", true));
    EXPECT_NE(ReadFile("/pay.zip"), before);
    ASSERT_TRUE(ViewConst::EncryptDecryptFileEnd("/pay.zip", false));
    EXPECT_EQ(ReadFile("/pay.zip"), before);
    EXPECT_TRUE(ViewConst::ZipFileToFolder("/pay.zip", "/out", false));
    EXPECT_EQ(ReadFile("/out/Pkg/a.txt"), "alpha");
}

TEST(Scramble, NothingHappensWithoutAFile) {
    for (std::string p : {"", "relative/data.bin", "/nowhere/data.bin", "/Applications"}) {
        EXPECT_FALSE(ViewConst::EncryptDecryptFileEnd(p, false)) << p;
    }
    EXPECT_FALSE(fs::exists(Host("/nowhere")));
}

TEST(Scramble, AFailedRewriteLeavesTheOldFile) {
    // The new content cannot be written in full (the stream fails after 1 MiB, across a chunk).
    const std::string plain = RandomBytes(6u << 20, 3);
    WriteFile("/ro/data.bin", plain);
    {
        supporttest::FileSizeLimit limit(1u << 20);
        EXPECT_FALSE(ViewConst::EncryptDecryptFileEnd("/ro/data.bin", false));
    }
    EXPECT_EQ(ReadFile("/ro/data.bin"), plain);
    EXPECT_EQ(supporttest::EntriesIn(Host("/ro")), 1);   // no half-written neighbour

    // Permissions bind only an ordinary user.
    testkit::AsOrdinaryUser({Host("/ro")}, [&] {
        // The folder cannot take a new file.
        chmod(Host("/ro").c_str(), 0555);
        EXPECT_FALSE(ViewConst::EncryptDecryptFileEnd("/ro/data.bin", false));
        chmod(Host("/ro").c_str(), 0755);
        EXPECT_EQ(ReadFile("/ro/data.bin"), plain);
        // A file that cannot be read is left as it is too.
        WriteFile("/ro/locked.bin", plain, 0200);
        EXPECT_FALSE(ViewConst::EncryptDecryptFileEnd("/ro/locked.bin", true));
        chmod(Host("/ro/locked.bin").c_str(), 0600);
        EXPECT_EQ(ReadFile("/ro/locked.bin"), plain);
        EXPECT_EQ(supporttest::EntriesIn(Host("/ro")), 2);
    });
    EXPECT_EQ(ReadFile("/ro/locked.bin"), plain);
}

}  // namespace
