// The part of a blocking GET that speaks to the network: the request, its redirects, trust and
// time-out, and the answer's body handed out as it arrives. It is the one user of Qt Network in a
// program that never opens a socket of its own, so it lives in a module of its own that the
// program loads on its first download (net/NetModule.h): Qt Network and the libraries it needs
// would otherwise be loaded, and their symbols bound, at every start.
//
// Module and program are built together from one tree: the call is a plain C++ structure, passed
// through one unmangled entry point.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

class QEventLoop;

namespace platform::HttpTransfer {

struct Call {
    // What is asked.
    std::string url;
    int timeoutSeconds = 0;
    // A 2xx answer's body, piece by piece; false stops the transfer (the write failed).
    std::function<bool(const char* data, std::size_t size)> write;
    // The program's side of the wait: the loop the module waits in, while it waits, so that a
    // quit ends it; and whether a quit was asked for.
    std::function<void(QEventLoop*)> enterLoop, leaveLoop;
    std::function<bool()> quitRequested;

    // What happened.
    int status = 0;                // the HTTP status, 0 when there was none
    bool timedOut = false;
    bool writeFailed = false;
    bool cancelled = false;        // a quit ended it
    bool transportFailed = false;  // no answer came (refused, TLS, a refused redirect...)
    bool replyFailed = false;      // the answer itself was an error
    std::string errorText;         // the network library's word on a failure
};

// The module's one entry point, by this name.
using Entry = void (*)(Call&);
inline constexpr const char* kEntryName = "varno_http_transfer";

}  // namespace platform::HttpTransfer
