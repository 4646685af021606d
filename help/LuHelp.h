// The help link an application keeps for its whole run: a Tomeview controller with a stack of
// help topics for dialogs (a dialog's topic is current while it is open, and the one before it
// comes back when it closes, also for dialogs opened from dialogs) and the runtime folder in
// which the viewer and the help files are looked up. Main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "help/TomeviewController.h"

class LuHelp : public TomeviewController {
public:
    // Call when a dialog opens and when it closes, in matching pairs.
    virtual void DialogStart(const std::string& topic);
    virtual void Show(const std::string& topic);
    virtual void DialogEnd();
    // Sets ViewConst::TomeviewRuntimeFolderPath from where the running application lies; call
    // before Init, which reads it.
    virtual void SetTomeviewRuntimeFolderPath();

    static constexpr std::int64_t kMaxDialogTopics = 20;

protected:
    // An unmatched DialogEnd is answered with the system beep.
    virtual void SoundBeep();

    std::int64_t DialogDepth() const { return fDialogHelpTopic; }
    const std::string& DialogEntry(std::size_t index) const { return fDialogHelpQueue.at(index); }

private:
    // Entry 0: the topic current before the outermost dialog; entry k: the k-th nested dialog's.
    std::array<std::string, kMaxDialogTopics + 1> fDialogHelpQueue;
    std::int64_t fDialogHelpTopic = 0;    // dialog topics on the stack
    // Topics of dialogs nested deeper than the stack has room for, innermost last: closing
    // each must still bring back the topic of the dialog it was opened from.
    std::vector<std::string> fDialogTopicsBeyondStack;
};
