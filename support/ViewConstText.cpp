// Text and hexadecimal utilities.
#include "support/ViewConst.h"

#include <algorithm>

using platform::Text;
namespace Enc = platform::Encodings;

namespace ViewConst {

namespace {
// Turns a byte offset into a 1-based character position by counting the UTF-8 characters before
// it: offset 0 gives 1, and in "é!" byte offset 2 gives 2, because "é" takes two bytes.
std::int64_t CharPos(const std::string& s, std::size_t byteOffset) {
    return static_cast<std::int64_t>(Enc::Utf8Length(std::string_view(s).substr(0, byteOffset))) + 1;
}
}  // namespace

// The search goes through Enc::FindNoCase. The result is 1-based and 0 means no hit, so an empty
// find and an absent one both give 0. For example, Pos("b", "abc") finds byte 1 and returns 2.
std::int64_t Pos(const std::string& find, const std::string& source) {
    if (find.empty()) return 0;
    std::size_t at = Enc::FindNoCase(source, find);
    return at == std::string::npos ? 0 : CharPos(source, at);
}

// start is 1-based and is raised to 1 when lower. With byteWise, start and result count bytes.
// Otherwise start counts UTF-8 characters and is mapped to a byte offset for Enc::FindNoCase, and
// the hit is mapped back to a character position. A start past the end gives 0.
std::int64_t PosAfter(const std::string& find, const std::string& source, std::int64_t start,
                      bool byteWise) {
    if (find.empty()) return 0;
    if (start < 1) start = 1;
    if (byteWise) {
        if (static_cast<std::uint64_t>(start) > source.size()) return 0;
        std::size_t at = source.find(find, static_cast<std::size_t>(start - 1));
        return at == std::string::npos ? 0 : static_cast<std::int64_t>(at) + 1;
    }
    if (static_cast<std::uint64_t>(start) > Enc::Utf8Length(source)) return 0;
    std::size_t from = Enc::Utf8Offset(source, static_cast<std::size_t>(start - 1));
    std::size_t at = Enc::FindNoCase(source, find, from);
    return at == std::string::npos ? 0 : CharPos(source, at);
}

// Returns the 1-based index of the first field that NonCaseMatch finds equal to name, or 0. Empty
// fields count, so in "a,,b" with "," the name "b" is field 3. An empty delimiter makes the whole
// list one field. An empty list gives 0 even for an empty name.
std::int64_t FindField(const std::string& list, const std::string& delimiter, const std::string& name) {
    if (list.empty()) return 0;
    std::int64_t n = 1;
    std::size_t i = 0;
    while (true) {
        std::size_t j = delimiter.empty() ? std::string::npos : list.find(delimiter, i);
        std::string field = list.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (NonCaseMatch(field, name)) return n;
        if (j == std::string::npos) return 0;
        i = j + delimiter.size();
        ++n;
    }
}

// Both sides go through Enc::Upper, so this is only as case-blind as that mapping.
bool NonCaseMatch(const std::string& a, const std::string& b) { return Enc::Upper(a) == Enc::Upper(b); }

bool StrSame(const std::string& a, const std::string& b) { return a == b; }

bool NumericDigits(const std::string& text) {
    // "0" <= text <= "9" in text ordering: a leading 0 to 8, or exactly "9".
    if (text.empty()) return false;
    return (text[0] >= '0' && text[0] <= '8') || text == "9";
}

// Reverses whole UTF-8 characters, not bytes, so multi-byte characters stay intact: "aé" becomes
// "éa".
std::string ReverseString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t n = Enc::Utf8Length(text);
    for (std::size_t k = n; k-- > 0;) {
        std::size_t a = Enc::Utf8Offset(text, k), b = Enc::Utf8Offset(text, k + 1);
        out.append(text, a, b - a);
    }
    return out;
}

std::string ReverseStringLowercase(const std::string& text) { return Enc::Lower(ReverseString(text)); }

