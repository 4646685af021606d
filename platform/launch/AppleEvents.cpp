/*
 * Events collect three four-byte codes, an optional time-out and keyword parameters. Send checks
 * every code, then appends one escaped, tab-separated line to the file named by
 * VARNO_APPLE_EVENTS.
 */
#include "platform/launch/AppleEvents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/launch/Process.h"

namespace platform {

namespace {

// Only the byte count is checked, so any four bytes pass; escaping in Send keeps even a tab among
// them inside its field.
bool IsFourCharCode(const std::string& code) { return code.size() == 4; }

// Because a backslash is doubled first, a text "a\tb" with a real tab becomes a, backslash, t, b,
// and a literal backslash-t in the text becomes three characters, so the two stay apart.
std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// One write of the whole line, so that lines of concurrent senders never interleave.
bool AppendLine(const std::string& path, const std::string& line) {
    // O_APPEND puts every write at the file's end; mode 0644 applies only when the file is created
    // here.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* p = line.data();
    std::size_t left = line.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, which keeps the loop from spinning forever.
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

AppleEvent::AppleEvent(std::string eventClass, std::string eventID, std::string targetSignature)
    : class_(std::move(eventClass)), id_(std::move(eventID)), target_(std::move(targetSignature)) {}

void AppleEvent::SetStringParam(const std::string& keyword, const std::string& text) {
    // Replacing in place keeps a keyword at the position it was first set, which Send writes in
    // order.
    for (auto& p : params_) {
        if (p.first == keyword) {
            p.second = text;
            return;
        }
    }
    params_.emplace_back(keyword, text);
}

// Any value of zero or below becomes 0, the default.
void AppleEvent::SetTimeout(int seconds) { timeout_ = seconds > 0 ? seconds : 0; }

std::string AppleEvent::StringParam(const std::string& keyword) const {
    for (const auto& p : params_)
        if (p.first == keyword) return p.second;
    return {};
}

bool AppleEvent::Send() {
    if (!IsFourCharCode(class_) || !IsFourCharCode(id_) || !IsFourCharCode(target_)) return false;
    for (const auto& p : params_)
        if (!IsFourCharCode(p.first)) return false;
    const std::string file = Process::Env("VARNO_APPLE_EVENTS");
    // An empty variable counts as unset.
    if (file.empty()) return false;
    std::string line = Escaped(target_) + "\t" + Escaped(class_) + "\t" + Escaped(id_);
    // Target "TPID", class "Help", id "tmvw" with a 30 second time-out yield TPID, Help, tmvw,
    // timeout=30, separated by tabs.
    if (timeout_ > 0) line += "\ttimeout=" + std::to_string(timeout_);
    for (const auto& p : params_) line += "\t" + Escaped(p.first) + "=" + Escaped(p.second);
    line += "\n";
    return AppendLine(file, line);
}

}  // namespace platform
