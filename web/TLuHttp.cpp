#include "web/TLuHttp.h"

#include "platform/files/HiddenName.h"
#include "platform/files/Streams.h"
#include "platform/mac/Text.h"
#include "support/ViewConstNeighbour.h"

TLuHttp::TLuHttp() = default;

TLuHttp::~TLuHttp() { DropPart(); }

platform::FileItemRef TLuHttp::PartBeside() const {
    return fFile ? ViewConst::Neighbour(fFile, "part") : nullptr;
}

void TLuHttp::PrepareFileMode() {
    if (!fFileDownload || !fFile || (fFile->IsFolder() && !fFile->IsAlias())) return;
    RemoveEndedParts();
    // Made here, exclusively, so that only a file of ours is ever removed again; the body is
    // written through the descriptor of its creation. Without one the body comes in memory and
    // the page event tells what went wrong.
    platform::FileItemRef part = PartBeside();
    if (!part || !CreateBodyFile(*part, 0644)) return;
    fPart = part;
}

void TLuHttp::RemoveEndedParts() {
    platform::FileItemRef parent = fFile->Parent();
    if (!parent) return;
    const std::size_t limit = platform::HiddenName::NameLimit(*parent);
    for (int n = 1; n <= 64; ++n) {
        platform::FileItemRef c = parent->Child(platform::HiddenName::Beside(fFile->Name(), "part", n, limit));
        if (!c || !c->Exists() || c->IsAlias() || c->IsFolder()) continue;
        // Locked: a request of a running process writes it. Otherwise its writer has ended.
        if (auto stale = platform::RecordFile::Lock(c->Path())) stale->Remove();
    }
}

void TLuHttp::CommitPart() {
    // Only the file the body was written into takes fFile's place; something put at its name
    // meanwhile is neither moved nor removed.
    if (!BodyFileIsAt(*fPart)) {
        fPart.reset();
        fResponse = ErrorText(-1, "The file beside " + fFile->Path() + " was replaced while the body was written.");
        return;
    }
    if (!fPart->MoveOver(*fFile)) {
        const int code = fPart->LastErrorCode() != 0 ? fPart->LastErrorCode() : -1;
        DropPart();
        fResponse = ErrorText(code, "Cannot write the file " + fFile->Path() + ".");
        return;
    }
    fPart.reset();
    fFileLen = BodyFileLength();
}

void TLuHttp::DropPart() {
    if (fPart && BodyFileIsAt(*fPart)) fPart->Delete();
    fPart.reset();
}

std::string TLuHttp::ErrorText(std::int64_t number, const std::string& message) {
    return "Error=" + std::to_string(number) + ",Message=" + message;
}

void TLuHttp::Event_PageReceived(const std::string&, std::int64_t status, std::string content) {
    // In text mode any status is a page: the caller decides what a 404 body means. A file is
    // only replaced by a successful answer; an error page is a failure that keeps the file.
    if (fFileDownload) {
        fFileLen = 0;
        if (status < 200 || status >= 300) {
            DropPart();
            fResponse = ErrorText(status, "HTTP status " + std::to_string(status) + "; the file was not written.");
        } else if (fPart) {
            CommitPart();   // the body is already in the file
        } else {
            WriteFile(content);
        }
    } else {
        // Strict decoding: bytes that are not UTF-8 give no text rather than a mangled one.
        fResponse = platform::Encodings::IsValidUtf8(content) ? std::move(content) : std::string();
    }
    fDone = true;
}

void TLuHttp::Event_Error(const platform::HttpError& error) {
    DropPart();
    fResponse = fFileDownload ? ErrorText(error.number, error.message) : std::string();
    fDone = true;
}

// The body goes to a file beside the target first and takes its place in one rename once it is
// complete: a failed write leaves no partial file and keeps what was there, and a link at the
// target is replaced, never written through.
void TLuHttp::WriteFile(const std::string& content) {
    fFileLen = 0;
    platform::FileItemRef parent = fFile ? fFile->Parent() : nullptr;
    if (!fFile || !parent) {
        fResponse = ErrorText(-1, "No file to write to.");
        return;
    }
    if (fFile->IsFolder() && !fFile->IsAlias()) {
        fResponse = ErrorText(-1, "A folder is in the way: " + fFile->Path());
        return;
    }
    platform::FileItemRef part = PartBeside();
    if (!part) {
        fResponse = ErrorText(-1, "Cannot write the file " + fFile->Path() + ".");
        return;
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
    if (code == 0 && !part->MoveOver(*fFile)) code = part->LastErrorCode() != 0 ? part->LastErrorCode() : -1;
    if (code != 0) {
        if (part->Exists()) part->Delete();
        fResponse = ErrorText(code, "Cannot write the file " + fFile->Path() + ".");
        return;
    }
    fFileLen = static_cast<std::int64_t>(content.size());
}