// Returns count copies of a single byte, so "€" (U+20AC) gives the byte 0xAC repeated. A count of
// 0 or less, or an empty character, gives an empty Text.
Text FillString(const std::string& character, std::int64_t count) {
    if (count <= 0 || character.empty()) return Text::Raw({});
    // The first character's code point (not a UTF-16 unit of it), low eight bits.
    std::size_t end = Enc::Utf8Offset(character, 1);
    std::string u16 = Enc::Utf8ToUtf16Le(character.substr(0, end));
    std::uint32_t code = 0;
    auto unit = [&u16](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(u16[i]) |
                                          (static_cast<unsigned char>(u16[i + 1]) << 8));
    };
    if (u16.size() >= 2) code = unit(0);
    // A high surrogate followed by a low one is combined into the full code point. For example,
    // D83D DE00 gives 0x1F600, whose low byte is 0x00.
    if (u16.size() >= 4 && code >= 0xD800 && code <= 0xDBFF) {
        std::uint32_t low = unit(2);
        if (low >= 0xDC00 && low <= 0xDFFF) code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    return Text::Raw(std::string(static_cast<std::size_t>(count), static_cast<char>(code & 0xFF)));
}

// Works on MacRoman bytes, converting the text only when it is in another encoding, and returns
// them through Text::Raw.
Text ReplaceCh1WithCh2(const Text& text, const std::string& ch1, const std::string& ch2) {
    if (text.bytes.empty()) return text;
    std::string bytes = text.encoding == platform::Encoding::MacRoman
                            ? text.bytes
                            : text.ConvertedTo(platform::Encoding::MacRoman).bytes;
    // One-byte texts match one byte; an empty ch1 matches nothing.
    const std::string from = Enc::Utf8ToMacRoman(ch1);
    const std::string to = Enc::Utf8ToMacRoman(ch2);
    if (from.size() == 1 && !to.empty()) std::replace(bytes.begin(), bytes.end(), from[0], to[0]);
    // Everything from the first NUL byte on is dropped, even when nothing was replaced.
    std::size_t nul = bytes.find('\0');
    if (nul != std::string::npos) bytes.resize(nul);
    return Text::Raw(std::move(bytes));
}

Text ReplaceCh1WithCh2(const std::string& text, const std::string& ch1, const std::string& ch2) {
    if (text.empty()) return Text::Raw({});
    return ReplaceCh1WithCh2(Text::Utf8(text), ch1, ch2);
}

// The bytes are already MacRoman after ReplaceCh1WithCh2, and the label is set to match.
Text LineEndingEncoding(const std::string& text) {
    Text t = ReplaceCh1WithCh2(text, gCR, "\n");
    t.encoding = platform::Encoding::MacRoman;
    return t;
}

// Writes at most count bytes, also bounded by the whole digit pairs in source and by destination's
// current size, which is never grown. '0'-'9' map to 0-9 and letters from 'A' map from 10, so "4F"
// gives 4*16+15 = 79.
void MemoryBlockHexToByte(std::string_view source, std::string& destination, std::int64_t count) {
    if (count <= 0) return;
    std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(count), source.size() / 2,
                                            destination.size()});
    auto digit = [](unsigned char c) -> unsigned {
        if (c >= 48 && c <= 57) return c - 48u;
        if (c >= 65) return c - 55u;
        return c;
    };
    for (std::size_t i = 0; i < n; ++i) {
        unsigned hi = digit(static_cast<unsigned char>(source[2 * i]));
        unsigned lo = digit(static_cast<unsigned char>(source[2 * i + 1]));
        destination[i] = static_cast<char>((hi * 16 + lo) & 0xFF);
    }
}

void MemoryBlockByteSwitchPPC(std::string& buffer, std::int64_t count) {
    // The digits already give the bytes in little-endian order.
    (void)buffer;
    (void)count;
}

// Reads pairs of hex digits as UTF-16LE bytes and returns them as UTF-8, so "4100" gives 0x41
// 0x00, that is "A". An odd last digit is dropped. When hexadecimal is false or the text is empty,
// the input comes back as it was.
std::string UnicodeFromHex(const std::string& text, bool hexadecimal) {
    if (!hexadecimal || text.empty()) return text;
    std::size_t n = text.size() / 2;
    std::string dest(n, '\0');
    MemoryBlockHexToByte(std::string_view(text).substr(0, 2 * n), dest, static_cast<std::int64_t>(n));
    MemoryBlockByteSwitchPPC(dest, static_cast<std::int64_t>(n));
    return Enc::Utf16LeToUtf8(dest);
}

}  // namespace ViewConst
