// The room a zip takes once expanded, read from its central directory: real archives made by
// bsdtar (stored, deflated, zip64) against the files they were made from, archives whose headers
// declare sizes they do not hold, and damaged ones, which cannot be measured.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/archive/VolumeSpace.h"
#include "platform/archive/ZipArchive.h"
#include "platform/mac/Shell.h"
#include "tests/common/TestRoot.h"
#include "tests/common/ZipBytes.h"

using namespace platform;
using testkit::ZipEntry;
namespace fs = std::filesystem;

namespace {

std::int64_t RoundUp(std::uint64_t size, std::int64_t block) {
    const auto b = static_cast<std::uint64_t>(block);
    return static_cast<std::int64_t>((size + b - 1) / b * b);
}

void Write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Random(std::size_t n) {
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// A tree with folders (one empty), files of sizes around a block, an empty one, an
// incompressible one and links; returns its top folder.
fs::path MakeTree(const fs::path& under) {
    const fs::path top = under / "App";
    Write(top / "empty.txt", "");
    Write(top / "one.txt", "1");
    Write(top / "sub/4095.bin", std::string(4095, 'a'));
    Write(top / "sub/4096.bin", std::string(4096, 'b'));
    Write(top / "sub/deep/4097.bin", std::string(4097, 'c'));
    Write(top / "random.bin", Random(100'000));
    fs::create_directories(top / "emptyfolder");
    fs::create_symlink("random.bin", top / "link");
    fs::create_directory_symlink("sub", top / "folderlink");
    return top;
}

// What the tree takes: regular files rounded up to whole blocks, a block for each folder (the
// top one too, which the archive holds as an entry); links take nothing.
std::int64_t Expected(const fs::path& top, std::int64_t block) {
    std::int64_t total = block;
    for (auto& e : fs::recursive_directory_iterator(top)) {
        if (e.is_symlink()) continue;
        if (e.is_directory())
            total += block;
        else if (e.is_regular_file())
            total += RoundUp(e.file_size(), block);
    }
    return total;
}

std::string MacOf(const std::string& name) { return "/Users/Shared/" + name; }

}  // namespace

TEST(VolumeSpace, ArchivesMadeByBsdtarTakeWhatTheirFilesTake) {
    const fs::path tree = fs::path(testkit::ScratchHost()) / "tree";
    const fs::path top = MakeTree(tree);
    fs::create_directories(testkit::Host("/Users/Shared"));
    struct Row {
        std::string label;
        std::string options;   // bsdtar's zip options
        bool zip64;
    };
    const std::vector<Row> rows = {
        {"stored", "zip:compression=store", false},
        {"deflated", "zip:compression=deflate", false},
        {"zip64, deflated", "zip:zip64", true},
        {"zip64, stored", "zip:zip64,zip:compression=store", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string zip = testkit::Host(MacOf("bsdtar.zip"));
        fs::remove(zip);
        auto made = Shell::RunArgs({"bsdtar", "--format", "zip", "--options", r.options, "-cf", zip, "-C",
                                    tree.string(), "App"});
        if (r.zip64 && made.exitStatus != 0) {
            std::cout << "[  SKIPPED ] " << r.label << ": this bsdtar writes no zip64 archive: " << made.output;
            continue;
        }
        ASSERT_EQ(made.exitStatus, 0) << made.output;
        if (r.zip64) {
            const std::string bytes = testkit::ReadHostFile(zip);
            EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos) << "no zip64 end record";
        }
        for (std::int64_t block : {512, 4096, 65536})
            EXPECT_EQ(VolumeSpace::ToExpand(MacOf("bsdtar.zip"), block), Expected(top, block)) << "block " << block;
        // The same archive kept transformed byte by byte (a shift by the position's parity, as the
        // bundle's payload is kept) is measured through the reverse transform, without a copy;
        // read as it is, it is no archive.
        std::string shifted = testkit::ReadHostFile(zip);
        for (std::size_t i = 0; i < shifted.size(); ++i) shifted[i] = static_cast<char>(shifted[i] + (i % 2 ? 3 : 7));
        Write(testkit::Host(MacOf("shifted.zip")), shifted);
        auto back = [](unsigned char* bytes, std::size_t n, std::uint64_t position) {
            for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(bytes[i] - ((position + i) % 2 ? 3 : 7));
        };
        EXPECT_EQ(VolumeSpace::ToExpand(MacOf("shifted.zip"), 4096, back), Expected(top, 4096));
        EXPECT_EQ(VolumeSpace::ToExpand(MacOf("shifted.zip"), 4096), -1);
    }
}

TEST(VolumeSpace, DeclaredSizesCountAsDeclaredAndDamageCannotBeMeasured) {
    fs::create_directories(testkit::Host("/Users/Shared"));
    const std::string text = "the publisher's bytes";
    auto declaring = [&](std::uint64_t size, bool deflate) {
        ZipEntry e = ZipEntry::File("MyApp/c.bin", text);
        e.declaredSize = size;
        e.deflate = deflate;
        return e;
    };
    const std::vector<ZipEntry> good = {ZipEntry::Folder("MyApp/"), ZipEntry::File("MyApp/a.txt", text),
                                        ZipEntry::Link("MyApp/l", "a.txt"), ZipEntry::File("MyApp/e", "")};
    const std::string goodBytes = testkit::ZipBytes(good);
    const std::size_t end = goodBytes.rfind(std::string("PK\x05\x06", 4));
    auto patched = [&](std::size_t at, std::uint32_t value, int width) {
        std::string b = goodBytes;
        for (int i = 0; i < width; ++i) b[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return b;
    };
    auto counted = [&](std::size_t entries) {
        std::string b = goodBytes;
        for (std::size_t at : {end + 8, end + 10}) {
            b[at] = static_cast<char>(entries & 0xFF);
            b[at + 1] = static_cast<char>(entries >> 8);
        }
        return b;
    };
    const std::uint32_t cdOffset = static_cast<unsigned char>(goodBytes[end + 16]) |
                                   static_cast<unsigned char>(goodBytes[end + 17]) << 8;
    const std::uint64_t kGiB4 = 1ull << 32;
    struct Row {
        std::string label;
        std::string bytes;
        std::int64_t expected;   // at blocks of 4096; -1: cannot be measured
    };
    const std::vector<Row> rows = {
        {"a folder, a file, a link, an empty file", goodBytes, 4096 + 4096},
        // The headers declare far more than the archive holds: the room check asks for all of
        // it (the disk is full for it), and the expansion then finds the damage.
        {"size off by 4 GiB, in the zip64 field", testkit::ZipBytes({ZipEntry::Folder("MyApp/"), declaring(text.size() + kGiB4, true)}),
         4096 + RoundUp(text.size() + kGiB4, 4096)},
        {"3 GB declared, and the folder that holds it", testkit::ZipBytes({declaring(3'000'000'000ull, false)}),
         4096 + RoundUp(3'000'000'000ull, 4096)},
        {"nothing at all", "", -1},
        {"garbage", Random(3000), -1},
        {"cut in half", goodBytes.substr(0, goodBytes.size() / 2), -1},
        {"cut before the end record's last byte", goodBytes.substr(0, goodBytes.size() - 1), -1},
        {"central directory beyond the end", patched(end + 16, static_cast<std::uint32_t>(goodBytes.size()) + 100, 4), -1},
        {"central directory longer than the file", patched(end + 12, 1u << 20, 4), -1},
        {"one entry more counted than held", counted(good.size() + 1), -1},
        {"one entry fewer counted than held", counted(good.size() - 1), -1},
        {"an entry's signature damaged", patched(cdOffset, 0x02014b51, 4), -1},
        {"an entry's name running past the directory", patched(cdOffset + 28, 0xFFFF, 2), -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string zip = testkit::Host(MacOf("case.zip"));
        std::ofstream(zip, std::ios::binary | std::ios::trunc) << r.bytes;
        EXPECT_EQ(VolumeSpace::ToExpand(MacOf("case.zip"), 4096), r.expected);
    }
    EXPECT_EQ(VolumeSpace::ToExpand(MacOf("missing.zip"), 4096), -1);
    fs::create_directories(testkit::Host(MacOf("folder.zip")));
    EXPECT_EQ(VolumeSpace::ToExpand(MacOf("folder.zip"), 4096), -1);
}

// The room check reads the very directory the expansion trusts: for every archive the expansion
// writes, it measures exactly the blocks written; for every archive whose directory the
// expansion refuses, it measures nothing.
TEST(VolumeSpace, TheRoomCheckMeasuresWhatTheExpansionWrites) {
    fs::create_directories(testkit::Host("/Users/Shared"));
    const std::string text(5000, 't');
    auto file = [&](const std::string& name) { return ZipEntry::File(name, text); };
    const std::vector<ZipEntry> three = {ZipEntry::Folder("MyApp/"), file("MyApp/a.txt"), file("MyApp/hidden.txt"),
                                         file("MyApp/c.txt")};
    std::vector<ZipEntry> twins = three;   // the Finder's metadata beside every item
    for (const char* name : {"__MACOSX/", "__MACOSX/MyApp/"}) twins.push_back(ZipEntry::Folder(name));
    for (const char* name : {"a.txt", "hidden.txt", "c.txt"})
        twins.push_back(ZipEntry::File(std::string("__MACOSX/MyApp/._") + name, testkit::AppleDoubleBytes() + text));
    std::vector<ZipEntry> repeated = {ZipEntry::Folder("MyApp/")};
    for (int i = 0; i < 50; ++i) repeated.push_back(ZipEntry::File("MyApp/same.bin", std::string(9000 + i, 'r')));
    repeated.push_back(ZipEntry::File("MyApp/./sub//same.bin", "short"));   // one more folder, the same file twice
    repeated.push_back(ZipEntry::File("MyApp/sub/same.bin", "x"));
    const std::string bytes = testkit::ZipBytes(three);
    struct Row {
        std::string label;
        std::string bytes;
        bool expands;
    };
    const std::vector<Row> rows = {
        {"plain", bytes, true},
        {"Finder metadata twins", testkit::ZipBytes(twins), true},
        {"a name repeated fifty times", testkit::ZipBytes(repeated), true},
        {"several top items", testkit::ZipBytes({file("one.txt"), file("two/2.txt"), ZipEntry::Link("three", "one.txt")}), true},
        {"end record beyond a comment of 20 KiB", testkit::ZipWithComment(bytes, std::string(20 << 10, 'c')), true},
        {"zip64 locator pointing past the end", testkit::ZipWithZip64Locator(bytes, bytes.size() + 4096), false},
        {"end record in the comment saying the archive is empty",
         testkit::ZipWithComment(bytes, testkit::EndRecord(0, 0, static_cast<std::uint32_t>(bytes.size()))), false},
        {"end record counting an entry more", testkit::ZipCountingMore(bytes, 1), false},
        {"end record counting an entry fewer", testkit::ZipCountingMore(bytes, -1), false},
    };
    // What the expansion wrote: a block for each folder, whole blocks for each file's data.
    auto written = [](const fs::path& folder, std::int64_t block) {
        std::int64_t total = 0;
        for (auto& e : fs::recursive_directory_iterator(folder)) {
            if (e.is_symlink()) continue;
            total += e.is_directory() ? block : RoundUp(e.file_size(), block);
        }
        return total;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string zip = testkit::Host(MacOf("case.zip"));
        std::ofstream(zip, std::ios::binary | std::ios::trunc) << r.bytes;
        const fs::path dest = fs::path(testkit::ScratchHost()) / "dest";
        fs::remove_all(dest);
        const auto expanded = ZipArchive::ExpandInto(zip, dest.string());
        ASSERT_EQ(expanded.ok, r.expands) << expanded.error;
        for (std::int64_t block : {512, 4096}) {
            const std::int64_t measured = VolumeSpace::ToExpand(MacOf("case.zip"), block);
            if (r.expands)
                EXPECT_EQ(measured, written(dest, block)) << "block " << block;
            else
                EXPECT_EQ(measured, -1) << "block " << block;
        }
    }
}
