#include "platform/net/Http.h"

#include "platform/app/Application.h"
#include "platform/app/EventLoops.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/files/HiddenName.h"
#include "platform/net/HttpTrust.h"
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
    const QUrl address(QString::fromStdString(url));
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != "http" && scheme != "https") || address.host().isEmpty()) {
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

    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    // Follows redirects, but never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    HttpTrust::Apply(request);

    QNetworkReply* reply = manager.get(request);
    reply->setReadBufferSize(1 << 20);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    bool writeFailed = false;

    auto drain = [&] {
        const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(1 << 16);
            if (chunk.isEmpty()) break;
            // Only the body of a successful answer is kept; error pages are read and dropped.
            if (!IsSuccess(status) || writeFailed) continue;
            if (!file.Write(chunk.constData(), static_cast<std::size_t>(chunk.size()))) {
                writeFailed = true;
                reply->abort();
                return;
            }
            result.bytes += chunk.size();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    // A request must end: a time-out below one second counts as one second.
    timer.start(std::max(timeoutSeconds, 1) * 1000);
    // The window answers meanwhile; a quit (Quit button, menu, SIGTERM) ends the download.
    bool quit = false;
    if (!reply->isFinished() && !Application::QuitRequested()) {
        EventLoops::Push(&loop);
        loop.exec();
        EventLoops::Pop(&loop);
    }
    if (!reply->isFinished() && Application::QuitRequested()) {
        quit = true;
        reply->abort();
    }
    timer.stop();
    if (!timedOut && !writeFailed && !quit) drain();

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = statusAttr.isValid() ? statusAttr.toInt() : 0;
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    reply->disconnect();
    delete reply;

    if (quit) {
        result.error = "cancelled";
    } else if (timedOut) {
        result.error = "timed out";
    } else if (writeFailed) {
        result.error = "cannot write file: " + file.ErrorText();
    } else if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
        // Transport failures (refused, TLS, a refused redirect...) tell their own text.
        result.error = errorText.toStdString();
    } else if (!IsSuccess(result.status)) {
        result.error = "HTTP status " + std::to_string(result.status);
    } else if (error != QNetworkReply::NoError) {
        result.error = errorText.toStdString();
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
