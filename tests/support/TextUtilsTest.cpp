// Searching, comparing, building texts, hexadecimal and UTF-16 decoding, and the message table.
#include <gtest/gtest.h>

#include "platform/mac/Text.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"
#include "support/XMLModule.h"

namespace {

TEST(TextUtils, SearchAndFieldsFollowTheirTables) {
    struct PosCase { std::string find, source; std::int64_t want; };
    const std::vector<PosCase> pos = {
        {"html", "<HTML>", 2},
        {"zzz", "<HTML>", 0},
        {"/Contents", "/A/Contents/B/contents/x", 3},
        {"é", "aÉb", 2},                 // characters, not bytes, and case ignored beyond ASCII
        {"b", "ééb", 3},
        {"", "abc", 0},
    };
    for (const auto& c : pos) EXPECT_EQ(ViewConst::Pos(c.find, c.source), c.want) << c.find << " in " << c.source;

    struct AfterCase { std::string find, source; std::int64_t start; bool bytes; std::int64_t want; };
    const std::vector<AfterCase> after = {
        {"]", "a[12]b[3]", 3, false, 5},
        {"]", "a[12]b[3]", 6, false, 9},
        {"]", "a[12]b[3]", 0, false, 5},
        {"B", "abAB", 1, false, 2},      // case ignored
        {"B", "abAB", 1, true, 4},       // bytes compared exactly
        {"b", "ééb", 2, true, 5},        // byte positions
        {"x", "abc", 10, false, 0},
    };
    for (const auto& c : after)
        EXPECT_EQ(ViewConst::PosAfter(c.find, c.source, c.start, c.bytes), c.want)
            << c.find << " in " << c.source << " from " << c.start;

    struct FieldCase { std::string list, delim, name; std::int64_t want; };
    const std::vector<FieldCase> fields = {
        {"Alpha,Beta,Beta", ",", "beta", 2},
        {"Alpha,Beta", ",", "Gamma", 0},
        {"", ",", "", 0},
        {"a,,c", ",", "", 2},
        {"solo", ",", "SOLO", 1},
    };
    for (const auto& c : fields)
        EXPECT_EQ(ViewConst::FindField(c.list, c.delim, c.name), c.want) << c.list << " / " << c.name;
}

TEST(TextUtils, ComparisonsAndDigitTests) {
    EXPECT_TRUE(ViewConst::NonCaseMatch("abc", "ABC"));
    EXPECT_FALSE(ViewConst::StrSame("abc", "ABC"));
    EXPECT_TRUE(ViewConst::StrSame("abc", "abc"));
    struct Case { std::string text; bool digits, numeric; };
    const std::vector<Case> cases = {
        {"0", true, true}, {"42abc", true, true}, {"9", true, true}, {"8z", true, true},
        {"", false, false}, {"95", false, false}, {"-", false, true}, {"-1", false, false},
        {"a", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ViewConst::NumericDigits(c.text), c.digits) << c.text;
        EXPECT_EQ(XMLModule::Numeric(c.text), c.numeric) << c.text;
    }
}

TEST(TextUtils, BuildingTexts) {
    EXPECT_EQ(ViewConst::ReverseString("abc"), "cba");
    EXPECT_EQ(ViewConst::ReverseString("aéb"), "béa");   // whole characters
    EXPECT_EQ(ViewConst::ReverseString(""), "");
    EXPECT_EQ(ViewConst::ReverseStringLowercase("AbC"), "cba");
    EXPECT_EQ(ViewConst::FillString("x", 0).bytes, "");
    EXPECT_EQ(ViewConst::FillString("x", -5).bytes, "");
    EXPECT_EQ(ViewConst::FillString("\xC4\xAC", 3).bytes, std::string(3, char(44)));   // U+012C: 300
    EXPECT_EQ(ViewConst::FillString("F", 4).bytes, "FFFF");
    // The character's code point counts, also beyond the basic plane: U+1F641 gives 0x41.
    EXPECT_EQ(ViewConst::FillString("\xF0\x9F\x99\x81", 2).bytes, "AA");

    struct Case { std::string text, ch1, ch2, want; };
    const std::vector<Case> cases = {
        {"a|b|c", "|", "\n", "a\nb\nc"},
        {"/Users/me", "/", ":", ":Users:me"},
        {"café", "", "\n", "caf\x8E"},                 // only converted to Mac Roman
        {std::string("ab\0cd", 5), "|", "\n", "ab"},   // cut before the NUL
        {"", "|", "\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ViewConst::ReplaceCh1WithCh2(c.text, c.ch1, c.ch2).bytes, c.want) << c.text;
    platform::Text le = ViewConst::LineEndingEncoding("Über\nall");
    EXPECT_EQ(le.encoding, platform::Encoding::MacRoman);
    EXPECT_EQ(le.ToUtf8(), "Über\nall");
}

TEST(TextUtils, HexadecimalAndUtf16) {
    // The destination starts as `size` bytes of 0x55; `want` is all of it afterwards, so a row
    // that must write nothing says so too.
    struct Case { std::string digits; std::int64_t count; std::size_t size; std::vector<int> want; };
    const std::vector<Case> cases = {
        {"FF0A7F", 3, 3, {255, 10, 127}},
        {"0a", 1, 1, {42}},         // lower-case digits are no digits here
        {"a0", 1, 1, {160}},        // as a high digit a lower-case letter lands on the upper-case byte
        {"FF0A", 1, 2, {255, 0x55}},  // only `count` bytes are written
        {"FF", 0, 2, {0x55, 0x55}},   // nothing to write
        {"FF", -2, 2, {0x55, 0x55}},
        {"", 2, 2, {0x55, 0x55}},     // no digits
        {"FF0", 5, 1, {255}},       // never reads or writes past the buffers
        {"FF0", 5, 3, {255, 0x55, 0x55}},
    };
    for (const auto& c : cases) {
        std::string dest(c.size, '\x55');
        ViewConst::MemoryBlockHexToByte(c.digits, dest, c.count);
        std::vector<int> got;
        for (char ch : dest) got.push_back(static_cast<unsigned char>(ch));
        EXPECT_EQ(got, c.want) << "\"" << c.digits << "\" count " << c.count;
    }

    struct U16 { std::string text; bool hex; std::string want; };
    const std::vector<U16> u16 = {
        {"480069002100", true, "Hi!"},
        {"E900", true, "é"},
        {"48006", true, "H"},          // five digits: only the first four count
        {"not hex at all", false, "not hex at all"},
        {"", true, ""},
        {"3DD800DE", true, "\xF0\x9F\x98\x80"},   // a surrogate pair
    };
    for (const auto& c : u16) EXPECT_EQ(ViewConst::UnicodeFromHex(c.text, c.hex), c.want) << c.text;
}

TEST(MessageTable, RowsReadExactly) {
    GlobalsLu::LumenoInit();
    struct Row { std::int64_t code; std::string want; };
    const std::vector<Row> rows = {
        {-1, "UNKNOWN ERROR. "},
        {1, "TOO MANY LINES.\n\nThis file contains more lines of text then this application is configured to support."},
        {6, "Continue search from beginning of document?"},
        {7, " replacements made."},
        {27, "CANNOT CREATE FILE.\n\nThe specified chart or data file could not be created (may already exist or not enough disk space)."},
        {28, "CANNOT CREATE FILE.\n\nThis file may currently be opened by another application: "},
        {30, "INVALID DIMENSION.\n\nOriginal dimension restored.  Valid dimension takes the form A or A|B where A and B are integers."},
        {34, "VOLUME NOT FOUND.\n\nThis volume does not exist: "},
        {36, "FILE ALREADY EXISTS.\n\nA file already exists at this path: "},
        {38, "Cannot open or read image file."},
        {39, "INSUFFICIENT RAM.\n\nUnable to process picture due to RAM shortage."},
        {0, ""}, {9, ""}, {13, ""}, {25, ""}, {40, ""}, {-2, ""}, {999, ""},
    };
    for (const auto& r : rows) EXPECT_EQ(GlobalsLu::MyGetString(r.code), r.want) << "code " << r.code;

    // The line break is read at each call.
    ViewConst::gLineBreak.clear();
    EXPECT_EQ(GlobalsLu::MyGetString(3), "READONLY.This read only text cannot be edited.");
}

}  // namespace
