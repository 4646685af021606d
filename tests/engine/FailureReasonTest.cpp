// The words of a failed installation: the kind read from the tool's line, and a message that puts
// the label table's title first, the plain words next and the technical reason last.
#include <gtest/gtest.h>

#include "engine/FailureReason.h"

using FailureReason::Kind;

TEST(FailureReason, TheKindComesFromTheToolsLine) {
    struct Case {
        std::string line;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"damaged entry \"Big App/Data/d04/blob004.bin\": ZIP bad CRC: 0x91601a04 should be 0x6156e3a3", Kind::Damaged},
        {"damaged archive: Truncated ZIP file data", Kind::Damaged},
        {"the archive cannot be opened: unknown format", Kind::Damaged},
        {"\"MyApp/big.bin\": No space left on device", Kind::DiskFull},
        {"\"MyApp/big.bin\": Disk quota exceeded", Kind::DiskFull},
        {"\"MyApp/big.bin\": File too large", Kind::DiskFull},
        {"/Applications/.MyApp.install-work: Permission denied", Kind::NotWritable},
        {"MyApp: Read-only file system", Kind::NotWritable},
        // What the handler refuses in an archive is damage too.
        {"entry name with \"..\" refused: MyApp/../x", Kind::Damaged},
        {"link pointing outside the folder refused: MyApp/l2", Kind::Damaged},
        // Words inside a name say nothing: only the line's start and its last error text count.
        {"\"truncated_normal.py\": No space left on device", Kind::DiskFull},
        {"truncated_normal.py: No space left on device", Kind::DiskFull},
        {"\"Damaged Archive Tools\": Permission denied", Kind::NotWritable},
        {"Damaged Archive Tools: Permission denied", Kind::NotWritable},
        {"\"damaged archive: x\": Permission denied", Kind::NotWritable},
        {"\"No space left on device\": Input/output error", Kind::Unknown},
        {"\"MyApp/x\": Input/output error", Kind::Unknown},
        {"", Kind::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(FailureReason::Classify(c.line), c.kind) << c.line;
}

TEST(FailureReason, PlainWordsFirstTheReasonOnItsOwnLineBelow) {
    FailureReason::Facts damaged;
    FailureReason::Failed("damaged entry \"MyApp/a.bin\": ZIP bad CRC", "/Applications", damaged);
    EXPECT_EQ(FailureReason::Message("Installation Failed", damaged),
              "Installation Failed\n\n"
              "The setup's data is damaged or incomplete. Nothing was changed on this computer.\n"
              "Download or copy the setup again, then run the new copy.\n\n"
              "damaged entry \"MyApp/a.bin\": ZIP bad CRC");

    FailureReason::Facts full;
    full.kind = Kind::DiskFull;
    full.folder = "/Volumes/Small";
    full.needed = 12'345'678;
    full.available = 2'000'000;
    full.technical = "needed 12345678 bytes, 2000000 bytes free";
    EXPECT_EQ(FailureReason::Message("Installation Failed", full),
              "Installation Failed\n\n"
              "There is not enough space on the disk of \"/Volumes/Small\": 10.4 MB more is needed. Nothing was changed.\n"
              "Make room there, or install into a folder on another disk, then try again.\n\n"
              "needed 12345678 bytes, 2000000 bytes free");

    EXPECT_EQ(FailureReason::Message("Cannot write to selected location.", FailureReason::NotWritable("/Users/me/Locked")),
              "Cannot write to selected location.\n\n"
              "The folder \"/Users/me/Locked\" cannot be written to. Nothing was changed.\n"
              "Pick a folder you may write to, or ask the computer's administrator for access.");

    // Nothing known: the title and the tool's line, as before.
    FailureReason::Facts unknown;
    FailureReason::Failed("\"MyApp/x\": Input/output error", "/Applications", unknown);
    EXPECT_EQ(FailureReason::Message("Installation Failed", unknown), "Installation Failed\n\n\"MyApp/x\": Input/output error");
    EXPECT_EQ(FailureReason::Message("Installation Failed", {}), "Installation Failed");
}

TEST(FailureReason, SizesAreRoundedUp) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0 bytes"},        {1, "1 byte"},           {999, "999 bytes"},      {1000, "1.0 KB"},
        {1001, "1.1 KB"},      {512'000, "512 KB"},     {10'400'000, "10.4 MB"}, {10'400'001, "10.5 MB"},
        {999'960'000, "1.0 GB"}, {4'294'967'296, "4.3 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FailureReason::Size(bytes), text) << bytes;
}
