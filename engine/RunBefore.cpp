// The run-before program: started before the window is dressed, it takes part through the
// clipboard text. It puts "VarnosetWait" there while it works and then "VarnosetDone:" (go on)
// or "VarnosetAbort:" (stop), each optionally followed by a message for the user. A program
// that writes nothing lets the installation go on.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/BundleResources.h"
#include "installer/VarnoStubWindow.h"
#include "platform/app/BackgroundWork.h"
#include "platform/app/Clipboard.h"
#include "platform/files/FileItem.h"
#include "platform/launch/Launcher.h"
#include "platform/windows/MessageBox.h"
#include "platform/app/Ticks.h"
#include "support/GlobalsLu.h"
#include "support/Security.h"
#include "support/ViewConst.h"

namespace {

const std::string kWaitMarker = "VarnosetWait";
const std::string kAbortMarker = "VarnosetAbort:";
const std::string kDoneMarker = "VarnosetDone:";

// The program has this long after its start to say that it takes part, and the clipboard is
// read again this often while it works (ticks of 1/60 second).
constexpr std::int64_t kFirstRead = 180;
constexpr std::int64_t kNextRead = 60;
// The program launched by DoExecuteBefore, while the protocol runs.
std::unique_ptr<platform::LaunchHandle> gRunBeforeProgram;
// The clipboard text the protocol ended on (the one acted upon), and whether it ended: a quit
// during the wait leaves it open.
std::string gActedOn;
bool gProtocolEnded = false;

// Waits until the tick counter is past `tick` with events running, so that the installer can
// always be left (menu, shortcut, SIGTERM). False when a quit came meanwhile.
bool WaitPast(std::int64_t tick) {
    return platform::WaitWhileEventsRun([tick] { return platform::Ticks() > tick; }) == platform::WorkEnd::Done;
}

bool StartsWith(const std::string& text, const std::string& marker) { return ViewConst::Pos(marker, text) == 1; }

// The wait marker counts only as the whole text (letter case ignored).
bool IsWaitMarker(const std::string& text) {
    return text.size() == kWaitMarker.size() && StartsWith(text, kWaitMarker);
}

// Text that the protocol put on the clipboard, or the program wrote for it.
bool IsProtocolText(const std::string& text) {
    return text.empty() || IsWaitMarker(text) || StartsWith(text, kAbortMarker) || StartsWith(text, kDoneMarker);
}

// True while the launched program still runs (a launch that started nothing has ended).
bool ProgramRunning() { return gRunBeforeProgram && !gRunBeforeProgram->Finished(); }

}  // namespace

bool VarnoStubWindow::DoExecuteBefore() {
    if (fExecuteBeforeName.empty()) return true;

    // The user's clipboard text comes back once the program has had its say.
    const std::string usersText = platform::Clipboard::Text();
    platform::Clipboard::SetText("");
    Hide();

    bool result = true;
    platform::FileItemRef program;
    if (SpecialPath(fExecuteBeforeName)) {
        // A program outside the bundle that is not there is skipped without waiting.
        if (ViewConst::FileExists(fExecuteBeforeName)) program = GlobalsLu::MyGetFolderItem(fExecuteBeforeName);
    } else {
        const std::string resources = BundleResources::Path();
        if (!resources.empty()) program = GlobalsLu::MyGetFolderItem(resources + fExecuteBeforeName);
    }
    bool restore = true;
    if (program) {
        // Launched without testing that it exists: a missing one starts nothing, and the empty
        // clipboard then lets the installation go on.
        gRunBeforeProgram = platform::Launcher::Launch(*program);
        gActedOn.clear();
        gProtocolEnded = false;
        result = CommunicateWithExecuteBefore();
        // The user's text comes back only once the protocol has ended, over the very text the
        // installer acted on, and never while the program may still write its word: after a
        // marker it has spoken; an empty clipboard counts only once the program has ended.
        const std::string now = platform::Clipboard::Text();
        restore = gProtocolEnded && now == gActedOn && IsProtocolText(now) && !IsWaitMarker(now) &&
                  (!now.empty() || !ProgramRunning());
        gRunBeforeProgram.reset();
    }

    if (restore) platform::Clipboard::SetText(usersText);
    Show();
    return result;
}

bool VarnoStubWindow::CommunicateWithExecuteBefore() {
    bool result = true;
    std::int64_t t = platform::Ticks();
    // A quit during the wait ends the installer as an abort would.
    if (!WaitPast(t + kFirstRead)) return false;
    std::string text = platform::Clipboard::Text();

    if (!text.empty()) {
        // The program takes part: read until it no longer says that it is at work, for as long as
        // that takes. The program may hand its work to a helper and end; the helper answers later.
        do {
            t = platform::Ticks();
            if (!WaitPast(t + kNextRead)) return false;
            text = platform::Clipboard::Text();
        } while (IsWaitMarker(text));
    }
    gActedOn = text;
    gProtocolEnded = true;
    if (!text.empty()) {

        if (StartsWith(text, kAbortMarker)) {
            if (text.size() > kAbortMarker.size()) {
                text = text.substr(kAbortMarker.size());
                platform::MsgBox(text);
            }
            result = false;
        }
        // After an abort message, the text tested here is that message.
        if (StartsWith(text, kDoneMarker) && text.size() > kDoneMarker.size())
            platform::MsgBox(text.substr(kDoneMarker.size()));
    }

    if (result) {
        Show();
        Security::MyProcessToTop();
    }
    return result;
}
