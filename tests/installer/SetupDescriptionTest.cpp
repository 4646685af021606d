// Reading the setup description: the scrambled "Data" record, "TextData", their conversions,
// and where the bundle is found.
#include <functional>

#include "installer/VarnoStubWindow.h"
#include "tests/installer/InstallerFixture.h"

using namespace installer_test;

namespace {

// One table row for the Data test: a label shown by SCOPED_TRACE, the raw Data record to write,
// and the assertions to run on the window once it has read that record.
struct DataCase {
    const char* what;
    std::string record;
    std::function<void(const VarnoStubWindow&)> check;
};

// Each row writes a fresh bundle, reads it into a new VarnoStubWindow and checks only the fields
// its record sets, so the rows do not depend on each other.
TEST_F(InstallerTest, DataFieldsAreConverted) {
    const std::vector<DataCase> cases = {
        {"Boolean 1", DataRecord({{2, "1"}, {7, "1"}, {11, "1"}}),
         [](const VarnoStubWindow& w) {
             EXPECT_TRUE(w.fApplicationFolder);
             EXPECT_TRUE(w.fPromptToReplace);
             EXPECT_TRUE(w.fCenterMessage);
         }},
        {"Boolean 0", DataRecord({{2, "0"}, {7, "yes"}, {11, " 1"}}),
         [](const VarnoStubWindow& w) {
             // Only the exact text "1" turns a flag on: "yes" and " 1" (with a leading space) both
             // leave it false.
             EXPECT_FALSE(w.fApplicationFolder);
             EXPECT_FALSE(w.fPromptToReplace);
             EXPECT_FALSE(w.fCenterMessage);
         }},
        {"Boolean 01 and true", DataRecord({{2, "01"}, {7, "true"}}),
         [](const VarnoStubWindow& w) {
             // "01" and "true" are also false, so the flag is compared as text, not read as a
             // number.
             EXPECT_FALSE(w.fApplicationFolder);
             EXPECT_FALSE(w.fPromptToReplace);
         }},
        {"picture with size", DataRecord({{4, "ABC123,64,48"}, {6, "00FF00,1,1"}, {9, "F[6],2,3"}}),
         [](const VarnoStubWindow& w) {
             // A picture field splits on commas into pixel string, width and height, e.g.
             // "ABC123,64,48" gives "ABC123", 64 and 48.
             EXPECT_EQ(w.fLogoPixelStr, "ABC123");
             EXPECT_EQ(w.fLogoWidth, 64);
             EXPECT_EQ(w.fLogoHeight, 48);
             EXPECT_EQ(w.fPicturePixelStr, "00FF00");
             EXPECT_EQ(w.fBackgroundPixelStr, "F[6]");
             EXPECT_EQ(w.fBackgroundWidth, 2);
             EXPECT_EQ(w.fBackgroundHeight, 3);
         }},
        {"picture without size", DataRecord({{4, "ABC123"}}),
         [](const VarnoStubWindow& w) {
             EXPECT_EQ(w.fLogoPixelStr, "ABC123");
             // Without the comma parts, both sizes stay 0.
             EXPECT_EQ(w.fLogoWidth, 0);
             EXPECT_EQ(w.fLogoHeight, 0);
         }},
        {"empty picture", DataRecord({{4, ""}}),
         [](const VarnoStubWindow& w) {
             EXPECT_EQ(w.fLogoPixelStr, "");
             EXPECT_EQ(w.fLogoWidth, 0);
             EXPECT_EQ(w.fLogoHeight, 0);
         }},
        {"fractional sizes", DataRecord({{4, "X,12.9,-2.5"}}),
         [](const VarnoStubWindow& w) {
             // Sizes are cut toward zero, not rounded: 12.9 becomes 12 and -2.5 becomes -2.
             EXPECT_EQ(w.fLogoWidth, 12);
             EXPECT_EQ(w.fLogoHeight, -2);
         }},
        {"numbers", DataRecord({{10, "12.7"}}), [](const VarnoStubWindow& w) { EXPECT_EQ(w.fEncryptionLen, 12); }},
        {"negative number", DataRecord({{10, "-3.9"}}), [](const VarnoStubWindow& w) { EXPECT_EQ(w.fEncryptionLen, -3); }},
        {"not a number", DataRecord({{10, "abc"}}), [](const VarnoStubWindow& w) { EXPECT_EQ(w.fEncryptionLen, 0); }},
        {"number then text", DataRecord({{10, "42kB"}}), [](const VarnoStubWindow& w) { EXPECT_EQ(w.fEncryptionLen, 42); }},
        {"texts unchanged", DataRecord({{1, "2024-05-01"}, {3, "UserAccount/Run|Me"}, {8, "Before.app"}}),
         [](const VarnoStubWindow& w) {
             EXPECT_EQ(w.fTimeStamp, "2024-05-01");
             EXPECT_EQ(w.fExecuteAfterName, "UserAccount/Run|Me");
             EXPECT_EQ(w.fExecuteBeforeName, "Before.app");
         }},
        {"only 3 fields", "stamp$|~1$|~After",
         [](const VarnoStubWindow& w) {
             // The record is split on "$|~" and its fields are numbered from 1, so "stamp", "1"
             // and "After" fill fields 1 to 3; the fields that are absent keep their empty, false
             // or zero defaults.
             EXPECT_EQ(w.fTimeStamp, "stamp");
             EXPECT_TRUE(w.fApplicationFolder);
             EXPECT_EQ(w.fExecuteAfterName, "After");
             EXPECT_EQ(w.fLogoPixelStr, "");
             EXPECT_FALSE(w.fCenterMessage);
             EXPECT_EQ(w.fEncryptionLen, 0);
             EXPECT_EQ(w.fExecuteBeforeName, "");
         }},
        {"text after the 12th separator", DataRecord({{11, "1"}}) + "$|~extra$|~more",
         [](const VarnoStubWindow& w) { EXPECT_TRUE(w.fCenterMessage); }},
    };
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row writes the same TextData record, so only the Data record changes from row to
        // row.
        WriteBundle(c.record, TextRecord({{7, "Target"}}));
        VarnoStubWindow w;
        // ASSERT stops the test at the first row whose read fails, so check never runs on a window
        // that was not filled.
        ASSERT_TRUE(w.ReadData());
        c.check(w);
    }
}

