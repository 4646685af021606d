/*
 * Writes item identities as record text and reads them back, and makes and recognises the token
 * names written inside the run's folders. Text joins device, inode, birth and generation as
 * decimal numbers; From splits them again, and Number accepts only plain digit strings that fit in
 * 64 bits. NewToken and IsToken share one prefix and one form, 32 lowercase hex digits, so any
 * token NewToken makes passes IsToken.
 */
#include "engine/ItemIdentity.h"

#include <cctype>
#include <cstdint>
#include <random>

namespace ItemIdentity {
namespace {

std::optional<std::uint64_t> Number(const std::string& text) {
    // Twenty digits is the longest a 64-bit value can be written in; longer text is refused before
    // parsing.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t next = n * 10 + static_cast<std::uint64_t>(c - '0');
        // When n * 10 + digit wraps past 2^64 the result is smaller than 10n, so dividing back by
        // 10 no longer gives n; "18446744073709551616" is refused here.
        if (next / 10 != n) return std::nullopt;
        n = next;
    }
    return n;
}

const std::string kTokenPrefix = ".varno-install-";

}  // namespace

std::string Text(const Identity& id) {
    return std::to_string(id.device) + " " + std::to_string(id.inode) + " " + std::to_string(id.birth) + ":" +
           std::to_string(id.generation);
}

std::optional<Identity> From(const std::string& device, const std::string& inode, const std::string& birth) {
    const std::size_t colon = birth.find(':');
    if (colon == std::string::npos) return std::nullopt;
    auto d = Number(device), i = Number(inode), b = Number(birth.substr(0, colon)), g = Number(birth.substr(colon + 1));
    // An inode of zero is refused, as are fields that are not whole numbers.
    if (!d || !i || !b || !g || *i == 0) return std::nullopt;
    return Identity{*d, *i, *b, *g};
}

std::string NewToken() {
    std::random_device random;
    static const char* hex = "0123456789abcdef";
    std::string token = kTokenPrefix;
    for (int i = 0; i < 32; ++i) token += hex[random() & 15];
    return token;
}

bool IsToken(const std::string& text) {
    if (text.size() != kTokenPrefix.size() + 32 || text.compare(0, kTokenPrefix.size(), kTokenPrefix) != 0)
        return false;
    for (std::size_t i = kTokenPrefix.size(); i < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || std::isupper(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

}  // namespace ItemIdentity
