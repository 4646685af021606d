// Who answers a modal window as it appears: an answer a test queued, else the next line of the
// window script (VARNO_WINDOW_SCRIPT), else the user, or nobody (strict hooks: the show fails).
// Also keeps the transcript (VARNO_TRANSCRIPT) and the screenshots (VARNO_SCREENSHOT_DIR).
// The turns the windows ask for are declared in windows/ModalTurn.h and answered here.
#pragma once
#include <functional>
#include <string>

#include "platform/windows/ModalTurn.h"

namespace platform {

namespace ModalAnswers {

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