struct TextCase {
    const char* what;
    std::string text;   // the whole TextData file
    std::function<void(const VarnoStubWindow&)> check;
};

// TextData fields are separated by "|#|" and numbered from 1; each row replaces the whole file.
TEST_F(InstallerTest, TextDataFieldsAreConverted) {
    const std::string hi = "$HTML$48006900";
    const std::vector<TextCase> cases = {
        {"plain texts turn | into line breaks, the message keeps it",
         TextRecord({{1, "Line one|Line two"}, {2, "Line one|Line two"}, {5, "a|b"}, {27, "n|"}, {28, "|r"}}),
         [](const VarnoStubWindow& w) {
             // Fields 1, 5, 27 and 28 turn each | into a line break, even at the ends ("n|"
             // becomes "n\n"), while field 2 keeps its bars.
             EXPECT_EQ(w.fAgreement, "Line one\nLine two");
             EXPECT_EQ(w.fMessage, "Line one|Line two");
             EXPECT_EQ(w.fInfo, "a\nb");
             EXPECT_EQ(w.fPreInstallNotes, "n\n");
             EXPECT_EQ(w.fPostInstallNotes, "\nr");
         }},
        {"hexadecimal form", TextRecord({{1, hi}, {5, "$html$48006900"}, {27, "$HTML$"}, {28, "$HTML$4800690"}}),
         [](const VarnoStubWindow& w) {
             // The "$HTML$" marker is matched in any letter case, and a marker with nothing after
             // it gives an empty text.
             EXPECT_EQ(w.fAgreement, "Hi");
             EXPECT_EQ(w.fInfo, "Hi");
             EXPECT_EQ(w.fPreInstallNotes, "");
             // With an odd number of hex digits, only the leading "H" is checked, so the behaviour
             // of the incomplete last group is left open.
             EXPECT_EQ(w.fPostInstallNotes.substr(0, 1), "H");
         }},
        {"hexadecimal form beyond ASCII", TextRecord({{1, "$HTML$E9002D4E0A00"}}),
         [](const VarnoStubWindow& w) { EXPECT_EQ(w.fAgreement, "\xC3\xA9\xE4\xB8\xAD\n"); }},
        {"marker not at the start stays plain", TextRecord({{1, "x" + hi}}),
         [&](const VarnoStubWindow& w) { EXPECT_EQ(w.fAgreement, "x" + hi); }},
        {"Mac Roman letters kept, others lost", TextRecord({{1, "caf\xC3\xA9 \xE4\xB8\xAD!"}}),
         [](const VarnoStubWindow& w) {
             // Only letters that Mac Roman can hold survive: é stays as UTF-8 while the CJK
             // character is dropped, and the "!" after it is still kept.
             EXPECT_EQ(w.fAgreement.substr(0, 5), "caf\xC3\xA9");
             EXPECT_EQ(w.fAgreement.find("\xE4\xB8\xAD"), std::string::npos);
             EXPECT_EQ(w.fAgreement.back(), '!');
         }},
        {"a NUL ends a plain text", TextRecord({{1, std::string("ab\0cd", 5)}}),
         [](const VarnoStubWindow& w) { EXPECT_EQ(w.fAgreement, "ab"); }},
        {"byte-order mark", "\xEF\xBB\xBF" + TextRecord({{1, hi}, {7, "T"}}),
         [](const VarnoStubWindow& w) {
             // The UTF-8 byte-order mark is removed before splitting, so field 1 still starts with
             // the marker and field 7 is still found in its place.
             EXPECT_EQ(w.fAgreement, "Hi");
             EXPECT_EQ(w.fTargetFolder, "T");
         }},
        {"fields in place",
         TextRecord({{3, "www.x.com"}, {4, "X"}, {7, "Target"}, {8, "(c) me"}, {9, "Title"}, {13, "1"},
                     {22, "choices"}, {23, "options"}, {24, "MacOS10.9"}, {25, "1GB"}, {26, "http://done"},
                     {29, "copies"}}),
         [](const VarnoStubWindow& w) {
             EXPECT_EQ(w.fURLActual, "www.x.com");
             EXPECT_EQ(w.fURLDisplayed, "X");
             EXPECT_EQ(w.fTargetFolder, "Target");
             EXPECT_EQ(w.fCopyright, "(c) me");
             EXPECT_EQ(w.fWindowTitle, "Title");
             // Field 13 sets the patch flag; as with the Data flags, only "1" counts, so "true" in
             // the next row leaves it false.
             EXPECT_TRUE(w.fInstallationPatch);
             EXPECT_EQ(w.fInstallChoices, "choices");
             EXPECT_EQ(w.fInstallOptions, "options");
             EXPECT_EQ(w.fMinOS, "MacOS10.9");
             EXPECT_EQ(w.fMinRAM, "1GB");
             EXPECT_EQ(w.fCompletionURL, "http://done");
             EXPECT_EQ(w.fPostCopy, "copies");
         }},
        {"patch flag other than 1", TextRecord({{13, "true"}}),
         [](const VarnoStubWindow& w) { EXPECT_FALSE(w.fInstallationPatch); }},
        {"35 fields", TextRecord({{29, "last"}}) + "|#|30|#|31|#|32|#|33|#|34|#|35",
         [](const VarnoStubWindow& w) { EXPECT_EQ(w.fPostCopy, "last"); }},
        {"label table", TextRecord({{6, "a|Leave||d| "}}),
         [](const VarnoStubWindow& w) {
             // Field 6 splits on | into labels, and empty and blank entries keep their places;
             // Label takes a 0-based index and returns "" past the end, as Label(26) shows here.
             EXPECT_EQ(w.fLabels, (std::vector<std::string>{"a", "Leave", "", "d", " "}));
             EXPECT_EQ(w.Label(1), "Leave");
             EXPECT_EQ(w.Label(4), " ");
             EXPECT_EQ(w.Label(26), "");
         }},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBundle(DataRecord({}), c.text);
        VarnoStubWindow w;
        ASSERT_TRUE(w.ReadData());
        c.check(w);
    }
}

