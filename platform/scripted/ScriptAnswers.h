// The window script's language: one line answers one modal window (or, while the window stays
// up after it, the next line answers it again). A line holds actions separated by ";"
// ("\;" is a literal semicolon). Blank lines and lines starting with "#" are skipped.
//
//   press NAME            presses the visible, enabled push button NAME (or with that caption);
//                         NAME[i] or "NAME i" picks a member of a control array
//   return | escape       presses the default | cancel button as the keys do
//   accept                presses the default button (a message box's OK)
//   cancel                presses the cancel button
//   tick NAME [i]         checks a check box; untick NAME [i] unchecks it
//   select NAME [i]       selects a radio button
//   type NAME[i] TEXT     sets a text field's or text area's text (the rest of the action)
//   expect TEXT           the title or a visible control's text must contain TEXT
//   quit [CODE]           quits the application (code 0 when not given)
// Folder dialogs take one of: folder MACPATH, cancel, accept (the initial folder).
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class Window;

namespace ScriptAnswers {

// A line that cannot be carried out: unknown action, no such control, nothing to press.
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The actions of a line, trimmed, empty ones dropped.
std::vector<std::string> SplitActions(const std::string& line);
// True for lines that carry no answer (blank or comment).
bool IsSkipped(const std::string& line);

void RunOnWindow(Window& window, const std::string& line);

struct FolderChoice {
    bool cancelled = false;
    bool useInitial = false;
    std::string macPath;
};
FolderChoice ForFolder(const std::string& line);

}  // namespace ScriptAnswers
}  // namespace platform
