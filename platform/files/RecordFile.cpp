#include "platform/files/RecordFile.h"

#include <sys/file.h>

#include <cstdio>

#include "platform/files/CrashPoint.h"
#include "platform/mac/MacPaths.h"
#include "platform/posix/PosixFile.h"

namespace platform {

struct RecordFile::Impl {
    std::string host;
    posixfile::Fd fd;
};

namespace {

std::string FolderOf(const std::string& hostPath) {
    const std::size_t slash = hostPath.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : hostPath.substr(0, slash);
}

void SyncHostFolder(const std::string& hostFolder) {
    posixfile::Fd dir(::open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) CrashPoint::SyncOn("fsync", dir.Get());
    if (dir.Valid()) ::fsync(dir.Get());
}

}  // namespace

RecordFile::RecordFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordFile::~RecordFile() = default;

std::unique_ptr<RecordFile> RecordFile::Lock(const std::string& macPath) {
    const std::string host = MacPaths::ToHost(macPath);
    if (host.empty()) return nullptr;
    for (int attempt = 0; attempt < 5; ++attempt) {
        CrashPoint::Step("create", host);
        posixfile::Fd fd(::open(host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.Valid()) return nullptr;
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
        // The holder before us may have deleted the file between our open and our lock: the lock
        // counts only on the file that is still at the path.
        struct stat held {}, now {};
        if (::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode)) return nullptr;
        if (::lstat(host.c_str(), &now) != 0 || now.st_ino != held.st_ino || now.st_dev != held.st_dev) continue;
        auto impl = std::make_unique<Impl>();
        impl->host = host;
        impl->fd = std::move(fd);
        return std::make_unique<RecordFile>(std::move(impl));
    }
    return nullptr;
}

std::string RecordFile::Read() const {
    std::string text;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(impl_->fd.Get(), buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

bool RecordFile::Write(const std::string& text, Reach reach) {
    const int fd = impl_->fd.Get();
    CrashPoint::StepOn("truncate", fd);
    if (::ftruncate(fd, 0) != 0) return false;
    std::size_t done = 0;
    CrashPoint::StepOn("write", fd);
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    if (reach == Reach::Cache) return true;
    CrashPoint::SyncOn("fsync", fd);
    if (::fsync(fd) != 0) return false;
    SyncHostFolder(FolderOf(impl_->host));
    return true;
}

void RecordFile::Remove(Reach reach) {
    // Only while the name is still the file this object holds: a file put there since stays.
    struct stat held {}, now {};
    if (::fstat(impl_->fd.Get(), &held) != 0 || ::lstat(impl_->host.c_str(), &now) != 0 ||
        held.st_dev != now.st_dev || held.st_ino != now.st_ino)
        return;
    CrashPoint::Step("unlink", impl_->host);
    ::unlink(impl_->host.c_str());
    if (reach == Reach::Disk) SyncHostFolder(FolderOf(impl_->host));
}

int RecordFile::Descriptor() const { return impl_->fd.Get(); }
std::string RecordFile::HostPath() const { return impl_->host; }

bool RecordFile::MoveTo(const std::string& macPath) {
    const std::string host = MacPaths::ToHost(macPath);
    CrashPoint::StepMove(impl_->host, host);
    if (host.empty() || ::renameat2(AT_FDCWD, impl_->host.c_str(), AT_FDCWD, host.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    impl_->host = host;
    SyncHostFolder(FolderOf(host));
    return true;
}

void RecordFile::SyncFolder(const std::string& macFolder) {
    const std::string host = MacPaths::ToHost(macFolder);
    if (!host.empty()) SyncHostFolder(host);
}

}  // namespace platform
