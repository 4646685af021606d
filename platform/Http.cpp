#include "platform/Http.h"

#include "platform/Application.h"
#include "platform/EventLoops.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>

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
    QSaveFile file(QString::fromStdString(hostPath));
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = "cannot create file: " + file.errorString().toStdString();
        return result;
    }

    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    // Follows redirects, but never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);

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
            if (file.write(chunk) != chunk.size()) {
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
        result.error = "cannot write file: " + file.errorString().toStdString();
    } else if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
        // Transport failures (refused, TLS, a refused redirect...) tell their own text.
        result.error = errorText.toStdString();
    } else if (!IsSuccess(result.status)) {
        result.error = "HTTP status " + std::to_string(result.status);
    } else if (error != QNetworkReply::NoError) {
        result.error = errorText.toStdString();
    }
    if (!result.error.empty()) {
        file.cancelWriting();
        result.bytes = 0;
        return result;
    }
    if (!file.commit()) {
        result.error = "cannot write file: " + file.errorString().toStdString();
        result.bytes = 0;
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace platform
