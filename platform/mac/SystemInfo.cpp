/*
 * Reads the product version out of SystemVersion.plist under the mac root with a plain text
 * search, falling back to "10.15" when it is missing, and answers Gestalt selectors from it. The
 * two version selectors take dot-separated components of that version; "ramm" comes from the
 * host's page count and page size.
 */
#include "platform/mac/SystemInfo.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/mac/MacPaths.h"

namespace platform::SystemInfo {
namespace {

// The <string> that follows <key>name</key> in a property list.
std::string PlistString(const std::string& xml, const std::string& key) {
    // The <string> only counts when no other <key> comes before it, so a key whose value is not a
    // string gives empty rather than the next key's string.
    std::size_t k = xml.find("<key>" + key + "</key>");
    if (k == std::string::npos) return {};
    std::size_t s = xml.find("<string>", k);
    std::size_t nextKey = xml.find("<key>", k + 1);
    if (s == std::string::npos || (nextKey != std::string::npos && nextKey < s)) return {};
    // 8 is the length of "<string>".
    s += 8;
    std::size_t e = xml.find("</string>", s);
    if (e == std::string::npos) return {};
    std::string v = xml.substr(s, e - s);
    auto notSpace = v.find_first_not_of(" \t\r\n");
    // An all-blank value gives empty, which makes ProductVersion fall back.
    if (notSpace == std::string::npos) return {};
    return v.substr(notSpace, v.find_last_not_of(" \t\r\n") - notSpace + 1);
}

// Index counts dots: for "10.15.7" index 1 skips past the first dot, and strtoll stops at the next
// one, giving 15; a missing component or non-digit text gives 0.
std::int64_t Component(const std::string& version, int index) {
    std::size_t pos = 0;
    for (int i = 0; i < index; ++i) {
        pos = version.find('.', pos);
        if (pos == std::string::npos) return 0;
        ++pos;
    }
    return std::strtoll(version.c_str() + pos, nullptr, 10);
}

}  // namespace

std::string ProductVersion() {
    std::ifstream in(MacPaths::ToHost("/System/Library/CoreServices/SystemVersion.plist"),
                     std::ios::binary);
    if (in) {
        std::ostringstream ss;
        ss << in.rdbuf();
        std::string v = PlistString(ss.str(), "ProductVersion");
        if (!v.empty()) return v;
    }
    return "10.15";
}

std::int64_t Gestalt(const std::string& selector) {
    if (selector == "sys1") return Component(ProductVersion(), 0);
    if (selector == "sys2") return Component(ProductVersion(), 1);
    if (selector == "ramm") {
        long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || size <= 0) return 0;
        // Bytes divided by 1 MiB, multiplied in 64 bits; 4,194,304 pages of 4096 bytes give 16384.
        // A failed sysconf gives 0.
        return static_cast<std::int64_t>(pages) * size / (1024 * 1024);
    }
    return 0;
}

}  // namespace platform::SystemInfo
