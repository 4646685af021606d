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

#include "platform/files/FileItem.h"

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
    // File mode: creates `file` (nothing may stand at its path; never through a link) and keeps
    // its descriptor: a 2xx body is written, as it arrives, through that same descriptor until
    // the request ends, instead of being held in memory; any other body still comes as content.
    // The file is never opened again by its path, so nothing put in its place meanwhile is
    // written to. The caller renames or removes it. Call before Send; false when the file cannot
    // be created (nothing at its path is touched). A write that fails ends the request in
    // Event_Error. The file is locked (as a record file is) from its creation for as long as this
    // socket holds its descriptor, so that whoever removes files left by ended runs passes it by.
    bool CreateBodyFile(const FileItem& file, unsigned mode = 0644);
    // Whether `file` still names the body file CreateBodyFile made (the same file on the disk,
    // not something put at its path since), so that the caller renames or removes only its own.
    bool BodyFileIsAt(const FileItem& file) const;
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
    struct BodyFile;

private:
    std::shared_ptr<Core> core_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string content_;
    std::string contentType_;
    std::shared_ptr<BodyFile> bodyFile_;   // shared with the request that writes through it
    int timeoutSeconds_ = 60;
};

}  // namespace platform
