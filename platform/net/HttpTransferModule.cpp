// The network module (net/HttpTransfer.h): built as a shared object of its own, never into a
// program. It holds no state and uses nothing of the platform layer but what the call brings.
#include "platform/net/HttpTransfer.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "platform/net/HttpTrust.h"

namespace {

bool IsSuccess(int status) { return status >= 200 && status < 300; }

int StatusOf(const QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

void Transfer(platform::HttpTransfer::Call& call) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(call.url)));
    // Follows redirects, but never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    platform::HttpTrust::Apply(request);

    QNetworkReply* reply = manager.get(request);
    reply->setReadBufferSize(1 << 20);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);

    auto drain = [&] {
        const int status = StatusOf(reply);
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(1 << 16);
            if (chunk.isEmpty()) break;
            // Only the body of a successful answer is kept; error pages are read and dropped.
            if (!IsSuccess(status) || call.writeFailed) continue;
            if (!call.write(chunk.constData(), static_cast<std::size_t>(chunk.size()))) {
                call.writeFailed = true;
                reply->abort();
                return;
            }
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        call.timedOut = true;
        reply->abort();
    });
    // A request must end: a time-out below one second counts as one second.
    timer.start(std::max(call.timeoutSeconds, 1) * 1000);
    // The window answers meanwhile; a quit (Quit button, menu, SIGTERM) ends the download.
    if (!reply->isFinished() && !call.quitRequested()) {
        call.enterLoop(&loop);
        loop.exec();
        call.leaveLoop(&loop);
    }
    if (!reply->isFinished() && call.quitRequested()) {
        call.cancelled = true;
        reply->abort();
    }
    timer.stop();
    if (!call.timedOut && !call.writeFailed && !call.cancelled) drain();

    call.status = StatusOf(reply);
    const QNetworkReply::NetworkError error = reply->error();
    call.transportFailed = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    call.replyFailed = error != QNetworkReply::NoError;
    call.errorText = reply->errorString().toStdString();
    reply->disconnect();
    delete reply;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void varno_http_transfer(platform::HttpTransfer::Call& call) {
    Transfer(call);
}
