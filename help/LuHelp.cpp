/*
 * Implements the dialog topic stack and the runtime folder lookup. DialogStart saves the current
 * topic in entry 0 when the first dialog opens. It then fills the fixed array and, once that is
 * full, spills further topics into a vector. DialogEnd unwinds in reverse order, the vector before
 * the array, and makes the topic underneath current again. SetTomeviewRuntimeFolderPath finds the
 * Data folder from where the executable lies, using a case-insensitive search for the last
 * "/Contents/".
 */
#include "help/LuHelp.h"

#include <cctype>

#include "platform/app/Application.h"
#include "support/ViewConst.h"

namespace {

// Index of the last "/Contents/" in path (letters compared ignoring case); npos when none.
std::size_t LastContentsFolder(const std::string& path) {
    static const std::string needle = "/contents/";
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // rfind takes the last match, so an outer folder named "Contents" is passed over; for
    // "/A/X.app/Contents/MacOS/" it returns 8.
    return lower.rfind(needle);
}

}  // namespace

void LuHelp::DialogStart(const std::string& topic) {
    // Only the outermost dialog records the topic it replaces, so closing it restores what was
    // current before any dialog opened.
    if (fDialogHelpTopic == 0) fDialogHelpQueue[0] = GetTopic();
    if (fDialogHelpTopic < kMaxDialogTopics) {
        ++fDialogHelpTopic;
        fDialogHelpQueue[static_cast<std::size_t>(fDialogHelpTopic)] = topic;
    } else {
        // Beyond twenty nested dialogs the depth stays at 20 and each further topic goes here.
        fDialogTopicsBeyondStack.push_back(topic);
    }
    SetTopic(topic);
}

void LuHelp::DialogEnd() {
    // The vector holds the innermost dialogs, so it must be unwound before the array; once it
    // empties, entry 20 is current again.
    if (!fDialogTopicsBeyondStack.empty()) {
        fDialogTopicsBeyondStack.pop_back();
        SetTopic(fDialogTopicsBeyondStack.empty()
                     ? fDialogHelpQueue[static_cast<std::size_t>(fDialogHelpTopic)]
                     : fDialogTopicsBeyondStack.back());
    } else if (fDialogHelpTopic > 0) {
        --fDialogHelpTopic;
        SetTopic(fDialogHelpQueue[static_cast<std::size_t>(fDialogHelpTopic)]);
    } else {
        // More ends than starts: the topic stays as it is.
        SoundBeep();
    }
}

void LuHelp::Show(const std::string& topic) {
    SetTopic(topic);
    ShowTopic();
}

void LuHelp::SetTomeviewRuntimeFolderPath() {
    platform::Application* app = platform::Application::Registered();
    if (!app) throw ViewConst::NilObjectException("no application object is registered");
    const std::string executable = ViewConst::MyAbsolutePath(app->ExecutableFile());
    const std::string folder = ViewConst::ExtractFilePath(executable);
    const std::size_t contents = LastContentsFolder(folder);
    if (contents == std::string::npos) {
        // Not inside a bundle: the Data folder beside the executable.
        ViewConst::TomeviewRuntimeFolderPath = folder + "Data" + ViewConst::GetPathSeparator();
        return;
    }
    // The bundle's own Contents/Data folder when it has one, else the Data folder beside the
    // bundle, whether or not that exists.
    const std::string bundle = folder.substr(0, contents);
    const std::string inside = bundle + "/Contents/Data";
    if (ViewConst::DirectoryExists(inside)) {
        ViewConst::TomeviewRuntimeFolderPath = inside + ViewConst::GetPathSeparator();
        return;
    }
    // The folder holding the bundle, plus "Data".
    ViewConst::TomeviewRuntimeFolderPath =
        ViewConst::ExtractFilePath(bundle) + "Data" + ViewConst::GetPathSeparator();
}

void LuHelp::SoundBeep() { platform::Application::Beep(); }
