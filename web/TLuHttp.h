// The request object of a web request: an HTTP socket that turns its one outcome, a page or an
// error, into a result (fResponse, or a file in file mode) and the completion flag fDone.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files/FileItem.h"
#include "platform/net/HttpSocket.h"
#include "platform/files/RecordFile.h"

class TLuHttp : public platform::HttpSocket {
public:
    TLuHttp();
    ~TLuHttp() override;

    // File mode, before sending: the body streams into a fresh file beside fFile, which takes
    // fFile's place only after a complete 2xx answer.
    void PrepareFileMode();

    void Event_PageReceived(const std::string& url, std::int64_t status, std::string content) override;
    void Event_Error(const platform::HttpError& error) override;

    // Text mode: the body as UTF-8 text, "" when there is none or it is not valid UTF-8.
    // File mode: "" after a 2xx page; else "Error=<number>,Message=<message>", the number being
    // the status of any other page, which leaves the file as it was.
    std::string fResponse;
    // Set last, once the result is stored; the only completion signal.
    bool fDone = false;
    // File mode: the body goes into fFile instead of fResponse.
    bool fFileDownload = false;
    platform::FileItemRef fFile;
    // File mode: bytes of the body written.
    std::int64_t fFileLen = 0;

    // The error text of file mode.
    static std::string ErrorText(std::int64_t number, const std::string& message);

private:
    void WriteFile(const std::string& content);
    void CommitPart();
    void DropPart();
    // An unused name beside fFile for the half-written body.
    platform::FileItemRef PartBeside() const;
    // Removes the half-written neighbours of the file that no running request holds.
    void RemoveEndedParts();

    // The body file while the request runs, locked from its creation (CreateBodyFile) for as long
    // as it is written: a neighbour nobody holds is a leftover of a run that ended, removed by the
    // next request for the same file.
    platform::FileItemRef fPart;
};
