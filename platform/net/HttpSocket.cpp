#include "platform/net/HttpSocket.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/app/EventLoops.h"
#include "platform/launch/WebAddress.h"
#include "platform/net/HttpTrust.h"
#include "platform/posix/PosixFile.h"

namespace platform {

// What the main thread keeps of one socket. The socket may go away while a request is still in
// flight; the core outlives it and simply stops passing events on.
struct HttpSocket::Core {
    std::mutex mutex;
    HttpSocket* owner = nullptr;              // nullptr once the socket is gone
    std::uint64_t generation = 0;             // bumped by Abort: older requests stay silent
    QPointer<QNetworkAccessManager> manager;  // main thread only; owns the reply in flight
    QPointer<QNetworkReply> reply;
    std::int64_t bodyFileBytes = 0;           // written by the main thread before the page event
};

// The descriptor of the body file, from its creation to the socket's end.
struct HttpSocket::BodyFile {
    posixfile::Fd fd;
};

namespace {

struct Request {
    QByteArray method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    QByteArray content;
    std::string contentType;
    std::shared_ptr<HttpSocket::BodyFile> bodyFile;
    int timeoutSeconds = 60;
    std::uint64_t generation = 0;
};

// Where one request's body goes: memory, or in file mode a 2xx body into its file.
struct Body {
    std::string bytes;
    posixfile::Fd file;
    std::int64_t fileBytes = 0;
    int fileError = 0;
};

bool OnMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Runs `f` on the main thread: now when already there, else from its event loop.
template <class F>
void OnMain(F&& f) {
    auto* app = QCoreApplication::instance();
    if (!app) throw std::runtime_error("no application for the HTTP client");
    if (OnMainThread())
        f();
    else
        QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::QueuedConnection);
}

// The live owner of the request `generation`, or nullptr when nobody may hear of it any more.
HttpSocket* Listener(const std::shared_ptr<HttpSocket::Core>& core, std::uint64_t generation) {
    std::lock_guard<std::mutex> lock(core->mutex);
    return core->generation == generation ? core->owner : nullptr;
}

void RaiseError(const std::shared_ptr<HttpSocket::Core>& core, std::uint64_t generation, int number,
                const std::string& message) {
    if (HttpSocket* owner = Listener(core, generation))
        EventLoops::Guarded([&] { owner->Event_Error(HttpError{number, message}); });
}

// An HTTP answer arrived whole, whatever its status: the client reports 4xx and 5xx as content,
// server, protocol (400, 418) and proxy (407) errors, which are still pages here.
bool IsHttpStatusError(QNetworkReply::NetworkError e) {
    return (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError) ||
           (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError) ||
           e == QNetworkReply::ProtocolInvalidOperationError || e == QNetworkReply::ProxyAuthenticationRequiredError;
}

void Start(const std::shared_ptr<HttpSocket::Core>& core, const Request& req) {
    if (!Listener(core, req.generation)) return;
    // The one rule for what is fetched (WebAddress::ForDownload), the downloads' and the builder's.
    if (!WebAddress::ForDownload(req.url).ok) {
        RaiseError(core, req.generation, HttpSocket::kUnsupportedAddress, "unsupported address");
        return;
    }

    QNetworkRequest request(QUrl(QString::fromStdString(req.url), QUrl::TolerantMode));
    // Follows redirects, but never from https down to http. Certificates are checked by default
    // and no error of theirs is ever ignored.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    HttpTrust::Apply(request);
    request.setTransferTimeout(std::max(req.timeoutSeconds, 1) * 1000);
    for (const auto& [name, value] : req.headers)
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    if (!req.contentType.empty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray::fromStdString(req.contentType));

    auto body = std::make_shared<Body>();
    if (req.bodyFile) {
        // A second descriptor of the same open file, emptied through it: the file made by
        // CreateBodyFile, whatever now stands at its path.
        body->file = posixfile::Fd(::fcntl(req.bodyFile->fd.Get(), F_DUPFD_CLOEXEC, 0));
        if (!body->file.Valid() || ::ftruncate(body->file.Get(), 0) != 0 ||
            ::lseek(body->file.Get(), 0, SEEK_SET) != 0) {
            const int e = errno != 0 ? errno : EBADF;
            RaiseError(core, req.generation, e, "Cannot write the file: " + std::string(std::strerror(e)));
            return;
        }
    }

    auto* manager = new QNetworkAccessManager();
    QNetworkReply* reply = req.content.isEmpty() && req.method == "GET"
                               ? manager->get(request)
                               : manager->sendCustomRequest(request, req.method, req.content);
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->manager = manager;
        core->reply = reply;
    }
    const std::uint64_t generation = req.generation;
    // The body is taken from the client as it arrives, so that it is held once, here (or only
    // passes through on its way to the file), and not also in the client's buffer.
    reply->setReadBufferSize(1 << 20);
    auto drain = [reply, body] {
        const qint64 available = reply->bytesAvailable();
        if (available <= 0) return;
        const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;
        if (body->file.Valid() && status >= 200 && status < 300) {
            if (body->fileError != 0) {
                reply->skip(available);
                return;
            }
            const QByteArray chunk = reply->read(available);
            const char* p = chunk.constData();
            std::size_t left = static_cast<std::size_t>(chunk.size());
            while (left > 0) {
                const ssize_t w = ::write(body->file.Get(), p, left);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    body->fileError = w < 0 ? errno : EIO;
                    reply->abort();
                    return;
                }
                p += w;
                left -= static_cast<std::size_t>(w);
            }
            body->fileBytes += chunk.size();
            return;
        }
        if (body->bytes.empty()) {
            // Room for the whole announced body at once; growing by doubling would need up to
            // twice as much at the end.
            bool known = false;
            const qlonglong length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && length > 0 && length <= (qlonglong{1} << 32))
                body->bytes.reserve(static_cast<std::size_t>(length));
        }
        const std::size_t old = body->bytes.size();
        body->bytes.resize(old + static_cast<std::size_t>(available));
        const qint64 got = reply->read(body->bytes.data() + old, available);
        body->bytes.resize(old + static_cast<std::size_t>(std::max<qint64>(got, 0)));
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    // What a redirect's own answer carried is not the page.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [body] {
        body->bytes.clear();
        if (body->file.Valid() && body->fileError == 0) {
            if (::ftruncate(body->file.Get(), 0) != 0 || ::lseek(body->file.Get(), 0, SEEK_SET) != 0)
                body->fileError = errno;
            body->fileBytes = 0;
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [core, manager, reply, generation, body, drain] {
        drain();
        if (body->file.Valid())
            if (const int e = body->file.Close(); e != 0 && body->fileError == 0) body->fileError = e;
        const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError error = reply->error();
        const std::string errorText = reply->errorString().toStdString();
        const std::string url = reply->url().toString().toStdString();
        reply->disconnect();
        manager->deleteLater();   // and its reply with it
        HttpSocket* owner = Listener(core, generation);
        if (!owner) return;
        if (body->fileError != 0) {
            const std::string message = "Cannot write the file: " + std::string(std::strerror(body->fileError));
            EventLoops::Guarded([&] { owner->Event_Error(HttpError{body->fileError, message}); });
        } else if (statusAttr.isValid() && (error == QNetworkReply::NoError || IsHttpStatusError(error))) {
            {
                std::lock_guard<std::mutex> lock(core->mutex);
                core->bodyFileBytes = body->fileBytes;
            }
            EventLoops::Guarded([&] { owner->Event_PageReceived(url, statusAttr.toLongLong(), std::move(body->bytes)); });
        } else {
            EventLoops::Guarded([&] { owner->Event_Error(HttpError{static_cast<int>(error), errorText}); });
        }
    });
}

