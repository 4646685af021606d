/*
 * Holds a folder open by descriptor for this object's lifetime and keeps its mac path, trimmed of
 * trailing slashes, for naming items in it. Open maps the path to a host path and opens it, and
 * the destructor closes it.
 */
#include "platform/files/HeldFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/files/CrashPoint.h"
#include "platform/mac/MacPaths.h"

namespace platform {

std::shared_ptr<HeldFolder> HeldFolder::Open(const std::string& macFolder) {
    // Trailing slashes go, but not the last character: "/a/b//" becomes "/a/b", while "/" stays
    // "/".
    std::string mac = macFolder;
    while (mac.size() > 1 && mac.back() == '/') mac.pop_back();
    const std::string host = MacPaths::ToHost(mac);
    if (host.empty()) return nullptr;
    const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_shared<HeldFolder>(fd, mac);
}

HeldFolder::HeldFolder(int descriptor, std::string macFolder) : fd_(descriptor), mac_(std::move(macFolder)) {}

HeldFolder::~HeldFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::string HeldFolder::MacPathOf(const std::string& name) const {
    // The root case keeps "/" plus "x" as "/x" rather than "//x".
    return mac_ == "/" ? "/" + name : mac_ + "/" + name;
}

bool HeldFolder::SyncEntries() const {
    CrashPoint::SyncOn("fsync", fd_);
    return CrashPoint::Synced("fsync", fd_, ::fsync(fd_) == 0);
}

}  // namespace platform
