/*
 * A loopback HTTP server on a port the kernel chooses. The constructor binds and starts an
 * acceptor thread that polls the listening socket together with a wake pipe and starts one worker
 * thread per connection. Each worker reads the head, parses the method, target and headers, and
 * reads the body up to Content-Length. It then records the request and answers from the route
 * table by path without the query, or, for a silent route, keeps reading and never answers. mutex_
 * guards routes_, requests_, connections_ and workers_. The destructor sets stopping_, wakes and
 * joins the acceptor, and shuts down every open connection so that blocked workers return; then it
 * joins them.
 */
#include "tests/common/RecordingHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace testkit {
namespace {

bool SendAll(int fd, const std::string& s) {
    const char* data = s.data();
    std::size_t n = s.size();
    while (n > 0) {
        // With MSG_NOSIGNAL, a peer that has closed gives an error instead of SIGPIPE ending the
        // test process.
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Reads more bytes into `buffer`; false at the end of the stream or on an error.
bool ReadMore(int fd, std::string& buffer) {
    char chunk[4096];
    for (;;) {
        // Returns after one successful recv; the loop exists only to retry on EINTR.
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
    // A string of blanks gives ""; for example, "  a b\t" gives "a b".
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

RecordingHttpServer::RecordingHttpServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("RecordingHttpServer: socket failed");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays 0 so the kernel picks a free port, which getsockname reads back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("RecordingHttpServer: bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Only the destructor writes to this pipe, and doing so ends the acceptor's poll.
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("RecordingHttpServer: pipe failed");
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

RecordingHttpServer::~RecordingHttpServer() {
    stopping_ = true;
    char c = 'x';
    (void)::write(wakePipe_[1], &c, 1);
    // The acceptor is joined before the connections are shut down, so no worker can be added while
    // the list is walked.
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // shutdown, unlike close, leaves the fd to its worker, which still closes it, while the
        // worker's blocked recv returns end-of-stream.
        for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

std::string RecordingHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RecordingHttpServer::Serve(const std::string& path, const std::string& body, int status,
                                const std::string& contentType) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = Route{false, status, body, contentType};
}

void RecordingHttpServer::ServeSilence(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = Route{true, 0, {}, {}};
}

std::vector<RecordedRequest> RecordingHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void RecordingHttpServer::AcceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        // Blocks with no timeout; only a connection or the wake pipe wakes it.
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the wake pipe ends the loop, even when a connection is waiting.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // A connection accepted after stopping_ was set is closed instead of being given a worker.
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.push_back(fd);
        workers_.emplace_back([this, fd] { Handle(fd); });
    }
}

void RecordingHttpServer::Handle(int fd) {
    std::string buffer;
    std::size_t headEnd;
    bool complete = true;
    // Reads until the blank line that ends the head. Reaching end-of-stream, or passing 64 KiB
    // without finding the blank line, leaves the request unrecorded.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
        if (buffer.size() > 65536 || !ReadMore(fd, buffer)) {
            complete = false;
            break;
        }
    if (complete) {
        RecordedRequest req;
        const std::string head = buffer.substr(0, headEnd);
        std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        std::size_t sp1 = requestLine.find(' ');
        std::size_t sp2 = requestLine.find(' ', sp1 + 1);
        req.method = requestLine.substr(0, sp1);
        req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        // pos sits on each "\r\n", and the line after it runs to the next "\r\n" or to the end of
        // the head. Lines without a colon are skipped, and for a repeated header the last value
        // wins.
        for (std::size_t pos = lineEnd; pos != std::string::npos && pos < head.size();) {
            std::size_t start = pos + 2;
            std::size_t next = head.find("\r\n", start);
            const std::string line = head.substr(start, next == std::string::npos ? std::string::npos : next - start);
            std::size_t colon = line.find(':');
            if (colon != std::string::npos) req.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
            pos = next;
        }
        std::size_t length = 0;
        if (req.HasHeader("content-length")) length = std::stoul(req.Header("content-length"));
        // Bytes read past the head already belong to the body; resize cuts them to Content-Length.
        // For example, 8 extra bytes with Content-Length 5 keep 5, and no Content-Length gives an
        // empty body.
        req.body = buffer.substr(headEnd + 4);
        while (req.body.size() < length && ReadMore(fd, req.body)) {}
        req.body.resize(std::min(req.body.size(), length));

        Route route;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req);
            // The lookup uses the path without its query, so "/a?x=1" finds "/a". The route is
            // copied under the lock so the answer can be sent without holding it.
            auto it = routes_.find(req.target.substr(0, req.target.find('?')));
            if (it != routes_.end()) {
                route = it->second;
                found = true;
            }
        }
        if (!found) route = Route{false, 404, "Not Found", "text/plain"};
        // A silent route reads and discards until the client closes, an error occurs or the
        // destructor's shutdown arrives; stopping_ is checked between reads.
        if (route.silent) {
            std::string ignored;
            while (!stopping_ && ReadMore(fd, ignored)) ignored.clear();
        } else {
            // The reason phrase is always "Status", and Connection: close matches the close that
            // follows.
            SendAll(fd, "HTTP/1.1 " + std::to_string(route.status) + " Status\r\nContent-Length: " +
                            std::to_string(route.body.size()) + "\r\nContent-Type: " + route.contentType +
                            "\r\nConnection: close\r\n\r\n" + route.body);
        }
    }
    // Let the client close first, so that no reset cuts the answer short.
    ::shutdown(fd, SHUT_WR);
    // Drains and discards input until the client closes its side.
    std::string rest;
    while (ReadMore(fd, rest)) rest.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    // The fd leaves connections_ under the lock before it is closed, so the destructor never shuts
    // down a number that has been reused for another descriptor.
    connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
    ::close(fd);
}

}  // namespace testkit
