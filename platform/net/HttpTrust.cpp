#include "platform/net/HttpTrust.h"

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <cstdlib>

namespace platform::HttpTrust {

void Apply(QNetworkRequest& request) {
    const char* extra = std::getenv("VARNO_EXTRA_CA_CERTS");
    if (!extra || !*extra) return;
    QSslConfiguration config = request.sslConfiguration();
    // Added to the system's authorities, never in their place; a file that holds no
    // certificate changes nothing.
    if (config.addCaCertificates(QString::fromLocal8Bit(extra), QSsl::Pem)) request.setSslConfiguration(config);
}

}  // namespace platform::HttpTrust
