// The turn a modal window takes as it appears, as the windows ask for it: who answers it (a
// queued test answer, a window script line, the user, or nobody), and what goes to the
// transcript. The windows only ask; the window script's modal answers (scripted/ModalAnswers)
// give the answers, from the room above.
#pragma once
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/windows/FolderDialog.h"

namespace platform {
class Window;
class PushButton;

// A modal show with nothing to answer it while hooks are strict.
struct ModalUnanswered : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

}  // namespace ModalAnswers
}  // namespace platform
