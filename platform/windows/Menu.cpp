/*
 * Keeps menu trees and the handlers windows register for item names, and runs an item chosen by
 * name. Each menu or item is owned through a unique_ptr by its parent or by the bar. Lookups
 * search depth-first and return the first match in that order. Choose handles a Quit item itself
 * and otherwise runs one handler from handlers_, preferring the front window's newest. ShortcutFor
 * rewrites Mac-style Cmd shortcuts into Ctrl form.
 */
#include "platform/windows/Menu.h"

#include <QApplication>
#include <algorithm>

#include "platform/app/Application.h"
#include "platform/windows/Window.h"
#include "platform/windows/WindowImpl.h"

namespace platform {

namespace {
// Each item is checked before its children, and the children before later siblings, so for a
// repeated name the first one met in that order is returned.
MenuItem* FindIn(const std::vector<std::unique_ptr<MenuItem>>& items, const std::string& name) {
    for (const auto& item : items) {
        if (item->name == name) return item.get();
        if (MenuItem* found = FindIn(item->Children(), name)) return found;
    }
    return nullptr;
}

// The window in front, when it is one of ours.
const void* FrontWindow() {
    // activeWindow is null when the application is not active, and then no window counts as in
    // front.
    QWidget* active = QApplication::activeWindow();
    for (Window* w : Window::AllWindows())
        if (HostOf(w) && HostOf(w) == active) return w;
    return nullptr;
}
}  // namespace

MenuItem::MenuItem(Kind kind) : kind_(kind) {}
MenuItem::~MenuItem() = default;

void MenuItem::Append(std::unique_ptr<MenuItem> child) {
    // A null child is ignored.
    if (child) children_.push_back(std::move(child));
}

MenuItem* MenuItem::Child(const std::string& childName) const { return FindIn(children_, childName); }

MenuBar::MenuBar() = default;
MenuBar::~MenuBar() = default;

void MenuBar::Append(std::unique_ptr<MenuItem> menu) {
    if (menu) menus_.push_back(std::move(menu));
}

MenuItem* MenuBar::Find(const std::string& name) const { return FindIn(menus_, name); }

void MenuBar::AddHandler(const std::string& itemName, const void* owner, std::function<void()> handler) {
    // Duplicate registrations are kept. The newest is last, which is where Choose's backward scan
    // meets it first.
    handlers_.push_back(Handler{itemName, owner, std::move(handler)});
}

void MenuBar::RemoveHandlers(const void* owner) {
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(),
                                   [owner](const Handler& h) { return h.owner == owner; }),
                    handlers_.end());
}

bool MenuBar::Choose(const std::string& itemName) {
    MenuItem* item = Find(itemName);
    // Quit is handled before the visibility test, so even a hidden Quit item quits.
    if (item && item->GetKind() == MenuItem::Kind::Quit) {
        // Every window may still refuse, as when the user quits.
        for (Window* w : Window::AllWindows())
            if (w->Event_CancelClose(true)) return true;
        Application::Quit(0);
        return true;
    }
    // A name that no item in the bar has is still passed on to the handlers.
    if (item && (!item->visible || item->GetKind() == MenuItem::Kind::Separator)) return false;
    // The front-most window's newest handler, else the newest of any.
    const void* front = FrontWindow();
    const Handler* chosen = nullptr;
    // Scanning from the newest: the first match owned by the front window wins at once. Otherwise
    // the first match met, the newest overall, is kept.
    for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
        if (it->item != itemName) continue;
        if (front && it->owner == front) {
            chosen = &*it;
            break;
        }
        if (!chosen) chosen = &*it;
    }
    if (!chosen || !chosen->fn) return false;
    // The handler is copied because running it may add or remove handlers, which would leave
    // chosen pointing at a moved or freed entry.
    auto fn = chosen->fn;   // the handler may change the list
    fn();
    return true;
}

std::string MenuBar::ShortcutFor(const std::string& itemName) const {
    MenuItem* item = Find(itemName);
    if (!item || item->shortcut.empty()) return {};
    std::string s = item->shortcut;
    // Cmd stands for Ctrl here, as the Command key does on a Mac.
    for (const char* cmd : {"Cmd+", "Command+", "cmd+"}) {
        std::string c = cmd;
        // Searching again from the start is enough, because "Ctrl+" contains none of the patterns,
        // so the loop ends.
        for (std::size_t p = s.find(c); p != std::string::npos; p = s.find(c)) s.replace(p, c.size(), "Ctrl+");
    }
    return s;
}

}  // namespace platform
