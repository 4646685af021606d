/*
 * Rebuilds the scrambled payload on its own thread into an unnamed file in the target folder, and
 * gives that file a name later. The thread calls spread_.Join() first, then stores each progress
 * count in written_ and keeps going only while stop_ is unset. The destructor sets stop_ and
 * joins; TakeAs joins while events run and reads rebuilt_ only after that join.
 */
#include "engine/PreparedArchive.h"

#include <system_error>

#include "engine/LongStep.h"
#include "engine/PayloadArchive.h"
#include "platform/files/FileItem.h"
#include "platform/files/Streams.h"
#include "support/GlobalsLu.h"

std::unique_ptr<PreparedArchive> PreparedArchive::Start(const std::string& scrambledPath, const std::string& folder) {
    auto source = GlobalsLu::MyGetFolderItem(scrambledPath);
    auto holder = GlobalsLu::MyGetFolderItem(folder);
    // Payloads over kMostBytes, that is 64 MiB (67,108,864 bytes), are not rebuilt ahead.
    if (!source || !holder || !source->Exists() || source->IsFolder() || source->Length() > kMostBytes) return nullptr;
    auto out = platform::BinaryStream::CreateUnnamed(*holder, 0644);
    if (!out) return nullptr;
    std::unique_ptr<PreparedArchive> prepared(new PreparedArchive(folder, std::move(out)));
    // The thread keeps a raw pointer because the object stays at this address when the unique_ptr
    // is returned, and the destructor joins before the members go.
    PreparedArchive* self = prepared.get();
    try {
        prepared->thread_ = std::thread([self, scrambledPath] {
            self->spread_.Join();
            self->rebuilt_ = PayloadArchive::RebuildInto(scrambledPath, *self->out_,
                                                         [self](std::int64_t done, std::int64_t) {
                                                             self->written_ = done;
                                                             return !self->stop_;
                                                         });
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return prepared;
}

PreparedArchive::PreparedArchive(std::string folder, std::unique_ptr<platform::BinaryStream> out)
    : folder_(std::move(folder)), out_(std::move(out)) {}

PreparedArchive::~PreparedArchive() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool PreparedArchive::TakeAs(const std::string& archivePath) {
    if (thread_.joinable()) LongStep::RunToEnd([this] { thread_.join(); });
    auto target = GlobalsLu::MyGetFolderItem(archivePath);
    return rebuilt_ && target && out_ && out_->LinkAs(*target);
}