// Cancels the reply in flight, silently (its generation is already out of date).
void Cancel(const std::shared_ptr<HttpSocket::Core>& core) {
    QPointer<QNetworkAccessManager> manager;
    QPointer<QNetworkReply> reply;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        manager = core->manager;
        reply = core->reply;
        core->manager = nullptr;
        core->reply = nullptr;
    }
    if (reply) {
        reply->disconnect();
        reply->abort();
    }
    if (manager) manager->deleteLater();
}

}  // namespace

HttpSocket::HttpSocket() : core_(std::make_shared<Core>()) { core_->owner = this; }

HttpSocket::~HttpSocket() {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->owner = nullptr;
        ++core_->generation;
    }
    if (QCoreApplication::instance()) {
        auto core = core_;
        OnMain([core] { Cancel(core); });
    }
}

void HttpSocket::SetRequestHeader(const std::string& name, const std::string& value) {
    for (auto& h : headers_)
        if (QByteArray::fromStdString(h.first).toLower() == QByteArray::fromStdString(name).toLower()) {
            h.second = value;
            return;
        }
    headers_.emplace_back(name, value);
}

void HttpSocket::SetRequestContent(const std::string& bytes, const std::string& contentType) {
    content_ = bytes;
    contentType_ = contentType;
}

bool HttpSocket::CreateBodyFile(const FileItem& file, unsigned mode) {
    bodyFile_.reset();
    const std::string host = file.HostPath();
    if (host.empty()) return false;
    auto created = std::make_shared<BodyFile>();
    created->fd = posixfile::Fd(
        ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode & 0777)));
    if (!created->fd.Valid()) return false;
    // Locked as it is made, before anyone else can see it unlocked: a cleaner that finds it
    // (a file of an ended run's is not locked) leaves it alone while this socket holds it.
    if (::flock(created->fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        ::unlink(host.c_str());
        return false;
    }
    bodyFile_ = std::move(created);
    return true;
}

bool HttpSocket::BodyFileIsAt(const FileItem& file) const {
    if (!bodyFile_ || !bodyFile_->fd.Valid()) return false;
    struct stat held {}, named {};
    const std::string host = file.HostPath();
    return !host.empty() && ::fstat(bodyFile_->fd.Get(), &held) == 0 && ::lstat(host.c_str(), &named) == 0 &&
           S_ISREG(named.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::int64_t HttpSocket::BodyFileLength() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->bodyFileBytes;
}

void HttpSocket::SetTimeout(int seconds) { timeoutSeconds_ = std::max(seconds, 1); }

void HttpSocket::Send(const std::string& method, const std::string& url) {
    Request req;
    req.method = QByteArray::fromStdString(method);
    req.url = url;
    req.headers = headers_;
    req.content = QByteArray::fromStdString(content_);
    req.contentType = contentType_;
    req.bodyFile = bodyFile_;
    req.timeoutSeconds = timeoutSeconds_;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        req.generation = core_->generation;
    }
    // Even on the main thread the request starts from the event loop, so that no event is ever
    // raised inside Send.
    auto* app = QCoreApplication::instance();
    if (!app) throw std::runtime_error("no application for the HTTP client");
    auto core = core_;
    QMetaObject::invokeMethod(app, [core, req] { Start(core, req); }, Qt::QueuedConnection);
}

void HttpSocket::Abort() {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        ++core_->generation;
    }
    auto core = core_;
    OnMain([core] { Cancel(core); });
}

}  // namespace platform
