#include "platform/files/HiddenName.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace platform {
namespace HiddenName {

namespace {

// FNV-1a: stable across runs and builds, which a hidden name left by a crash relies on.
std::string Hash(const std::string& name) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

}  // namespace

std::size_t NameLimit(const std::string& folderHost) {
    errno = 0;
    const long limit = folderHost.empty() ? -1 : ::pathconf(folderHost.c_str(), _PC_NAME_MAX);
    if (limit <= 0) return kNameMax;
    return static_cast<std::size_t>(limit) < kNameMax ? static_cast<std::size_t>(limit) : kNameMax;
}

std::size_t NameLimit(const FileItem& folder) { return NameLimit(folder.HostPath()); }

std::string Beside(const std::string& name, const std::string& purpose, long long n, std::size_t limit) {
    return Shortened(name, "." + purpose + "-" + std::to_string(n), limit);
}

std::string Shortened(const std::string& name, const std::string& tail, std::size_t limit) {
    std::string plain = "." + name + tail;
    if (plain.size() <= limit) return plain;
    // "." + head + "~" + 16 hex digits + tail
    const std::size_t fixed = 1 + 1 + 16 + tail.size();
    std::size_t keep = limit > fixed ? limit - fixed : 0;
    if (keep > name.size()) keep = name.size();
    // Back off to the start of a UTF-8 character.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + "~" + Hash(name) + tail;
}

}  // namespace HiddenName
}  // namespace platform
