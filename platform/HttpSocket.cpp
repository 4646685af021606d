#include "platform/HttpSocket.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "platform/EventLoops.h"
#include "platform/HttpTrust.h"
#include "platform/Text.h"

namespace platform {

// What the main thread keeps of one socket. The socket may go away while a request is still in
// flight; the core outlives it and simply stops passing events on.
struct HttpSocket::Core {
    std::mutex mutex;
    HttpSocket* owner = nullptr;              // nullptr once the socket is gone
    std::uint64_t generation = 0;             // bumped by Abort: older requests stay silent
    QPointer<QNetworkAccessManager> manager;  // main thread only; owns the reply in flight
    QPointer<QNetworkReply> reply;
};

namespace {

struct Request {
    QByteArray method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    QByteArray content;
    std::string contentType;
    int timeoutSeconds = 60;
    std::uint64_t generation = 0;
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
    const QUrl address(QString::fromStdString(req.url), QUrl::TolerantMode);
    const QString scheme = address.scheme().toLower();
    if (!Encodings::IsValidUtf8(req.url) || !address.isValid() || (scheme != "http" && scheme != "https") ||
        address.host().isEmpty()) {
        RaiseError(core, req.generation, HttpSocket::kUnsupportedAddress, "unsupported address");
        return;
    }

    QNetworkRequest request(address);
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
    QObject::connect(reply, &QNetworkReply::finished, reply, [core, manager, reply, generation] {
        const QByteArray body = reply->readAll();
        const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError error = reply->error();
        const std::string errorText = reply->errorString().toStdString();
        const std::string url = reply->url().toString().toStdString();
        reply->disconnect();
        manager->deleteLater();   // and its reply with it
        HttpSocket* owner = Listener(core, generation);
        if (!owner) return;
        if (statusAttr.isValid() && (error == QNetworkReply::NoError || IsHttpStatusError(error))) {
            const std::string content = body.toStdString();
            EventLoops::Guarded([&] { owner->Event_PageReceived(url, statusAttr.toLongLong(), content); });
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

void HttpSocket::SetTimeout(int seconds) { timeoutSeconds_ = std::max(seconds, 1); }

void HttpSocket::Send(const std::string& method, const std::string& url) {
    Request req;
    req.method = QByteArray::fromStdString(method);
    req.url = url;
    req.headers = headers_;
    req.content = QByteArray::fromStdString(content_);
    req.contentType = contentType_;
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
