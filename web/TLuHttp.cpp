#include "web/TLuHttp.h"

#include "platform/Streams.h"
#include "platform/Text.h"

TLuHttp::TLuHttp() = default;

std::string TLuHttp::ErrorText(std::int64_t number, const std::string& message) {
    return "Error=" + std::to_string(number) + ",Message=" + message;
}

void TLuHttp::Event_PageReceived(const std::string&, std::int64_t, const std::string& content) {
    // Any status is a page: the caller decides what a 404 body means.
    if (fFileDownload) {
        WriteFile(content);
    } else {
        // Strict decoding: bytes that are not UTF-8 give no text rather than a mangled one.
        fResponse = platform::Encodings::IsValidUtf8(content) ? content : std::string();
    }
    fDone = true;
}

void TLuHttp::Event_Error(const platform::HttpError& error) {
    fResponse = fFileDownload ? ErrorText(error.number, error.message) : std::string();
    fDone = true;
}

// The body goes to a file beside the target first and takes its place only once complete, so
// that a failed write leaves no partial file and keeps what was there.
void TLuHttp::WriteFile(const std::string& content) {
    fFileLen = 0;
    platform::FileItemRef parent = fFile ? fFile->Parent() : nullptr;
    if (!fFile || !parent) {
        fResponse = ErrorText(-1, "No file to write to.");
        return;
    }
    if (fFile->IsFolder()) {
        fResponse = ErrorText(-1, "A folder is in the way: " + fFile->Path());
        return;
    }
    platform::FileItemRef part;
    for (int i = 0; !part; ++i) {
        auto candidate = parent->Child("." + fFile->Name() + "." + std::to_string(i) + ".part");
        if (!candidate->Exists()) part = candidate;
    }
    int code = 0;
    {
        auto stream = platform::BinaryStream::CreateExclusive(*part, 0644);
        if (!stream) {
            code = part->LastErrorCode() != 0 ? part->LastErrorCode() : -1;
        } else if (!stream->Write(content) || !stream->Close()) {
            code = part->LastErrorCode();
            if (code == 0) code = -1;
        }
    }
    if (code == 0 && fFile->Exists() && !fFile->Delete()) code = fFile->LastErrorCode();
    if (code == 0 && !part->MoveTo(*fFile)) code = part->LastErrorCode();
    if (code != 0) {
        if (part->Exists()) part->Delete();
        fResponse = ErrorText(code, "Cannot write the file " + fFile->Path() + ".");
        return;
    }
    fFileLen = static_cast<std::int64_t>(content.size());
}
