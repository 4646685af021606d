/*
 * Converts text between UTF-8, UTF-16LE and Mac Roman, and compares and searches it ignoring case.
 * DecodeOne is the one strict UTF-8 decoder under every routine here: it reports a bad byte as
 * kInvalid with length 1, so every loop moves over each byte. Case-insensitive comparison turns
 * both texts into arrays of folded code points with their byte offsets, so matches come back as
 * byte positions in the original text. The Text methods convert through UTF-8.
 */
#include "platform/mac/Text.h"

#include <QChar>
#include <QString>
#include <vector>

namespace platform {
namespace {

// Mac OS Roman, bytes 0x80 to 0xFF (0x00 to 0x7F are ASCII).
constexpr char32_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // A0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // A8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // B0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // B8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // C0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // C8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // D0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // D8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // E0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // E8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // F0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // F8
};

// Above U+10FFFF, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 character at `i`; an invalid or truncated sequence gives kInvalid and
// length 1, so that every byte is accounted for.
std::size_t DecodeOne(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // The lead byte gives the sequence length, its payload bits and the smallest code point that
    // needs that length; 0xC3 gives length 2 and starting bits 3.
    if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        // A continuation byte or 0xF8 to 0xFF as lead.
        cp = kInvalid;
        return 1;
    }
    // Sequence cut off by the end of the text.
    if (i + len > s.size()) {
        cp = kInvalid;
        return 1;
    }
    for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh on
        // the next call.
        if ((c & 0xC0) != 0x80) {
            cp = kInvalid;
            return 1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF
    // and surrogate code points.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kInvalid;
        return 1;
    }
    return len;
}

// Shortest form for each range: 0xE9 is below 0x800, so it becomes 0xC0|3 and 0x80|0x29, the bytes
// C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t Fold(char32_t cp) {
    // kInvalid is not a character, so it is not folded.
    if (cp == kInvalid) return cp;
    return QChar::toCaseFolded(static_cast<char32_t>(cp));
}

// folded[i] and offsets[i] describe the same character; offsets count from the start of the whole
// string, not from `from`.
struct Decoded {
    std::vector<char32_t> folded;
    std::vector<std::size_t> offsets;  // byte offset of each character
};

Decoded DecodeFolded(std::string_view s, std::size_t from = 0) {
    Decoded d;
    for (std::size_t i = from; i < s.size();) {
        char32_t cp;
        std::size_t n = DecodeOne(s, i, cp);
        // Invalid bytes stay distinct from each other and from every character.
        d.folded.push_back(cp == kInvalid ? 0x80000000u | static_cast<unsigned char>(s[i]) : Fold(cp));
        d.offsets.push_back(i);
        i += n;
    }
    return d;
}

}  // namespace

namespace Encodings {

std::string MacRomanToUtf8(std::string_view bytes) {
    std::string out;
    // Bytes above 0x7F grow to two or three bytes, so this is only an estimate.
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        AppendUtf8(out, b < 0x80 ? char32_t(b) : kMacRomanHigh[b - 0x80]);
    }
    return out;
}

std::string Utf8ToMacRoman(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        // An invalid byte gives kInvalid, which the table lacks, so it becomes '?'.
        i += DecodeOne(utf8, i, cp);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        char mapped = '?';
        // Linear search of the 128 entries; the first match wins.
        for (int k = 0; k < 128; ++k)
            if (kMacRomanHigh[k] == cp) {
                mapped = static_cast<char>(0x80 + k);
                break;
            }
        out += mapped;
    }
    return out;
}

std::string Utf16LeToUtf8(std::string_view bytes) {
    std::string out;
    std::size_t n = bytes.size() / 2;
    auto unit = [&](std::size_t k) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                     (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
    };
    for (std::size_t k = 0; k < n; ++k) {
        char16_t u = unit(k);
        // A high surrogate followed by a low one makes one character: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
            char16_t v = unit(k + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (v - 0xDC00));
                ++k;
                continue;
            }
        }
        // Either half without its partner becomes U+FFFD; an odd last byte never becomes a unit,
        // since n is size / 2.
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t(0xFFFD) : char32_t(u));
    }
    return out;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
    std::string out;
    auto put = [&](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        i += DecodeOne(utf8, i, cp);
        // Invalid bytes become U+FFFD, so the output holds only whole units and proper pairs.
        if (cp == kInvalid) cp = 0xFFFD;
        // Splits into a pair: 0x1F600 - 0x10000 = 0xF600 gives 0xD800 + 0x3D and 0xDC00 + 0x200.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        i += DecodeOne(bytes, i, cp);
        if (cp == kInvalid) return false;
    }
    return true;
}

