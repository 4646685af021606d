#include "web/GlobalsLu.h"

#include <exception>
#include <memory>

#include "platform/windows/WindowPlacement.h"
#include "web/THttpProgress.h"
#include "web/TLuHttp.h"
#include "web/TLuHttpThread.h"

namespace GlobalsLu {

namespace {

std::string BlockingRequest(const std::string& address, const std::string& body, std::int64_t seconds) {
    auto thread = std::make_unique<TLuHttpThread>();
    thread->fURL = address;
    thread->SetPriority(100);
    thread->fPost = body;
    thread->Start();

    auto window = std::make_unique<THttpProgress>();
    window->SetWidth(0);
    window->SetHeight(0);
    platform::SetWindowPosition(*window, -100, -100);
    window->fSecond = 0;
    window->fTimeout = seconds;

    // The run only builds and sends the request, so it ends at once; waiting for it makes sure
    // its request object exists before the window watches it.
    thread->Wait();
    if (std::exception_ptr failure = thread->TakeFailure()) std::rethrow_exception(failure);
    window->fLuHttp = thread->fLuHttp;

    window->ShowModal();

    std::shared_ptr<TLuHttp> http = thread->fLuHttp;
    // The body is taken, not copied: the request object is dropped with the call.
    std::string result = http && http->fDone ? std::move(http->fResponse) : std::string();
    // An unfinished request is cancelled rather than left running with nobody to read it.
    if (http && !http->fDone) http->Abort();
    return result;
}

}  // namespace

std::string HttpGet(const std::string& address, std::int64_t seconds) {
    return BlockingRequest(address, "", seconds);
}

std::string HttpPostNew(const std::string& address, const std::string& body, std::int64_t seconds) {
    return BlockingRequest(address, body, seconds);
}

std::string HttpPost(const std::string& address, const std::string& body, std::int64_t seconds) {
    return HttpPostNew(address, body, seconds);
}

void PostDataAppend(std::string& data, const std::string& name, const std::string& value) {
    if (data.empty())
        data = name + "=" + value;
    else
        data = data + "&" + name + "=" + value;
}

}  // namespace GlobalsLu
