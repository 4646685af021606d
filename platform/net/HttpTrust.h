// What the HTTP clients trust, decided in one place for both (HttpSocket and HttpGetToFile):
// the system's certificate authorities, and besides them those in the PEM file named by the
// environment variable VARNO_EXTRA_CA_CERTS (an organisation's own authority, or a test's).
// Certificate errors are never ignored.
#pragma once

class QNetworkRequest;

namespace platform::HttpTrust {

void Apply(QNetworkRequest& request);

}  // namespace platform::HttpTrust
