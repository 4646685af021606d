// The one-button message box (shown modally; answerable through the test hooks).
#pragma once
#include <string>

namespace platform {
void MsgBox(const std::string& text);
}
