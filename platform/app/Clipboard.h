// The system clipboard's plain text. When VARNO_CLIPBOARD_FILE is set (tests, the demo and child
// processes of a test), the text lives in that file instead, so several processes share it.
#pragma once
#include <string>

namespace platform::Clipboard {
std::string Text();
void SetText(const std::string& text);
}
