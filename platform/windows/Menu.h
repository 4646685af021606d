// Menu bars and items. On Linux the bar is not drawn inside the window; its items' shortcuts
// (Ctrl in place of Cmd) still work in every window that has the bar, and items can be chosen
// by name.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class MenuItem {
public:
    enum class Kind { Plain, Quit, Separator };
    explicit MenuItem(Kind kind = Kind::Plain);
    ~MenuItem();
    Kind GetKind() const { return kind_; }
    std::string name;
    std::string caption;       // "&" marks the access key; "-" makes a separator
    std::string shortcut;      // "Cmd+Q" style; empty for none
    bool visible = true;
    bool autoEnable = true;
    void Append(std::unique_ptr<MenuItem> child);
    MenuItem* Child(const std::string& childName) const;   // searched depth-first
    const std::vector<std::unique_ptr<MenuItem>>& Children() const { return children_; }
private:
    Kind kind_;
    std::vector<std::unique_ptr<MenuItem>> children_;
};

class MenuBar {
public:
    MenuBar();
    ~MenuBar();
    void Append(std::unique_ptr<MenuItem> menu);
    MenuItem* Find(const std::string& name) const;       // a menu or an item, by name
    const std::vector<std::unique_ptr<MenuItem>>& Menus() const { return menus_; }

    // Handlers registered by a window for an item's name; the latest registration of the
    // front-most window wins. Removing by owner drops that window's handlers.
    void AddHandler(const std::string& itemName, const void* owner, std::function<void()> handler);
    void RemoveHandlers(const void* owner);
    // Chooses an item as the user would: a Quit item quits the application, others run the
    // newest handler for the name. Returns false when nothing handled it.
    bool Choose(const std::string& itemName);
    // The bar's shortcut for an item ("Ctrl+C" form), or empty.
    std::string ShortcutFor(const std::string& itemName) const;

private:
    std::vector<std::unique_ptr<MenuItem>> menus_;
    struct Handler { std::string item; const void* owner; std::function<void()> fn; };
    std::vector<Handler> handlers_;
};

}  // namespace platform
