// A real HTTP/1.1 server on 127.0.0.1 that keeps every request it gets (method, target, headers
// and body), for tests that check what a client sent. Each path is given an answer (status and
// body) or silence (the request is read and never answered). Unknown paths get a short 404.
// Every connection is closed after its answer.
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;   // names in lower case
    std::string body;

    std::string Header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
    bool HasHeader(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
};

class RecordingHttpServer {
public:
    RecordingHttpServer();
    ~RecordingHttpServer();   // closes every connection, silent ones included
    RecordingHttpServer(const RecordingHttpServer&) = delete;
    RecordingHttpServer& operator=(const RecordingHttpServer&) = delete;

    std::string Url(const std::string& path) const;
    void Serve(const std::string& path, const std::string& body, int status = 200,
               const std::string& contentType = "text/plain; charset=utf-8");
    void ServeSilence(const std::string& path);

    std::vector<RecordedRequest> Requests() const;

private:
    struct Route {
        bool silent = false;
        int status = 200;
        std::string body;
        std::string contentType;
    };
    void AcceptLoop();
    void Handle(int fd);

    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace testkit
