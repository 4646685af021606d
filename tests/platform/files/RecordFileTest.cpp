// The record file: whole versions only, whatever moment a write is cut short at.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <vector>
#include <fstream>
#include <sstream>

#include "platform/files/RecordFile.h"
#include "tests/common/TestRoot.h"

using platform::RecordFile;
namespace fs = std::filesystem;

namespace {

std::string Bytes(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(RecordFile, AWriteCutShortAtAnyByteLeavesTheVersionBefore) {
    const std::string mac = "/Applications/.MyApp.install-record";
    fs::create_directories(testkit::Host("/Applications"));
    const std::string host = testkit::Host(mac);
    std::string before;
    {
        auto record = RecordFile::Lock(mac);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->Read(), std::string()) << "a new record reads as never written";
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(record->Write("version " + std::to_string(i) + std::string(i * 7, 'x') + "\n"));
        EXPECT_EQ(record->Read(), "version 5" + std::string(35, 'x') + "\n");
        before = Bytes(host);
        ASSERT_TRUE(record->Write("version 6\n"));
    }
    // The last write, stopped after each of its bytes in turn: the file reads as version 5 until
    // the write is whole, and as version 6 from then on.
    const std::string after = Bytes(host);
    ASSERT_EQ(before.size() <= after.size() ? after.size() : before.size(), std::max(before.size(), after.size()));
    for (std::size_t cut = 0; cut <= std::max(before.size(), after.size()); ++cut) {
        std::string torn = before;
        for (std::size_t i = 0; i < cut && i < after.size(); ++i) {
            if (i >= torn.size()) torn.resize(i + 1);
            torn[i] = after[i];
        }
        const auto newest = RecordFile::NewestIn(torn);
        ASSERT_TRUE(newest) << "cut at " << cut;
        EXPECT_TRUE(*newest == "version 5" + std::string(35, 'x') + "\n" || *newest == "version 6\n") << cut;
    }
    // The file does not grow with every version written.
    EXPECT_LT(after.size(), 400u);
}

TEST(RecordFile, BytesWithoutAWholeVersionAreNotARecord) {
    fs::create_directories(testkit::Host("/Applications"));
    for (const std::string bytes : {std::string("state complete\nend\n"), "x" + RecordFile::Framed("a record\n").substr(1)}) {
        const std::string mac = "/Applications/.X.install-record";
        std::ofstream(testkit::Host(mac), std::ios::binary) << bytes;
        auto record = RecordFile::Lock(mac);
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->Read());
        EXPECT_FALSE(record->Write("ours\n")) << "nothing is added to a file that is not a record";
        EXPECT_EQ(Bytes(testkit::Host(mac)), bytes);
    }
    // The very first version cut short: nothing was ever said in it, so nothing is there.
    const std::string first = RecordFile::Framed("a record\n");
    for (std::size_t cut = 1; cut < first.size(); ++cut)
        EXPECT_EQ(RecordFile::NewestIn(first.substr(0, cut)), std::string()) << cut;
}

// What a power loss leaves of a file whose writes never reached the disk: its length kept, its
// bytes zeros, whole or from some point on. Never something to act on: the version before, or
// nothing ever written.
TEST(RecordFile, ZerosAfterAPowerLossReadAsNotWritten) {
    const std::string first = RecordFile::Framed("a record\n");
    const std::string whole = first;
    std::string second = RecordFile::Framed("the second version\n");
    second.replace(0, 15, "varno-record 2 ");
    struct Row {
        std::string what, bytes;
        std::optional<std::string> reads;
    };
    const std::vector<Row> rows = {
        {"all zeros", std::string(4096, '\0'), std::string()},
        {"one zero", std::string(1, '\0'), std::string()},
        {"the first version's head, its text zeros",
         first.substr(0, first.find('\n') + 1) + std::string(first.size() - first.find('\n') - 1, '\0'), std::string()},
        {"the first version's head and half its text, then zeros",
         first.substr(0, first.size() - 4) + std::string(4, '\0'), std::string()},
        {"a whole version, then the next one zeros", whole + std::string(second.size(), '\0'), "a record\n"},
        {"a whole version, then half the next, then zeros",
         whole + second.substr(0, second.size() / 2) + std::string(second.size() / 2 + 1, '\0'), "a record\n"},
    };
    for (const Row& r : rows) EXPECT_EQ(RecordFile::NewestIn(r.bytes), r.reads) << r.what;
    // Read from a file as the next run reads it, and written on from there.
    fs::create_directories(testkit::Host("/Applications"));
    const std::string mac = "/Applications/.Z.install-record";
    std::ofstream(testkit::Host(mac), std::ios::binary) << std::string(512, '\0');
    auto record = RecordFile::Lock(mac);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Read(), std::string());
    ASSERT_TRUE(record->Write("now written\n"));
    EXPECT_EQ(RecordFile::NewestIn(Bytes(testkit::Host(mac))), "now written\n");
}