TEST_F(InstallerTest, MissingFilesAndBundleLocation) {
    struct Case {
        const char* what;
        // A nullopt is passed to WriteBundle for the file that the row leaves out.
        std::optional<std::string> data, text;
        std::string bundle;
        bool read;
        std::string title;   // fWindowTitle afterwards
    };
    // Field 9 is the window title, so the title column shows whether TextData was applied.
    const std::string text = TextRecord({{9, "Title"}, {6, "a|b"}});
    const std::vector<Case> cases = {
        {"no Data", std::nullopt, text, "/Users/Shared/A.app", false, ""},
        {"empty Data", std::string(), text, "/Users/Shared/B.app", false, ""},
        {"no TextData", DataRecord({{2, "1"}}), std::nullopt, "/Users/Shared/C.app", true, ""},
        {"both", DataRecord({}), text, "/Users/Shared/D.app", true, "Title"},
        // A folder named like the bundle's Contents folder higher up is no bundle.
        {"under a folder named contents", DataRecord({}), text, "/Users/Shared/contents/E.app", true, "Title"},
        {"under a folder named Contents", DataRecord({}), text, "/Volumes/Contents/F.app", true, "Title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBundle(c.data, c.text, c.bundle);
        VarnoStubWindow w;
        // An empty Data file fails the same way as a missing one, while a missing TextData still
        // succeeds.
        EXPECT_EQ(w.ReadData(), c.read);
        EXPECT_EQ(w.fWindowTitle, c.title);
        // After a failed read the label table stays empty.
        if (!c.read) EXPECT_TRUE(w.fLabels.empty());
        // c.what is a C string, so it is wrapped in std::string to compare the text and not the
        // pointers.
        if (c.what == std::string("no TextData")) {
            // Data values are still applied without TextData, while the TextData-backed fields
            // keep their defaults.
            EXPECT_TRUE(w.fApplicationFolder);
            EXPECT_EQ(w.Label(1), "");
            EXPECT_EQ(w.fTargetFolder, "");
        }
    }
}

// The Resources folder sits right next to the executable, not in an .app bundle, so ReadData must
// not find it there.
TEST_F(InstallerTest, NoBundleAroundTheExecutable) {
    // An executable outside any bundle reads nothing.
    testkit::WriteFile("/Users/Shared/Loose/Setup", "x", 0755);
    testkit::WriteFile("/Users/Shared/Loose/Resources/Data", ViewConst::Encrypt(DataRecord({})));
    // Points the process at the loose executable, so the bundle search starts from its path.
    platform::Process::SetExecutableForTests("/Users/Shared/Loose/Setup");
    VarnoStubWindow w;
    EXPECT_FALSE(w.ReadData());
}

}  // namespace
