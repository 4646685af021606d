#include "platform/net/Http.h"

#include "platform/app/Application.h"
#include "platform/app/EventLoops.h"

#include <QCoreApplication>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/files/HiddenName.h"
#include "platform/launch/WebAddress.h"
#include "platform/net/NetModule.h"
#include "platform/posix/PosixFile.h"

namespace platform {

namespace {

// The event loop needs an application object; tools that have none get one for the request.
std::unique_ptr<QCoreApplication> EnsureApplication() {
    if (QCoreApplication::instance()) return nullptr;
    static int argc = 1;
    static char name[] = "varno";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

bool IsSuccess(int status) { return status >= 200 && status < 300; }

// The half-written body: a fresh file beside the destination (never an existing item, never
// through a link), removed unless it has taken the destination's place.
class PartFile {
public:
    explicit PartFile(const std::string& destinationHost) {
        const std::size_t slash = destinationHost.rfind('/');
        const std::string folder = destinationHost.substr(0, slash + 1);
        const std::string name = destinationHost.substr(slash + 1);
        const std::size_t limit = HiddenName::NameLimit(folder);
        for (int n = 1; n < 10000 && !fd_.Valid(); ++n) {
            path_ = folder + HiddenName::Beside(name, "download", n, limit);
            fd_ = posixfile::Fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!fd_.Valid() && errno != EEXIST) break;
        }
        if (!fd_.Valid()) {
            error_ = errno;
            path_.clear();
        }
    }
    ~PartFile() {
        fd_.Reset();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool Open() const { return fd_.Valid(); }
    std::string ErrorText() const { return std::strerror(error_); }
    bool Write(const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd_.Get(), p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error_ = w < 0 ? errno : EIO;
                return false;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    // Closes the file and renames it over the destination in one step.
    bool Commit(const FileItem& destination) {
        if (const int e = fd_.Close()) {
            error_ = e;
            return false;
        }
        FileItemRef part = FileItem::FromHostPath(path_);
        if (!part || !part->MoveOver(destination)) {
            error_ = part && part->LastErrorCode() ? part->LastErrorCode() : EIO;
            return false;
        }
        path_.clear();
        return true;
    }

private:
    posixfile::Fd fd_;
    std::string path_;
    int error_ = 0;
};

}  // namespace

HttpResult HttpGetToFile(const std::string& url, const FileItem& destination, int timeoutSeconds) {
    HttpResult result;
    // The one rule for what is fetched, the builder's too.
    if (!WebAddress::ForDownload(url).ok) {
        result.error = "unsupported address";
        return result;
    }
    const std::string hostPath = destination.HostPath();
    if (hostPath.empty()) {
        result.error = "no destination";
        return result;
    }
    auto ownApp = EnsureApplication();

    // The body goes to a file beside the destination and replaces it only when the download is
    // complete: a failed download removes its partial file and leaves an earlier one alone.
    if (destination.IsFolder() && !destination.IsAlias()) {
        result.error = "a folder is in the way";
        return result;
    }
    PartFile file(hostPath);
    if (!file.Open()) {
        result.error = "cannot create file: " + file.ErrorText();
        return result;
    }

    // The transfer itself is the network module's, loaded on the first download.
    const HttpTransfer::Entry transfer = NetModule::Transfer(result.error);
    if (!transfer) return result;
    HttpTransfer::Call call;
    call.url = url;
    call.timeoutSeconds = timeoutSeconds;
    call.write = [&](const char* data, std::size_t size) {
        if (!file.Write(data, size)) return false;
        result.bytes += static_cast<long long>(size);
        return true;
    };
    call.enterLoop = [](QEventLoop* loop) { EventLoops::Push(loop); };
    call.leaveLoop = [](QEventLoop* loop) { EventLoops::Pop(loop); };
    call.quitRequested = [] { return Application::QuitRequested(); };
    transfer(call);

    result.status = call.status;
    if (call.cancelled) {
        result.error = "cancelled";
    } else if (call.timedOut) {
        result.error = "timed out";
    } else if (call.writeFailed) {
        result.error = "cannot write file: " + file.ErrorText();
    } else if (call.transportFailed) {
        // Transport failures (refused, TLS, a refused redirect...) tell their own text.
        result.error = call.errorText;
    } else if (!IsSuccess(result.status)) {
        result.error = "HTTP status " + std::to_string(result.status);
    } else if (call.replyFailed) {
        result.error = call.errorText;
    }
    if (!result.error.empty()) {
        result.bytes = 0;
        return result;
    }
    if (!file.Commit(destination)) {
        result.error = "cannot write file: " + file.ErrorText();
        result.bytes = 0;
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace platform
