#include "platform/launch/WebAddress.h"

#include <cctype>

namespace platform {
namespace WebAddress {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsDigits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

bool HostByte(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%' || c >= 0x80;
}

// Checks "//authority..." after an http or https scheme; empty when it is a web address.
std::string CheckWebRest(const std::string& rest) {
    if (rest.compare(0, 2, "//") != 0) return "no \"//\" after the scheme";
    const std::size_t end = rest.find_first_of("/?#", 2);
    std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        for (unsigned char c : authority.substr(0, at))
            if (c == ' ' || c == '\\') return "a user part with a blank or a backslash";
        authority = authority.substr(at + 1);
    }
    std::string host = authority, port;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos || close == 1) return "an unclosed or empty IP literal";
        for (unsigned char c : authority.substr(1, close - 1))
            if (!std::isxdigit(c) && c != ':' && c != '.') return "a character that no IP literal holds";
        host = authority.substr(0, close + 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return "text after the IP literal";
            port = after.substr(1);
            if (!IsDigits(port)) return "a port that is not a number";
        }
    } else {
        const std::size_t colon = authority.find(':');
        if (colon != std::string::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (!IsDigits(port) || port.size() > 5) return "a port that is not a number";
        }
        for (unsigned char c : host)
            if (!HostByte(c)) return "a character that no host name holds";
    }
    if (host.empty()) return "no host";
    return {};
}

}  // namespace

std::string SchemeOf(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return {};
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    }
    const std::string scheme = Lower(text.substr(0, colon));
    if (scheme == "http" || scheme == "https") return scheme;
    // "example.com:8080/page" and "localhost:8080" are a host and its port, as a browser reads
    // them; a dotless word before a number stays a scheme ("javascript:1").
    const std::size_t end = text.find_first_of("/?#", colon + 1);
    const bool hostLike = scheme.find('.') != std::string::npos || scheme == "localhost";
    if (hostLike && IsDigits(text.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1)))
        return {};
    return scheme;
}

Verdict ForBrowser(const std::string& text) {
    Verdict v;
    if (text.empty()) {
        v.reason = "it is empty";
        return v;
    }
    // A leading "-" would reach the opener as an option; a control character has no place in
    // an address and could forge lines wherever it is written down.
    if (text[0] == '-') {
        v.reason = "it begins with \"-\"";
        return v;
    }
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) {
            v.reason = "it holds a control character";
            return v;
        }
    const std::string scheme = SchemeOf(text);
    std::string address = text;
    if (scheme.empty()) {
        address = "http://" + text;   // as a browser loads a scheme-less address
    } else if (scheme != "http" && scheme != "https") {
        v.reason = "only http and https addresses are opened, not \"" + scheme + ":\"";
        return v;
    }
    const std::string problem = CheckWebRest(address.substr(address.find(':') + 1));
    if (!problem.empty()) {
        v.reason = "it is no web address (" + problem + ")";
        return v;
    }
    v.ok = true;
    v.address = address;
    return v;
}

}  // namespace WebAddress
}  // namespace platform
