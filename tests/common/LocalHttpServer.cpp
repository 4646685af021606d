/*
 * Serves HTTP on the loopback interface: the constructor binds an ephemeral port and starts an
 * accept thread. That thread gives each connection a worker thread, which reads the request head
 * and body, records them and answers from the route table. The worker then drains the connection
 * before closing it. Routes, hit counts, recorded requests, open descriptors and the worker list
 * share one mutex between the test thread, which sets routes and reads results, and the workers.
 * Shutdown sets stopping_, wakes the blocked poll through a self-pipe, then shuts down open
 * connections so that workers blocked in recv return and can be joined.
 */
#include "tests/common/LocalHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <stdexcept>

namespace testkit {
namespace {

// MSG_NOSIGNAL turns a write to a closed client into an error instead of a SIGPIPE that would end
// the test binary; partial sends loop until all bytes are out, and a return of 0 counts as
// failure.
bool SendAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool SendAll(int fd, const std::string& s) { return SendAll(fd, s.data(), s.size()); }

// Reads more bytes into `buffer`; false at the end of the stream or on an error.
bool ReadMore(int fd, std::string& buffer) {
    char chunk[4096];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    std::size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The request line and headers of `head` (the bytes before the blank line).
RecordedRequest ParseHead(const std::string& head) {
    RecordedRequest req;
    // A head without CRLF is taken whole as the request line.
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    std::size_t sp1 = requestLine.find(' ');
    std::size_t sp2 = requestLine.find(' ', sp1 + 1);
    req.method = requestLine.substr(0, sp1);
    // The target is what lies between the first two spaces: "GET /a?b=1 HTTP/1.1" gives "/a?b=1".
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    // Each pass reads the line after the CRLF at pos; lines without a colon are dropped, and a
    // repeated header name keeps its last value.
    for (std::size_t pos = lineEnd; pos != std::string::npos && pos < head.size();) {
        std::size_t start = pos + 2;
        std::size_t next = head.find("\r\n", start);
        const std::string line = head.substr(start, next == std::string::npos ? std::string::npos : next - start);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) req.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
        pos = next;
    }
    return req;
}

std::string Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Any code not listed, such as 403, gets the reason "Status".
    default: return "Status";
    }
}

std::string Head(int status, std::size_t length, const std::string& contentType,
                 const std::string& extra = {}) {
    // Every answer announces Connection: close; `extra` must end with its own CRLF.
    return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n" +
           "Content-Length: " + std::to_string(length) + "\r\n" + "Content-Type: " + contentType +
           "\r\n" + extra + "Connection: close\r\n\r\n";
}

}  // namespace

// Byte k depends only on k + offset, so PatternBytes(n, sent) chunks put together equal
// PatternBytes(size); byte 0 is 0 and byte 256 is (7936 + 7) & 0xff = 7, so the bytes do not
// repeat every 256.
std::string LocalHttpServer::PatternBytes(std::size_t size, std::size_t offset) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t k = i + offset;
        out[i] = static_cast<char>((k * 31 + (k >> 8) * 7 + (k >> 16)) & 0xff);
    }
    return out;
}

