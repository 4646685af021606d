// An HTTPS server for one test with a certificate that nobody trusts: "openssl s_server" in its
// "-HTTP" mode, run as a child process in a folder of ready-made answers (each file a whole HTTP
// response), with a certificate for 127.0.0.1 made on the spot. Running() is false when openssl
// is missing; tests then skip.
#pragma once
#include <cstdio>
#include <string>

namespace testkit {

class SelfSignedHttpsServer {
public:
    explicit SelfSignedHttpsServer(const std::string& hostFolder);
    ~SelfSignedHttpsServer();   // ends the server it started
    SelfSignedHttpsServer(const SelfSignedHttpsServer&) = delete;
    SelfSignedHttpsServer& operator=(const SelfSignedHttpsServer&) = delete;

    bool Running() const { return port_ > 0; }
    std::string Url(const std::string& name) const;
    // The server's certificate (PEM), for a test that chooses to trust it.
    std::string CertFile() const { return folder_ + "/cert.pem"; }
    void Answer(const std::string& name, const std::string& response);

private:
    std::string folder_;
    int pid_ = -1;
    int port_ = 0;
    std::FILE* reader_ = nullptr;
};

}  // namespace testkit
