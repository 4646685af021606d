/*
 * Tells whether a modifier key is held, asking Qt for the keyboard's current state, with keys held
 * for tests taking precedence.
 */
#include "platform/Keyboard.h"

#include <QGuiApplication>

#include <set>

namespace platform::Keyboard {

namespace {
std::set<int>& HeldForTests() {
    static std::set<int> held;
    return held;
}
}  // namespace

bool AsyncKeyDown(int keyCode) {
    // A held test key counts as down whatever its code, even one that is no modifier.
    if (HeldForTests().count(keyCode)) return true;
    Qt::KeyboardModifier modifier;
    switch (keyCode) {
        case kCommand: modifier = Qt::ControlModifier; break;
        case kShift:
        // The left and right keys share one flag, so either code is true while either key is held.
        case kRightShift: modifier = Qt::ShiftModifier; break;
        case kOption:
        case kRightOption: modifier = Qt::AltModifier; break;
        case kControl:
        case kRightControl: modifier = Qt::MetaModifier; break;
        default: return false;
    }
    // Only a GUI application knows the keyboard; a console one has no keys held.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    return QGuiApplication::queryKeyboardModifiers().testFlag(modifier);
}

void SetKeyDownForTests(int keyCode, bool down) {
    if (down)
        HeldForTests().insert(keyCode);
    else
        HeldForTests().erase(keyCode);
}

void ReleaseAllKeysForTests() { HeldForTests().clear(); }

}  // namespace platform::Keyboard
