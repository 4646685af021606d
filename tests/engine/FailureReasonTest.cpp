// The words of a failed installation: the kind read from the tool's line, and a message that puts
// the label table's title first, the plain words next and the technical reason last.
#include <gtest/gtest.h>

#include <cerrno>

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
        {"\"No space left on device\": Input/output error", Kind::DiskError},
        {"\"MyApp/x\": Input/output error", Kind::DiskError},
        {"\"MyApp/x\": Too many links", Kind::Unknown},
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
    // Into a folder the setup fixes, making room is the only way; a second disk short at the same
    // time is told in the same message.
    full.folderChosen = false;
    full.alsoShort.push_back({"/Volumes/Other", 3'000'000, 1'000'000});
    EXPECT_EQ(FailureReason::Explanation(full),
              "There is not enough space on the disk of \"/Volumes/Small\": 10.4 MB more is needed. "
              "There is not enough space on the disk of \"/Volumes/Other\": 2.0 MB more is needed. Nothing was changed.\n"
              "Make room there, then try again.");

    EXPECT_EQ(FailureReason::Message("Cannot write to selected location.", FailureReason::NotWritable("/Users/me/Locked")),
              "Cannot write to selected location.\n\n"
              "The folder \"/Users/me/Locked\" cannot be written to. Nothing was changed.\n"
              "Pick a folder you may write to, or ask the computer's administrator for access.");

    // Nothing known: the title and the tool's line, as before.
    FailureReason::Facts unknown;
    FailureReason::Failed("\"MyApp/x\": Too many links", "/Applications", unknown);
    EXPECT_EQ(FailureReason::Message("Installation Failed", unknown), "Installation Failed\n\n\"MyApp/x\": Too many links");
    EXPECT_EQ(FailureReason::Message("Installation Failed", {}), "Installation Failed");
}

// The kind of a failure comes from its error number, and from the handler's own words, never
// from the bare fact that the archive could not be opened: only what is wrong with the archive
// itself asks for a new copy of the setup.
TEST(FailureReason, TheKindComesFromTheErrorNumber) {
    struct Case {
        int number;
        const char* text;   // as the handler writes it (in the C locale)
        Kind installing;    // met while writing the installation
        Kind archive;       // met while opening the setup's archive
    };
    const std::vector<Case> cases = {
        {EACCES, "Permission denied", Kind::NotWritable, Kind::NoAccess},
        {EPERM, "Operation not permitted", Kind::NotWritable, Kind::NoAccess},
        {EROFS, "Read-only file system", Kind::NotWritable, Kind::NotWritable},
        {ENOSPC, "No space left on device", Kind::DiskFull, Kind::DiskFull},
        {EDQUOT, "Disk quota exceeded", Kind::DiskFull, Kind::DiskFull},
        {EFBIG, "File too large", Kind::DiskFull, Kind::DiskFull},
        {EMFILE, "Too many open files", Kind::NoResources, Kind::NoResources},
        {ENFILE, "Too many open files in system", Kind::NoResources, Kind::NoResources},
        {ENOMEM, "Cannot allocate memory", Kind::NoResources, Kind::NoResources},
        {EIO, "Input/output error", Kind::DiskError, Kind::DiskError},
        {ENOENT, "No such file or directory", Kind::Unknown, Kind::Unknown},
        {EMLINK, "Too many links", Kind::Unknown, Kind::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FailureReason::KindOfError(c.number, false), c.installing);
        EXPECT_EQ(FailureReason::KindOfError(c.number, true), c.archive);
        EXPECT_EQ(FailureReason::Classify("\"MyApp/big.bin\": " + std::string(c.text)), c.installing);
        EXPECT_EQ(FailureReason::Classify("the archive cannot be opened: " + std::string(c.text)), c.archive);
    }
    // Damage is what the handler says is wrong with the archive, however it was found.
    for (const char* line : {"the archive cannot be opened: unknown format",
                             "the archive cannot be opened: it has no end of central directory record",
                             "damaged archive: its central directory cannot be read",
                             "damaged entry \"MyApp/a\": Input/output error",
                             "link pointing outside the folder refused: MyApp/x: Permission denied"})
        EXPECT_EQ(FailureReason::Classify(line), Kind::Damaged) << line;

    // Each kind in plain words, none of them the damaged setup's.
    const std::vector<std::pair<std::string, std::string>> messages = {
        {"the archive cannot be opened: Permission denied",
         "This account is not allowed to read the setup's data. Nothing was changed.\n"
         "Copy the setup into a folder of your own and run the copy, or ask the computer's administrator for access."},
        {"the archive cannot be opened: Too many open files",
         "The computer ran short of open files or memory. Nothing was changed.\nQuit other applications, then try again."},
        {"a folder cannot be held open: Cannot allocate memory",
         "The computer ran short of open files or memory. Nothing was changed.\nQuit other applications, then try again."},
        {"\"MyApp/a.bin\": Input/output error",
         "A disk could not be read or written (an input/output error). Nothing was changed.\n"
         "Check the disk with Disk Utility, or copy the setup to another disk, then try again."},
        {"the archive cannot be opened: No space left on device",
         "There is not enough space on the disk of \"/Applications\". Nothing was changed.\n"
         "Make room there, or install into a folder on another disk, then try again."},
    };
    for (const auto& [line, words] : messages) {
        FailureReason::Facts facts;
        FailureReason::Failed(line, "/Applications", facts);
        EXPECT_EQ(FailureReason::Message("Installation Failed", facts), "Installation Failed\n\n" + words + "\n\n" + line);
    }
}

TEST(FailureReason, SizesAreRoundedUp) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0 bytes"},        {1, "1 byte"},           {999, "999 bytes"},      {1000, "1.0 KB"},
        {1001, "1.1 KB"},      {512'000, "512 KB"},     {10'400'000, "10.4 MB"}, {10'400'001, "10.5 MB"},
        {999'960'000, "1.0 GB"}, {4'294'967'296, "4.3 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FailureReason::Size(bytes), text) << bytes;
}
