// Test hooks for modal windows. A test queues answers; every modal show (windows, the message
// box, the folder dialog) takes the next one as soon as the window is up. With hooks strict and
// no answer queued, a modal show fails at once (throws ModalUnanswered) instead of hanging.
//
// The same machinery answers from a script named in VARNO_WINDOW_SCRIPT (one answer a line,
// see platform/README.md) and writes a transcript of every window shown to VARNO_TRANSCRIPT,
// with a screenshot of each in VARNO_SCREENSHOT_DIR.
#pragma once
#include <functional>
#include <stdexcept>
#include <string>
#include "platform/files/FileItem.h"
#include "platform/windows/FolderDialog.h"
#include "platform/windows/ModalTurn.h"

namespace platform {

class Window;

namespace TestHooks {

using Answer = std::function<void(Window&)>;

// Queues an answer for the next modal window.
void PushAnswer(Answer answer);
// Queues the folder dialog's answer: a mac path, or empty for Cancel.
void PushFolderAnswer(const std::string& macPath);
// Shows the next folder dialog for real and hands it to `user`, who looks and clicks as a
// user would; users go before the answers above.
void PushFolderDialogUser(std::function<void(FolderDialogView&)> user);
// Number of answers not yet used.
int Pending();
// Forgets queued answers, the transcript so far, the script's progress and a quit asked for
// earlier: each test starts afresh.
void ClearAnswers();
// Strict: a modal show with no answer queued throws ModalUnanswered. On by default in tests.
void SetStrict(bool strict);

// Answers that cover most needs.
Answer PressButton(const std::string& name);      // also accepts a caption
Answer PressReturn();
Answer PressEscape();
// Runs `inspect` first, then presses.
Answer Inspect(std::function<void(Window&)> inspect, Answer then);

// Saves a PNG of the window's current look (host path).
bool Screenshot(Window& window, const std::string& hostPngPath);
// Folder where every modal window is saved as "<n>-<title>.png" when it appears (empty: none).
void SetScreenshotFolder(const std::string& hostFolder);

// Lines of the transcript written so far in this process.
std::string Transcript();

}  // namespace TestHooks
}  // namespace platform
