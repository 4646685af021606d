/*
 * Escapes and unescapes record fields, and checks that a path is absolute and plain.
 */
#include "engine/RecordText.h"

#include <sstream>

namespace RecordText {

std::string Encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Space, control bytes, bytes from 0x7F up and '%' become %XX: a space gives "%20", '%'
        // gives "%25", and 'a' stays as it is.
        if (c > 0x20 && c < 0x7f && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> Decode(const std::string& text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        // Only uppercase digits count, as Encode writes them.
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // A '%' needs two characters after it: "A%4" has i=1 and i+2=3, equal to the size, so
            // it fails.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = digit(text[i + 1]), lo = digit(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c > 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            return std::nullopt;
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}


bool PlainPath(const std::string& path) {
    // A trailing '/' has to be caught here, because getline yields no empty last part for "/a/".
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
    std::istringstream parts(path.substr(1));
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

}  // namespace RecordText
