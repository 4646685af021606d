/*
 * Buffers written bytes in one fixed-size string and hands each full buffer, then the rest on
 * Close, to the file. When scrambling is on, each piece goes through ViewConst::Encrypt first.
 * Write fills the buffer and flushes it, Flush clears it and counts the bytes, and Close flushes,
 * closes and reports any failure since opening.
 */
#include "tools/ScrambledOutput.h"

#include <algorithm>

#include "support/ViewConst.h"

namespace {
constexpr std::size_t kBuffer = 1u << 20;   // even: every full piece starts on an even position
}

ScrambledOutput::ScrambledOutput(const std::string& path, bool scramble)
    : file_(std::fopen(path.c_str(), "wb")), scramble_(scramble) {
    buffer_.reserve(kBuffer);
}

ScrambledOutput::~ScrambledOutput() {
    if (file_) std::fclose(file_);
}

bool ScrambledOutput::Write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0 && Ok()) {
        // Takes at most what still fits, so the buffer never grows past kBuffer and flushes
        // exactly when full.
        std::size_t take = std::min(size, kBuffer - buffer_.size());
        buffer_.append(p, take);
        p += take;
        size -= take;
        if (buffer_.size() == kBuffer) Flush();
    }
    return Ok();
}

bool ScrambledOutput::Flush() {
    if (buffer_.empty() || !Ok()) return Ok();
    if (scramble_) {
        const std::string out = ViewConst::Encrypt(buffer_);
        if (std::fwrite(out.data(), 1, out.size(), file_) != out.size()) failed_ = true;
    } else if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
        failed_ = true;
    }
    written_ += buffer_.size();
    buffer_.clear();
    return Ok();
}

bool ScrambledOutput::Close() {
    if (!file_) return false;
    Flush();
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}
