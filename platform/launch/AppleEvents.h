// Apple events to another application, identified by its four-character signature.
//
// Linux has no Apple events. The stand-in delivers an event by appending one line to the file
// named by the environment variable VARNO_APPLE_EVENTS, written with a single append so that
// several processes can share the file:
//
//     <signature> TAB <event class> TAB <event id> [TAB timeout=<seconds>] {TAB <keyword>=<text>}
//
// Parameters follow in the order they were set. In every field a backslash, tab, line feed and
// carriage return are written as "\\", "\t", "\n" and "\r", so no text can forge a field or a
// second event. The time-out appears only when one was set. Without VARNO_APPLE_EVENTS (or
// when the file cannot be written) nothing is delivered and Send reports failure. Nothing is
// ever read back: there are no replies.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace platform {

class AppleEvent {
public:
    // Codes are four bytes each ("Help", "TPID", "tmvw"); an event with any other length is
    // never delivered.
    AppleEvent(std::string eventClass, std::string eventID, std::string targetSignature);

    // Sets a text parameter (keyword "----" is the direct object); setting a keyword again
    // replaces its text.
    void SetStringParam(const std::string& keyword, const std::string& text);
    // Seconds to wait for the reply; 0 (the default) is the platform's default time-out.
    void SetTimeout(int seconds);

    // Delivers the event; true when it reached the target.
    bool Send();

    const std::string& EventClass() const { return class_; }
    const std::string& EventID() const { return id_; }
    const std::string& TargetSignature() const { return target_; }
    std::string StringParam(const std::string& keyword) const;   // empty when not set
    int Timeout() const { return timeout_; }

private:
    std::string class_, id_, target_;
    std::vector<std::pair<std::string, std::string>> params_;
    int timeout_ = 0;
};

}  // namespace platform
