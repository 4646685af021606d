// The record file: whole versions only, whatever moment a write is cut short at.
#include <gtest/gtest.h>

#include <filesystem>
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
    for (const std::string bytes : {std::string("state complete\nend\n"), "x" + RecordFile::Framed("a record\n").substr(1),
                                    std::string(64, '\0')}) {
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
