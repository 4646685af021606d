#include "platform/app/Keyboard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>

#include <map>
#include <set>

namespace platform::Keyboard {

namespace {

std::set<int>& HeldForTests() {
    static std::set<int> held;
    return held;
}

// Keys held down now, as the application's key events tell (main thread only).
std::set<int>& HeldNow() {
    static std::set<int> held;
    return held;
}

// The Mac virtual key code of a toolkit key; -1 for keys without one.
int MacKeyCode(int qtKey) {
    static const std::map<int, int> codes = {
        {Qt::Key_A, 0},    {Qt::Key_S, 1},      {Qt::Key_D, 2},        {Qt::Key_F, 3},     {Qt::Key_H, 4},
        {Qt::Key_G, 5},    {Qt::Key_Z, 6},      {Qt::Key_X, 7},        {Qt::Key_C, 8},     {Qt::Key_V, 9},
        {Qt::Key_B, 11},   {Qt::Key_Q, 12},     {Qt::Key_W, 13},       {Qt::Key_E, 14},    {Qt::Key_R, 15},
        {Qt::Key_Y, 16},   {Qt::Key_T, 17},     {Qt::Key_1, 18},       {Qt::Key_2, 19},    {Qt::Key_3, 20},
        {Qt::Key_4, 21},   {Qt::Key_6, 22},     {Qt::Key_5, 23},       {Qt::Key_Equal, 24}, {Qt::Key_9, 25},
        {Qt::Key_7, 26},   {Qt::Key_Minus, 27}, {Qt::Key_8, 28},       {Qt::Key_0, 29},    {Qt::Key_O, 31},
        {Qt::Key_U, 32},   {Qt::Key_I, 34},     {Qt::Key_P, 35},       {Qt::Key_Return, 36}, {Qt::Key_L, 37},
        {Qt::Key_J, 38},   {Qt::Key_K, 40},     {Qt::Key_N, 45},       {Qt::Key_M, 46},    {Qt::Key_Tab, 48},
        {Qt::Key_Space, 49}, {Qt::Key_Backspace, 51}, {Qt::Key_Enter, 76}, {Qt::Key_Escape, 53},
        {Qt::Key_F5, 96},  {Qt::Key_F6, 97},    {Qt::Key_F7, 98},      {Qt::Key_F3, 99},   {Qt::Key_F8, 100},
        {Qt::Key_F9, 101}, {Qt::Key_F11, 103},  {Qt::Key_F10, 109},    {Qt::Key_F12, 111}, {Qt::Key_Help, 114},
        {Qt::Key_Home, 115}, {Qt::Key_PageUp, 116}, {Qt::Key_Delete, 117}, {Qt::Key_F4, 118}, {Qt::Key_End, 119},
        {Qt::Key_F2, 120}, {Qt::Key_PageDown, 121}, {Qt::Key_F1, kF1},  {Qt::Key_Left, 123}, {Qt::Key_Right, 124},
        {Qt::Key_Down, 125}, {Qt::Key_Up, 126},
    };
    auto it = codes.find(qtKey);
    return it == codes.end() ? -1 : it->second;
}

// Watches every key event the application gets, before any window or shortcut takes it. A key
// bound to a shortcut arrives only as a shortcut override, and its release as a release; a
// repeat's release is no release. When the application loses the keyboard, no key is held
// any more as far as it can tell.
class KeyTracker : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride: {
            const int code = MacKeyCode(static_cast<QKeyEvent*>(event)->key());
            if (code >= 0) HeldNow().insert(code);
            break;
        }
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            const int code = MacKeyCode(key->key());
            if (code >= 0 && !key->isAutoRepeat()) HeldNow().erase(code);
            break;
        }
        case QEvent::ApplicationStateChange:
            if (QGuiApplication::applicationState() != Qt::ApplicationActive) HeldNow().clear();
            break;
        case QEvent::ApplicationDeactivate:
            HeldNow().clear();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Tracking starts with the application object, so that no key pressed before the first
// question is missed.
void StartTracking() {
    auto* app = QCoreApplication::instance();
    if (!qobject_cast<QGuiApplication*>(app)) return;
    auto* tracker = new KeyTracker();
    tracker->setParent(app);
    app->installEventFilter(tracker);
}
Q_COREAPP_STARTUP_FUNCTION(StartTracking)

}  // namespace

bool AsyncKeyDown(int keyCode) {
    if (HeldForTests().count(keyCode)) return true;
    Qt::KeyboardModifier modifier;
    switch (keyCode) {
        case kCommand: modifier = Qt::ControlModifier; break;
        case kShift:
        case kRightShift: modifier = Qt::ShiftModifier; break;
        case kOption:
        case kRightOption: modifier = Qt::AltModifier; break;
        case kControl:
        case kRightControl: modifier = Qt::MetaModifier; break;
        default: return HeldNow().count(keyCode) > 0;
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
