// Who answers a modal window as it appears: an answer a test queued, else the next line of the
// window script (VARNO_WINDOW_SCRIPT), else the user, or nobody (strict hooks: the show fails).
// Also keeps the transcript (VARNO_TRANSCRIPT) and the screenshots (VARNO_SCREENSHOT_DIR).
#pragma once
#include <functional>
#include <string>

#include "platform/windows/FolderDialog.h"

namespace platform {
class Window;
class PushButton;

namespace ModalAnswers {

enum class Plan {
    User,     // nothing answers: the user does
    Answer,   // `run` answers
    Quit,     // the script could not answer: the application is quitting (a test process's
              // run; a real run has ended on the spot)
    Fail      // strict hooks and nothing to answer: the show fails
};

struct WindowTurn {
    Plan plan = Plan::User;
    std::function<void(Window&)> run;
};
// The next answer for `window` (asked when it appears, and again while it stays up after an
// answer). Writes the answer taken to the transcript.
WindowTurn NextForWindow(Window& window);

struct FolderTurn {
    Plan plan = Plan::User;
    bool cancelled = false;
    bool useInitial = false;
    std::string macPath;
};
FolderTurn NextForFolder(const FolderDialogOptions& options);

// Writes the window to the transcript with its visible controls and saves its screenshot.
void RecordWindow(Window& window);
// One line of the transcript.
void Note(const std::string& line);
// A button was pressed (the transcript tells which).
void NotePress(const PushButton& button);

// The test hooks' side.
void Queue(std::function<void(Window&)> answer);
void QueueFolder(const std::string& macPath);
int Pending();
void Clear();
void SetStrict(bool strict);
void SetScreenshotFolder(const std::string& hostFolder);
std::string Transcript();

}  // namespace ModalAnswers
}  // namespace platform
