// Moving a window on the screen (its top-left corner, in points; negative is off the screen).
#pragma once

namespace platform {

class Window;

void SetWindowPosition(Window& window, int left, int top);

}  // namespace platform
