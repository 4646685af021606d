// The run-before program: started before the window is dressed, it takes part through the
// clipboard text. It puts "VarnosetWait" there while it works and then "VarnosetDone:" (go on)
// or "VarnosetAbort:" (stop), each optionally followed by a message for the user. A program
// that writes nothing lets the installation go on.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/BundleResources.h"
#include "installer/VarnoStubWindow.h"
#include "platform/Clipboard.h"
#include "platform/FileItem.h"
#include "platform/Launcher.h"
#include "platform/MessageBox.h"
#include "platform/Ticks.h"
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
// Once the program has ended while the clipboard still says it is at work, its last word gets
// this long to arrive (a helper it started may still write it); then the installation goes on.
constexpr std::int64_t kAfterProgramEnded = 300;

// The program launched by DoExecuteBefore, while the protocol runs.
std::unique_ptr<platform::LaunchHandle> gRunBeforeProgram;

// Waits until the tick counter is past `tick`, sleeping rather than spinning; no user-interface
// event runs meanwhile.
void WaitPast(std::int64_t tick) { platform::SleepUntilTick(tick + 1); }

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
    if (program) {
        // Launched without testing that it exists: a missing one starts nothing, and the empty
        // clipboard then lets the installation go on.
        gRunBeforeProgram = platform::Launcher::Launch(*program);
        result = CommunicateWithExecuteBefore();
        gRunBeforeProgram.reset();
    }

    if (IsProtocolText(platform::Clipboard::Text())) platform::Clipboard::SetText(usersText);
    Show();
    return result;
}

bool VarnoStubWindow::CommunicateWithExecuteBefore() {
    bool result = true;
    std::int64_t t = platform::Ticks();
    WaitPast(t + kFirstRead);
    std::string text = platform::Clipboard::Text();

    if (!text.empty()) {
        // The program takes part: read until it no longer says that it is at work. A program that
        // has ended without a last word does not hold the installation forever.
        std::int64_t endedAt = -1;
        do {
            t = platform::Ticks();
            WaitPast(t + kNextRead);
            text = platform::Clipboard::Text();
            if (!IsWaitMarker(text)) break;
            if (endedAt < 0 && !ProgramRunning()) endedAt = platform::Ticks();
            if (endedAt >= 0 && platform::Ticks() - endedAt > kAfterProgramEnded) break;
        } while (true);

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
