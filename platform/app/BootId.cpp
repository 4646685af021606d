/*
 * Reads the identity of the current boot once and keeps it for the process. VARNO_BOOT_ID wins
 * when it passes the same character check as the kernel's text, and any read failure or odd
 * content gives the empty text.
 */
#include "platform/app/BootId.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/PosixFile.h"

namespace platform {
namespace {

bool Plain(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

std::string Read() {
    if (const char* given = std::getenv("VARNO_BOOT_ID"); given && Plain(given)) return given;
    posixfile::Fd fd(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return {};
    char buffer[80];
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n <= 0) return {};
    std::string id(buffer, static_cast<std::size_t>(n));
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return Plain(id) ? id : std::string();
}

}  // namespace

std::string BootId() {
    // A function-local static: every later call, from any thread, gets the first answer, even an
    // empty one.
    static const std::string id = Read();
    return id;
}

}  // namespace platform