LocalHttpServer::LocalHttpServer() {
    // SOCK_CLOEXEC keeps this socket out of child processes the tests start.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("LocalHttpServer: socket failed");
    // SO_REUSEADDR lets a server bind again soon after an earlier one closed.
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("LocalHttpServer: bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // A byte written to this pipe makes the poll in AcceptLoop return.
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("LocalHttpServer: pipe failed");
    // Started last, once every field the thread reads is set.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

LocalHttpServer::~LocalHttpServer() {
    stopping_ = true;
    // The acceptor is stopped and joined first, so no worker is added to workers_ while they are
    // joined.
    char c = 'x';
    (void)::write(wakePipe_[1], &c, 1);
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shutdown and not close: each worker closes its own descriptor, and the shutdown wakes
        // workers blocked in recv, silent routes included.
        for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

std::string LocalHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LocalHttpServer::SetRoute(const std::string& path, Route route) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting a path again replaces its route; the new route answers requests answered after this.
    routes_[path] = std::move(route);
}

void LocalHttpServer::ServeBytes(const std::string& path, const std::string& body, int status,
                                 const std::string& contentType) {
    SetRoute(path, Route{Kind::Bytes, status, body, contentType, body.size()});
}

void LocalHttpServer::ServeFile(const std::string& path, const std::string& hostFile, int status) {
    SetRoute(path, Route{Kind::File, status, hostFile, "application/octet-stream", 0});
}

void LocalHttpServer::ServeSize(const std::string& path, std::size_t size, int status) {
    // Error statuses get text/html, any other status application/zip.
    SetRoute(path, Route{Kind::Size, status, {}, status >= 400 ? "text/html" : "application/zip", size});
}

void LocalHttpServer::ServeRedirect(const std::string& path, const std::string& location, int status) {
    SetRoute(path, Route{Kind::Redirect, status, location, "text/plain", 0});
}

void LocalHttpServer::ServeSilence(const std::string& path) {
    SetRoute(path, Route{Kind::Silence, 0, {}, {}, 0});
}

void LocalHttpServer::ServeCutShort(const std::string& path, std::size_t promised, std::size_t sent, int status) {
    // `sent` is clamped so that no more than `promised` bytes go out.
    SetRoute(path, Route{Kind::CutShort, status, {}, "application/zip", promised, std::min(sent, promised)});
}

// Counted under the path Answer matched: the exact target, or else the target without its query;
// unknown paths are counted too.
int LocalHttpServer::Hits(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

std::vector<RecordedRequest> LocalHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void LocalHttpServer::AcceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        // Blocks without a time-out; an event on the wake pipe or a poll error other than EINTR
        // ends the loop.
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked under the lock so that a connection accepted after shutdown began is closed at
        // once rather than given a worker the destructor would not join.
        if (stopping_) {
            ::close(fd);
            return;
        }
        // The descriptor is listed before its worker starts, so the destructor's shutdown reaches
        // it.
        connections_.push_back(fd);
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

void LocalHttpServer::Serve(int fd) {
    std::string request;
    std::size_t headEnd;
    // Reads until the blank line or 64 KiB; a head that never completes is not recorded.
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos && request.size() < 65536)
        if (!ReadMore(fd, request)) break;
    if (headEnd != std::string::npos) {
        // The body too, as far as its length says, before anything is answered.
        RecordedRequest req = ParseHead(request.substr(0, headEnd));
        std::size_t length = 0;
        // A malformed length reads no body: an exception would end the whole test binary here.
        if (req.HasHeader("content-length")) {
            // from_chars keeps the parsed prefix and leaves 0 when no digit leads: "12abc" reads
            // 12 bytes, "abc" reads none.
            const std::string text = req.Header("content-length");
            std::from_chars(text.data(), text.data() + text.size(), length);
        }
        // Bytes already read past the blank line start the body; bytes beyond `length` are dropped
        // below.
        req.body = request.substr(headEnd + 4);
        while (req.body.size() < length && ReadMore(fd, req.body)) {}
        req.body.resize(std::min(req.body.size(), length));
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(req));
    }
    // The target is taken from the raw bytes, so a request whose head never completed still gets
    // an answer once its first line has arrived.
    std::size_t sp1 = request.find(' ');
    std::size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) Answer(fd, request.substr(sp1 + 1, sp2 - sp1 - 1));
    // Let the client close first, so that no reset cuts the answer short.
    ::shutdown(fd, SHUT_WR);
    // Drains until the client closes or an error, so that the client sees the whole answer.
    std::string rest;
    while (ReadMore(fd, rest)) rest.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    // Removed from the list before close, so the destructor never shuts down a descriptor number
    // already reused elsewhere.
    connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
    ::close(fd);
}

void LocalHttpServer::Answer(int fd, const std::string& target) {
    Route route;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // "/f?x=1" is first looked up whole, then as "/f"; the route is copied under the lock so
        // that sending runs unlocked.
        std::string path = target;
        auto it = routes_.find(path);
        if (it == routes_.end()) {
            path = target.substr(0, target.find('?'));
            it = routes_.find(path);
        }
        ++hits_[path];
        if (it != routes_.end()) {
            route = it->second;
            found = true;
        }
    }
    if (!found) {
        const std::string body = "<html><body>Not Found</body></html>";
        SendAll(fd, Head(404, body.size(), "text/html") + body);
        return;
    }
    switch (route.kind) {
    case Kind::Bytes:
        SendAll(fd, Head(route.status, route.body.size(), route.contentType) + route.body);
        return;
    case Kind::File: {
        // Opened at its end so that tellg gives the length; a file that will not open gets an
        // empty 500.
        std::ifstream in(route.body, std::ios::binary | std::ios::ate);
        if (!in) {
            SendAll(fd, Head(500, 0, "text/plain"));
            return;
        }
        std::size_t length = static_cast<std::size_t>(in.tellg());
        in.seekg(0);
        if (!SendAll(fd, Head(route.status, length, route.contentType))) return;
        std::vector<char> chunk(1 << 16);
        // stopping_ is checked between 64 KiB chunks so that a long file does not hold up the
        // destructor.
        while (in && !stopping_) {
            in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            if (in.gcount() <= 0 || !SendAll(fd, chunk.data(), static_cast<std::size_t>(in.gcount())))
                return;
        }
        return;
    }
    case Kind::Size: {
        if (!SendAll(fd, Head(route.status, route.size, route.contentType))) return;
        // Each 64 KiB piece is generated at offset `sent`, so the whole body equals
        // PatternBytes(size).
        for (std::size_t sent = 0; sent < route.size && !stopping_;) {
            std::size_t n = std::min<std::size_t>(1 << 16, route.size - sent);
            if (!SendAll(fd, PatternBytes(n, sent))) return;
            sent += n;
        }
        return;
    }
    case Kind::Redirect: {
        const std::string body = "moved";
        SendAll(fd, Head(route.status, body.size(), "text/plain", "Location: " + route.body + "\r\n") + body);
        return;
    }
    case Kind::CutShort:
        // With promised 100 and sent 40, the head says Content-Length: 100, 40 bytes follow, and
        // Serve then ends the connection.
        if (SendAll(fd, Head(route.status, route.size, route.contentType))) SendAll(fd, PatternBytes(route.sent));
        return;   // the connection closes with the body unfinished
    case Kind::Silence: {
        // Hold the connection open, answering nothing, until the client gives up or we stop.
        std::string ignored;
        while (!stopping_ && ReadMore(fd, ignored)) ignored.clear();
        return;
    }
    }
}

}  // namespace testkit
