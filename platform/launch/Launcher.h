// Launching items with their default application, and opening addresses, without a shell.
// - an ".app" folder runs its Contents/MacOS/ executable, detached;
// - a ".zip" file goes to our stand-in zip handler, which expands it beside itself in its own
//   process (a single top-level folder lands as it is);
// - an executable file runs detached;
// - anything else goes to xdg-open.
// When VARNO_JOURNAL names a file, each launch and opened address is also appended to it as one
// line: "launch <mac path>", "open <address>" or "refused <address>".
// Addresses go through the one gate of WebAddress.h.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "platform/files/FileItem.h"

namespace platform {

class LaunchHandle {
public:
    ~LaunchHandle();
    bool Started() const;
    bool Finished();                // non-blocking
    int Wait();                     // blocks; the exit status (-1 when it did not start)
    int ExitStatus() const;         // -1 until finished
    // A descriptor that turns readable once the process has ended, for a wait to wake on; -1
    // when the system gives none (or it has been collected). Owned by the handle.
    int EndDescriptor() const;
    // Once finished: the last line the zip handler wrote on its error output (why an expansion
    // failed); empty for other launches and when it said nothing.
    std::string ErrorLine() const;
    // Brings the windows of the program that runs (an application started by Launch) to the
    // front; false when it has ended or no window of it could be found.
    bool BringToFront();
    // Ends the process and everything it started (its session): asked politely first, killed
    // after `graceMs` milliseconds. Collects it; true once it has ended.
    bool Terminate(int graceMs = 500);
    struct Impl;
    explicit LaunchHandle(std::unique_ptr<Impl> impl);
private:
    std::unique_ptr<Impl> impl_;
};

namespace Launcher {
std::unique_ptr<LaunchHandle> Launch(const FileItem& item, const std::vector<std::string>& args = {});
// As Launch, for a helper whose work is ours alone (the zip handler expanding our archive): it is
// killed when this process ends, also when this process is killed. Call from the main thread.
std::unique_ptr<LaunchHandle> LaunchTied(const FileItem& item);
// Opens an address in the default web browser; false when it could not be handed over. Every
// address passes WebAddress::ForBrowser first: only http and https reach the opener, a
// scheme-less address with "http://" in front. A refused one gets a line on standard error and,
// with a journal, a "refused <address>" line there (the address as given).
bool OpenURL(const std::string& address);
}

}  // namespace platform
