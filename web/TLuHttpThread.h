// The worker of a web request: its run makes a fresh request object, gives it the address, the
// header "User-Agent" and, for a POST, the form body, starts the request and ends. The answer
// reaches the request object's events later, on the main thread.
#pragma once
#include <memory>
#include <string>

#include "platform/files/FileItem.h"
#include "platform/app/Thread.h"

class TLuHttp;

class TLuHttpThread : public platform::Thread {
public:
    ~TLuHttpThread() override;

    void Event_Run() override;

    std::shared_ptr<TLuHttp> fLuHttp;   // made at the start of the run
    std::string fURL;
    std::string fPost;                  // empty: a GET
    platform::FileItemRef fFile;        // handed on to the request object (file mode)
    bool fFileDownload = false;
};
