#include "web/TLuHttpThread.h"

#include "web/TLuHttp.h"

TLuHttpThread::~TLuHttpThread() {
    // The run uses this object's properties: it must be over before they go.
    Wait();
}

void TLuHttpThread::Event_Run() {
    auto http = std::make_shared<TLuHttp>();
    http->fDone = false;
    http->fFileDownload = fFileDownload;
    http->fFile = fFile;
    http->fResponse = "";
    fLuHttp = http;
    http->PrepareFileMode();

    // Address and body are taken byte for byte: the caller built them, already encoded.
    if (!fPost.empty()) {
        http->SetRequestContent(fPost, "application/x-www-form-urlencoded");
        http->SetRequestHeader("User-Agent", "Calvenor");
        http->Send("POST", fURL);
    } else {
        http->SetRequestHeader("User-Agent", "Calvenor");
        http->Send("GET", fURL);
    }
}
