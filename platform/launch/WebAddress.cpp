#include "platform/launch/WebAddress.h"

#include <QString>
#include <QUrl>

#include <cctype>

#include "platform/mac/Text.h"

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

// Why `port` (the digits after the host's ":") names no port; empty when it names one.
std::string PortProblem(const std::string& port) {
    if (!IsDigits(port)) return "a port that is not a number";
    const std::size_t first = port.find_first_not_of('0');
    if (first != std::string::npos && (port.size() - first > 5 || std::stol(port.substr(first)) > 65535))
        return "a port above 65535";
    return {};
}

struct Authority {
    std::string host;       // as written; an IP literal with its brackets
    bool literal = false;   // a bracketed IP literal
};

// Checks "//authority..." after an http or https scheme; empty when it is a web address.
std::string CheckWebRest(const std::string& rest, Authority& out) {
    if (rest.compare(0, 2, "//") != 0) return "no \"//\" after the scheme";
    const std::size_t end = rest.find_first_of("/?#", 2);
    std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        for (unsigned char c : authority.substr(0, at))
            if (c == ' ' || c == '\\') return "a user part with a blank or a backslash";
        authority = authority.substr(at + 1);
    }
    std::string host = authority;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos || close == 1) return "an unclosed or empty IP literal";
        for (unsigned char c : authority.substr(1, close - 1))
            if (!std::isxdigit(c) && c != ':' && c != '.') return "a character that no IP literal holds";
        host = authority.substr(0, close + 1);
        out.literal = true;
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return "text after the IP literal";
            if (std::string why = PortProblem(after.substr(1)); !why.empty()) return why;
        }
    } else {
        const std::size_t colon = authority.find(':');
        if (colon != std::string::npos) {
            host = authority.substr(0, colon);
            if (std::string why = PortProblem(authority.substr(colon + 1)); !why.empty()) return why;
        }
        for (unsigned char c : host)
            if (!HostByte(c)) return "a character that no host name holds";
    }
    if (host.empty()) return "no host";
    out.host = host;
    return {};
}

// What every address must be before its scheme is looked at; empty when it is.
std::string FirstLook(const std::string& text) {
    if (text.empty()) return "it is empty";
    if (text.size() > kLongestAddress) return "it is longer than " + std::to_string(kLongestAddress) + " bytes";
    // A leading "-" would reach the opener as an option; a control character has no place in
    // an address and could forge lines wherever it is written down. A blank or a byte-order mark
    // in front is a copy-and-paste slip, and would otherwise be read as part of a host.
    if (text[0] == '-') return "it begins with \"-\"";
    if (text[0] == ' ') return "it begins with a blank";
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) return "it begins with a byte-order mark";
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return "it holds a control character";
    return {};
}

// Why the host of a download cannot be looked up; empty when it can.
std::string DownloadHostProblem(const Authority& a) {
    if (a.literal) return {};
    if (a.host.find('%') != std::string::npos) return "a \"%\" in the host name";
    std::string name = a.host;
    if (name.size() > 1 && name.back() == '.') name.pop_back();   // the root's dot, as DNS writes it
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        const std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty()) return "an empty part in the host name";
        if (part.front() == '-' || part.back() == '-') return "a part of the host name that begins or ends with \"-\"";
        if (dot == std::string::npos) return {};
        start = dot + 1;
    }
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
    if (std::string why = FirstLook(text); !why.empty()) {
        v.reason = why;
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
    Authority authority;
    const std::string problem = CheckWebRest(address.substr(address.find(':') + 1), authority);
    if (!problem.empty()) {
        v.reason = "it is no web address (" + problem + ")";
        return v;
    }
    v.ok = true;
    v.address = address;
    return v;
}

Verdict ForDownload(const std::string& text) {
    Verdict v;
    if (std::string why = FirstLook(text); !why.empty()) {
        v.reason = why;
        return v;
    }
    if (!Encodings::IsValidUtf8(text)) {
        v.reason = "it is not UTF-8 text";
        return v;
    }
    const std::string scheme = SchemeOf(text);
    if (scheme != "http" && scheme != "https") {
        v.reason = scheme.empty() ? std::string("it has no \"http:\" or \"https:\" in front")
                                  : "only http and https addresses are downloaded, not \"" + scheme + ":\"";
        return v;
    }
    Authority authority;
    std::string problem = CheckWebRest(text.substr(text.find(':') + 1), authority);
    if (problem.empty()) problem = DownloadHostProblem(authority);
    if (problem.empty()) {
        // The request is made from Qt's reading of the address: what it refuses, or reads without
        // a host, is never fetched.
        const QUrl url(QString::fromStdString(text));
        if (!url.isValid() || url.host().isEmpty()) problem = "a host name that cannot be looked up";
    }
    if (!problem.empty()) {
        v.reason = "it is no web address (" + problem + ")";
        return v;
    }
    v.ok = true;
    v.address = text;
    return v;
}

}  // namespace WebAddress
}  // namespace platform
