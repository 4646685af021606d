// Texts with an encoding. The system works in UTF-8 std::string; a Text carries bytes together
// with the name of their encoding for the few places that handle Mac Roman, UTF-16 or raw bytes.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

enum class Encoding { None, UTF8, UTF16LE, MacRoman };

struct Text {
    std::string bytes;
    Encoding encoding = Encoding::UTF8;

    static Text Utf8(std::string s) { return {std::move(s), Encoding::UTF8}; }
    static Text Raw(std::string s) { return {std::move(s), Encoding::None}; }

    // Re-encodes the characters (labelling keeps the bytes: just set `encoding`).
    Text ConvertedTo(Encoding target) const;
    // UTF-8 form of the characters; bytes without an encoding are taken as UTF-8 when valid,
    // else as Mac Roman.
    std::string ToUtf8() const;
    // Length in characters of this text's encoding (bytes for None).
    std::size_t Length() const;
};

namespace Encodings {
// Mac Roman both ways with a table of our own: all 256 byte values round-trip;
// characters Mac Roman lacks become '?'.
std::string MacRomanToUtf8(std::string_view bytes);
std::string Utf8ToMacRoman(std::string_view utf8);
// UTF-16 code units, low byte first. Unpaired surrogates become U+FFFD; an odd last byte is dropped.
std::string Utf16LeToUtf8(std::string_view bytes);
std::string Utf8ToUtf16Le(std::string_view utf8);
bool IsValidUtf8(std::string_view bytes);
// Number of characters (code points) of a UTF-8 text; invalid bytes count one each.
std::size_t Utf8Length(std::string_view utf8);
// Byte offset of the character with 0-based index `charIndex` (size() when past the end).
std::size_t Utf8Offset(std::string_view utf8, std::size_t charIndex);
// Unicode-aware case mapping of UTF-8 text.
std::string Lower(std::string_view utf8);
std::string Upper(std::string_view utf8);
// Equality and search ignoring case (Unicode case folding). Positions are byte offsets,
// std::string::npos when not found.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t fromByte = 0);
}  // namespace Encodings

}  // namespace platform
