/*
 * Checks the platform::Encodings conversions between Mac Roman, UTF-8 and UTF-16LE, and the Text
 * type that labels bytes with an encoding. It covers round trips, replacement of unmappable or
 * broken input, character counts and byte offsets, how unlabelled bytes are read, and
 * case-insensitive comparison and search on UTF-8.
 */
#include <gtest/gtest.h>

#include "platform/mac/Text.h"

using namespace platform;
using namespace platform::Encodings;

TEST(TextEncoding, MacRomanRoundTripsEveryByte) {
    std::string all;
    // All 256 byte values are used. Each becomes exactly one UTF-8 character, so the length is 256
    // and converting back returns the same bytes.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string utf8 = MacRomanToUtf8(all);
    EXPECT_TRUE(IsValidUtf8(utf8));
    EXPECT_EQ(Utf8Length(utf8), 256u);
    EXPECT_EQ(Utf8ToMacRoman(utf8), all);
    // Through the Text type as well.
    Text t{all, Encoding::MacRoman};
    EXPECT_EQ(t.ConvertedTo(Encoding::UTF8).ConvertedTo(Encoding::MacRoman).bytes, all);
    EXPECT_EQ(t.Length(), 256u);
}

TEST(TextEncoding, MacRomanKnownCharactersAndMissingOnes) {
    struct Case {
        std::string macRoman, utf8;
    };
    // Each pair is checked in both directions; 0xF0 maps to a private-use character.
    std::vector<Case> cases = {
        {"\x80", "\xC3\x84"},           // Ä
        {"\xA5", "\xE2\x80\xA2"},       // bullet
        {"\xCA", "\xC2\xA0"},           // no-break space
        {"\xDB", "\xE2\x82\xAC"},       // euro
        {"\xF0", "\xEF\xA3\xBF"},       // Apple logo (private use)
        {"\xFF", "\xCB\x87"},           // caron
        {"caf\x8E", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacRomanToUtf8(c.macRoman), c.utf8) << c.utf8;
        EXPECT_EQ(Utf8ToMacRoman(c.utf8), c.macRoman) << c.utf8;
    }
    // Characters Mac Roman lacks, and broken UTF-8, become "?" one each.
    EXPECT_EQ(Utf8ToMacRoman("a\xE2\x82\xBD" "b\xF0\x9F\x98\x80" "c\xFF"), "a?b?c?");
}

TEST(TextEncoding, Utf16LittleEndian) {
    std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A é € 😀
    std::string utf16 = Utf8ToUtf16Le(utf8);
    // The emoji becomes the surrogate pair D83D DE00, stored low byte first as 3D D8 00 DE; Length
    // counts four characters, not five code units.
    EXPECT_EQ(utf16, std::string("A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE", 10));
    EXPECT_EQ(Utf16LeToUtf8(utf16), utf8);
    Text t{utf16, Encoding::UTF16LE};
    EXPECT_EQ(t.Length(), 4u);
    EXPECT_EQ(t.ToUtf8(), utf8);
    // An unpaired surrogate becomes U+FFFD; an odd last byte is dropped.
    EXPECT_EQ(Utf16LeToUtf8(std::string("\x00\xD8" "B\0" "C", 5)), "\xEF\xBF\xBD" "B");
}

TEST(TextEncoding, LengthsAndOffsetsCountCharacters) {
    std::string s = "a\xC3\xA9\xE2\x82\xAC" "b";  // a é € b
    EXPECT_EQ(Utf8Length(s), 4u);
    EXPECT_EQ(Utf8Offset(s, 0), 0u);
    // Offsets are in bytes: é takes two bytes, so character 2 (€) starts at byte 3 and character 3
    // at byte 6. An index past the end gives the size.
    EXPECT_EQ(Utf8Offset(s, 2), 3u);
    EXPECT_EQ(Utf8Offset(s, 3), 6u);
    EXPECT_EQ(Utf8Offset(s, 9), s.size());
    EXPECT_EQ(Utf8Length("\xFF\xFE" "a"), 3u);  // invalid bytes count one each
    EXPECT_EQ(Text::Raw("abc").Length(), 3u);
    EXPECT_EQ(Text::Utf8(s).Length(), 4u);
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));       // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));   // surrogate
}

TEST(TextEncoding, UnlabelledBytesAreUtf8WhenValidElseMacRoman) {
    EXPECT_EQ(Text::Raw("caf\xC3\xA9").ToUtf8(), "caf\xC3\xA9");
    // "caf\x8E" is not valid UTF-8, so it is read as Mac Roman, where 0x8E is é.
    EXPECT_EQ(Text::Raw("caf\x8E").ToUtf8(), "caf\xC3\xA9");
}

TEST(TextEncoding, CaseInsensitiveComparisonAndSearch) {
    EXPECT_TRUE(EqualsNoCase("OKBtn", "okbtn"));
    EXPECT_TRUE(EqualsNoCase("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"));  // ÉTÉ / été
    EXPECT_FALSE(EqualsNoCase("OKBtn", "OKBtn2"));
    // The result is a byte offset: "/CONTENTS" starts at byte 11.
    EXPECT_EQ(FindNoCase("/Apps/X.app/CONTENTS/MacOS", "/contents"), 11u);
    // é takes bytes 0 and 1, so the first "/Contents" is at byte 2; starting at 3 skips it and
    // finds the match at byte 13.
    EXPECT_EQ(FindNoCase("\xC3\xA9/Contents/a/contents", "/CONTENTS", 3), 13u);
    EXPECT_EQ(FindNoCase("abc", "x"), std::string::npos);
    // An empty needle matches at the start position; a start beyond the text gives npos.
    EXPECT_EQ(FindNoCase("abc", "", 1), 1u);
    EXPECT_EQ(FindNoCase("abc", "a", 9), std::string::npos);
    // Case mapping covers non-ASCII letters such as É and é, not just ASCII.
    EXPECT_EQ(Lower("\xC3\x89" "A"), "\xC3\xA9" "a");
    EXPECT_EQ(Upper("\xC3\xA9" "a"), "\xC3\x89" "A");
}
