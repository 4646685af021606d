// An asynchronous HTTP/HTTPS client. Set the request headers and content, then Send: it starts the
// request and returns at once; the answer arrives later as Event_PageReceived (any HTTP status,
// 404 and 500 included) or, when no answer came, as Event_Error. Both events are raised on the
// main thread, from its event loop, once per request.
//
// Send may be called from any thread. Certificates are verified; a redirect from https to http
// is refused; a transfer that stays silent for the time-out ends with an error, so no request
// waits forever. A socket that goes away (or is aborted) cancels its request and raises nothing
// more. Destroy it on the main thread once it has been sent.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileItem.h"

namespace platform {

struct HttpError {
    int number = 0;          // the client's error number
    std::string message;
};

class HttpSocket {
public:
    HttpSocket();
    virtual ~HttpSocket();
    HttpSocket(const HttpSocket&) = delete;
    HttpSocket& operator=(const HttpSocket&) = delete;

    // Replaces an earlier value of the same header.
    void SetRequestHeader(const std::string& name, const std::string& value);
    // Bytes sent as they are, with their content type (empty content: none is sent).
    void SetRequestContent(const std::string& bytes, const std::string& contentType);
    // File mode: a 2xx body is written, as it arrives, into the file at `file` (emptied first,
    // created when missing, never opened through a link; the caller renames or removes it)
    // instead of being held in memory; any other body still comes as content. Set before Send.
    // A file that cannot be opened or written ends the request in Event_Error.
    void SetBodyFile(const FileItem& file);
    // Bytes of the body written into the body file by the request that has ended.
    std::int64_t BodyFileLength() const;
    // Seconds without any progress after which the request fails (at least 1).
    void SetTimeout(int seconds);
    int Timeout() const { return timeoutSeconds_; }

    // Starts the request and returns. Only http and https addresses are used; any other (or an
    // address that is not UTF-8) ends in Event_Error.
    void Send(const std::string& method, const std::string& url);
    // Cancels a request in flight; no event follows.
    void Abort();

    // The content is handed over (moved), so a large body is held once.
    virtual void Event_PageReceived(const std::string& url, std::int64_t status, std::string content) {
        (void)url, (void)status, (void)content;
    }
    virtual void Event_Error(const HttpError& error) { (void)error; }

    // Error number of an address the socket refuses to use.
    static constexpr int kUnsupportedAddress = 301;

    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string content_;
    std::string contentType_;
    std::string bodyFileHost_;
    int timeoutSeconds_ = 60;
};

}  // namespace platform
