// The one gate for addresses handed to the desktop's opener (the default web browser): only web
// pages pass. The opener would otherwise run, open or mount whatever a scheme names (a file on
// the host, a share, a package installer, a script), and take a text that is no address for a
// file or an option.
#pragma once
#include <string>

namespace platform {
namespace WebAddress {

struct Verdict {
    bool ok = false;
    std::string address;   // what may be handed to the opener (ok only)
    std::string reason;    // why not (refused only), in words for a log line
};

// `text` as the browser would load it:
// - an `http:` or `https:` address (any letter case) passes as written, when it names a host
//   ("//" then a host of letters, digits, "-", ".", "_", "~", "%" or non-ASCII bytes, or a
//   bracketed IP literal, with an optional user part and a port of digits);
// - a text without a scheme ("www.example.com/x", "example.com:8080") gets "http://" in front and
//   passes when that is such an address;
// - every other scheme (`file:`, `javascript:`, `data:`, `vbscript:`, `mailto:`, `smb:`, `apt:`,
//   …), an empty text, a text beginning with "-" and one holding a control character are refused.
Verdict ForBrowser(const std::string& text);

// The scheme a text begins with, in lower case ("" when it has none): letters, digits, "+", "-"
// and "." after a first letter, then ":". "example.com:8080" and "localhost:8080" name a host and
// its port, not a scheme.
std::string SchemeOf(const std::string& text);

}  // namespace WebAddress
}  // namespace platform
