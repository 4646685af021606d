// A real HTTP/1.1 server on 127.0.0.1 for tests, running in threads of the test process. Each path
// is given an answer: bytes, a file, a generated body of some size, a redirect, a body cut short,
// or silence (the request is read and never answered). Unknown paths get a short 404. Every connection is closed
// after its answer. Every request is kept (method, target, headers and body), for tests that
// check what a client sent.
#pragma once
#include <atomic>
#include <cstddef>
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

class LocalHttpServer {
public:
    LocalHttpServer();            // listens on an ephemeral port at once
    ~LocalHttpServer();           // closes every connection, silent ones included
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path (path begins with "/").
    std::string Url(const std::string& path) const;

    void ServeBytes(const std::string& path, const std::string& body, int status = 200,
                    const std::string& contentType = "application/octet-stream");
    void ServeFile(const std::string& path, const std::string& hostFile, int status = 200);
    // A body of `size` bytes, PatternBytes(size), generated while it is sent.
    void ServeSize(const std::string& path, std::size_t size, int status = 200);
    void ServeRedirect(const std::string& path, const std::string& location, int status = 302);
    void ServeSilence(const std::string& path);
    // Promises `promised` bytes of PatternBytes and closes the connection after `sent` of them.
    void ServeCutShort(const std::string& path, std::size_t promised, std::size_t sent, int status = 200);

    // How often a path was asked for.
    int Hits(const std::string& path) const;
    // Every request whose head came in whole, in the order they came.
    std::vector<RecordedRequest> Requests() const;

    // The bytes ServeSize sends: not repetitive on a short period, so that a shifted or lost
    // chunk shows.
    static std::string PatternBytes(std::size_t size, std::size_t offset = 0);

private:
    enum class Kind { Bytes, File, Size, Redirect, Silence, CutShort };
    struct Route {
        Kind kind = Kind::Bytes;
        int status = 200;
        std::string body;          // bytes, or file path, or redirect location
        std::string contentType;
        std::size_t size = 0;
        std::size_t sent = 0;      // CutShort: bytes sent before the connection closes
    };
    void AcceptLoop();
    void Serve(int fd);
    void Answer(int fd, const std::string& target);
    void SetRoute(const std::string& path, Route route);

    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> hits_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace testkit
