// The keyboard state: whether the key with a given (Mac virtual) key code is held down now.
//
// On Linux the modifier keys come from the toolkit's current modifier state: Command (55)
// answers for Ctrl, which stands in for Command throughout; Shift (56, 60), Option (58, 61) for
// Alt and Control (59, 62) for the Meta key. Left and right keys cannot be told apart, so both
// codes answer alike. Other keys (letters, digits, function keys such as F1 (122), arrows and
// the like) are held from the key press the application got until its release, as its windows
// see them; while the application does not have the keyboard, none is held. A key the table
// does not know answers false.
#pragma once

namespace platform::Keyboard {

// Mac virtual key codes the system uses.
inline constexpr int kCommand = 55;
inline constexpr int kShift = 56;
inline constexpr int kOption = 58;
inline constexpr int kControl = 59;
inline constexpr int kRightShift = 60;
inline constexpr int kRightOption = 61;
inline constexpr int kRightControl = 62;
inline constexpr int kF1 = 122;

bool AsyncKeyDown(int keyCode);

// Tests hold keys down (any key code) until they let go; held keys answer true.
void SetKeyDownForTests(int keyCode, bool down);
void ReleaseAllKeysForTests();

}  // namespace platform::Keyboard
