// A blocking HTTP/HTTPS GET on the main thread. User input is held back while it waits;
// certificates are verified; a redirect from https to http is refused; the body streams to a file.
#pragma once
#include <string>
#include "platform/files/FileItem.h"

namespace platform {

struct HttpResult {
    bool ok = false;          // transport worked and the status is 2xx and the body was written
    int status = 0;           // HTTP status, 0 when there was none
    std::string error;        // empty when ok
    long long bytes = 0;      // body bytes written
};

HttpResult HttpGetToFile(const std::string& url, const FileItem& destination, int timeoutSeconds);

}  // namespace platform