std::size_t Utf8Length(std::string_view utf8) {
    std::size_t count = 0;
    // count rises once per DecodeOne step, so each invalid byte counts as one character.
    for (std::size_t i = 0; i < utf8.size(); ++count) {
        char32_t cp;
        i += DecodeOne(utf8, i, cp);
    }
    return count;
}

std::size_t Utf8Offset(std::string_view utf8, std::size_t charIndex) {
    std::size_t i = 0;
    // Stops at the end, so an index past the last character gives size().
    for (std::size_t c = 0; c < charIndex && i < utf8.size(); ++c) {
        char32_t cp;
        i += DecodeOne(utf8, i, cp);
    }
    return i;
}

std::string Lower(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toLower().toStdString();
}

std::string Upper(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toUpper().toStdString();
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Texts of different byte lengths can be equal when their folded forms match; invalid bytes
    // only match the same invalid bytes.
    return DecodeFolded(a).folded == DecodeFolded(b).folded;
}

std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t fromByte) {
    // An empty needle matches at fromByte, even when that is size().
    if (fromByte > haystack.size()) return std::string::npos;
    if (needle.empty()) return fromByte;
    // Decoding restarts at fromByte; if that falls inside a multi-byte character, its remaining
    // bytes decode as invalid and match only identical invalid bytes. Offsets in h are offsets in
    // the whole haystack.
    Decoded h = DecodeFolded(haystack, fromByte);
    Decoded n = DecodeFolded(needle);
    if (n.folded.size() > h.folded.size()) return std::string::npos;
    // Tries every start position in turn, comparing folded code points one by one.
    for (std::size_t i = 0; i + n.folded.size() <= h.folded.size(); ++i) {
        std::size_t k = 0;
        while (k < n.folded.size() && h.folded[i + k] == n.folded[k]) ++k;
        if (k == n.folded.size()) return h.offsets[i];
    }
    return std::string::npos;
}

}  // namespace Encodings

std::string Text::ToUtf8() const {
    switch (encoding) {
        // UTF-8 bytes come back as they are, without validation.
        case Encoding::UTF8: return bytes;
        case Encoding::UTF16LE: return Encodings::Utf16LeToUtf8(bytes);
        case Encoding::MacRoman: return Encodings::MacRomanToUtf8(bytes);
        case Encoding::None:
            // Valid UTF-8 is kept; otherwise every byte is read as Mac Roman.
            return Encodings::IsValidUtf8(bytes) ? bytes : Encodings::MacRomanToUtf8(bytes);
    }
    return bytes;
}

Text Text::ConvertedTo(Encoding target) const {
    // Same encoding: a plain copy, even for None.
    if (target == encoding) return *this;
    std::string utf8 = ToUtf8();
    switch (target) {
        case Encoding::UTF8: return {std::move(utf8), Encoding::UTF8};
        case Encoding::UTF16LE: return {Encodings::Utf8ToUtf16Le(utf8), Encoding::UTF16LE};
        case Encoding::MacRoman: return {Encodings::Utf8ToMacRoman(utf8), Encoding::MacRoman};
        // UTF-8 bytes labelled None; ToUtf8 later returns them unchanged, as they are valid.
        case Encoding::None: return {std::move(utf8), Encoding::None};
    }
    return *this;
}

std::size_t Text::Length() const {
    switch (encoding) {
        case Encoding::UTF8: return Encodings::Utf8Length(bytes);
        case Encoding::UTF16LE: {
            // Counts code units, with a valid surrogate pair counted once; an odd last byte is not
            // counted.
            std::size_t n = bytes.size() / 2, count = 0;
            for (std::size_t k = 0; k < n; ++k, ++count) {
                auto u = static_cast<unsigned char>(bytes[2 * k]) |
                         (static_cast<unsigned char>(bytes[2 * k + 1]) << 8);
                if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
                    auto v = static_cast<unsigned char>(bytes[2 * k + 2]) |
                             (static_cast<unsigned char>(bytes[2 * k + 3]) << 8);
                    if (v >= 0xDC00 && v <= 0xDFFF) ++k;
                }
            }
            return count;
        }
        case Encoding::MacRoman:
        // One byte per character for these.
        case Encoding::None: return bytes.size();
    }
    return bytes.size();
}

}  // namespace platform
