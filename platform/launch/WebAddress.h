// The gates for web addresses: the one for addresses handed to the desktop's opener (the default
// web browser), where only web pages pass (the opener would otherwise run, open or mount whatever
// a scheme names: a file on the host, a share, a package installer, a script, and take a text
// that is no address for a file or an option), and the one for addresses the HTTP clients fetch.
// The setup builder asks the same two functions, so that it refuses what the installer would.
#pragma once
#include <cstddef>
#include <string>

namespace platform {
namespace WebAddress {

// The longest address either gate takes, in bytes: far beyond any page's or download's address,
// well short of what would burden a log line, a message or a request.
constexpr std::size_t kLongestAddress = 8192;

struct Verdict {
    bool ok = false;
    std::string address;   // what may be handed to the opener (ok only)
    std::string reason;    // why not (refused only), in words for a log line
};

// `text` as the browser would load it:
// - an `http:` or `https:` address (any letter case) passes as written, when it names a host
//   ("//" then a host of letters, digits, "-", ".", "_", "~", "%" or non-ASCII bytes, or a
//   bracketed IP literal, with an optional user part and a port from 0 to 65535);
// - a text without a scheme ("www.example.com/x", "example.com:8080") gets "http://" in front and
//   passes when that is such an address;
// - every other scheme (`file:`, `javascript:`, `data:`, `vbscript:`, `mailto:`, `smb:`, `apt:`,
//   …), an empty text, a text beginning with "-", a blank or a byte-order mark, one holding a
//   control character and one longer than kLongestAddress are refused.
Verdict ForBrowser(const std::string& text);

// `text` as the HTTP clients fetch it (the installer's downloads and its web requests): what
// ForBrowser takes, but with "http:" or "https:" written out, as valid UTF-8, and with a host
// that can be looked up: names of parts that are neither empty nor begin or end with "-", no
// "%" (an escape in a host name is read differently by each reader), and nothing Qt's URL reader,
// which makes the request, would refuse. `address` is then `text` as written.
Verdict ForDownload(const std::string& text);

// The scheme a text begins with, in lower case ("" when it has none): letters, digits, "+", "-"
// and "." after a first letter, then ":". "example.com:8080" and "localhost:8080" name a host and
// its port, not a scheme.
std::string SchemeOf(const std::string& text);

}  // namespace WebAddress
}  // namespace platform