// A file of nothing but version heads, each claiming the rest of the file as its text: read in
// time linear in its size (each byte is checked for one head at most), and found to hold no
// version. Also a text that would put a head at the start of a line is never written.
TEST(RecordFile, ReadingIsLinearInTheFileSize) {
    std::string heads;
    const std::size_t size = 8u << 20;
    while (heads.size() < size) {
        const std::size_t rest = size - heads.size();
        heads += "varno-record 7 " + std::to_string(rest) + " 0123456789abcdef\n";
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(RecordFile::NewestIn(heads));
    // Quadratic, this takes minutes; linear, well under a second even on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    fs::create_directories(testkit::Host("/Applications"));
    auto record = RecordFile::Lock("/Applications/.L.install-record");
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->Write("a\nvarno-record 1 2 3\n"));
    EXPECT_FALSE(record->Write("varno-record 1 2 3\n"));
    EXPECT_FALSE(record->Write("no line break at the end"));
    EXPECT_TRUE(record->Write("a line with varno-record inside it\n"));
    EXPECT_EQ(record->Read(), "a line with varno-record inside it\n");
}

// What stands under a record's name and is not a plain file of this account's, within a record's
// size, is never opened nor taken for another process's lock.
TEST(RecordFile, WhatIsNotARecordOfOursIsRefusedUnopened) {
    const fs::path apps = testkit::Host("/Applications");
    fs::create_directories(apps);
    struct Row {
        std::string what;
        std::function<bool(const fs::path&)> make;   // false: cannot be made here (skipped)
        RecordFile::Refusal why;
    };
    const std::vector<Row> rows = {
        {"a FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, RecordFile::Refusal::NotOurs},
        {"a link to a file", [&](const fs::path& p) {
             std::ofstream(apps / "linked") << "x";
             fs::create_symlink(apps / "linked", p);
             return true;
         }, RecordFile::Refusal::NotOurs},
        {"a device", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
         RecordFile::Refusal::NotOurs},
        {"a file over the cap", [](const fs::path& p) {
             std::ofstream(p) << "x";
             fs::resize_file(p, RecordFile::kMostBytes + 1);
             return true;
         }, RecordFile::Refusal::NotOurs},
        {"a file of two names", [&](const fs::path& p) {
             std::ofstream(apps / "other name") << "x";
             fs::create_hard_link(apps / "other name", p);
             return true;
         }, RecordFile::Refusal::NotOurs},
        {"another account's file", [](const fs::path& p) {
             std::ofstream(p) << "x";
             return ::geteuid() == 0 && ::chown(p.c_str(), 4242, 4242) == 0;
         }, RecordFile::Refusal::NotOurs},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(apps);
        fs::create_directories(apps);
        const fs::path host = apps / ".R.install-record";
        if (!r.make(host)) {
            // A device needs the right to make one, another account's file the right to give it.
            std::cout << "skipped, cannot be made by this account: " << r.what << "\n";
            continue;
        }
        const auto before = fs::symlink_status(host).type();
        RecordFile::Refusal why = RecordFile::Refusal::None;
        EXPECT_FALSE(RecordFile::Lock("/Applications/.R.install-record", &why, RecordFile::kMostBytes));
        EXPECT_EQ(why, r.why);
        EXPECT_EQ(fs::symlink_status(host).type(), before);
    }
    // A lock alone, asked for without a cap (a download's body file), is taken on a file of any size.
    fs::remove_all(apps);
    fs::create_directories(apps);
    std::ofstream(apps / "body.part") << "x";
    fs::resize_file(apps / "body.part", RecordFile::kMostBytes * 3);
    EXPECT_TRUE(RecordFile::Lock("/Applications/body.part"));
}
