/*
 * Builds the shared menu bar. The constructor appends the File menu and then the Edit menu, and
 * MakeItem gives every item autoEnable and visibility. Current makes one bar on its first call and
 * never frees it. Items are attached by looking up their parent menu by name, so each menu must be
 * appended before it is looked up.
 */
#include "installer/MenuBar1.h"

#include <memory>

namespace {

using platform::MenuItem;

std::unique_ptr<MenuItem> MakeItem(MenuItem::Kind kind, const char* name, const char* caption,
                                   const char* shortcut) {
    auto item = std::make_unique<MenuItem>(kind);
    item->name = name;
    item->autoEnable = true;
    item->caption = caption;
    item->visible = true;
    item->shortcut = shortcut;
    return item;
}

}  // namespace

MenuBar1* MenuBar1::Current() {
    // A function-local static is initialised once, on the first call, and is never deleted.
    static MenuBar1* shared = new MenuBar1;   // lives for the whole run
    return shared;
}

MenuBar1::MenuBar1() {
    Untitled0();
    Untitled1();
}

void MenuBar1::Untitled0() {
    Append(MakeItem(MenuItem::Kind::Plain, "FileMenu", "&File", ""));
    // Find relies on "FileMenu" having been appended on the line above.
    Find("FileMenu")->Append(MakeItem(MenuItem::Kind::Quit, "FileQuit", "&Quit", "Cmd+Q"));
}

void MenuBar1::Untitled1() {
    Append(MakeItem(MenuItem::Kind::Plain, "EditMenu", "&Edit", ""));
    struct Entry { MenuItem::Kind kind; const char* name; const char* caption; const char* shortcut; };
    // Items appear in array order; the separators carry "-" as their caption and have no shortcut.
    const Entry items[] = {
        {MenuItem::Kind::Plain, "EditUndo", "&Undo", "Cmd+Z"},
        {MenuItem::Kind::Separator, "UntitledMenu1", "-", ""},
        {MenuItem::Kind::Plain, "EditCut", "Cu&t", "Cmd+X"},
        {MenuItem::Kind::Plain, "EditCopy", "&Copy", "Cmd+C"},
        {MenuItem::Kind::Plain, "EditPaste", "&Paste", "Cmd+V"},
        {MenuItem::Kind::Plain, "EditClear", "&Delete", ""},
        {MenuItem::Kind::Separator, "UntitledMenu0", "-", ""},
        {MenuItem::Kind::Plain, "EditSelectAll", "Select &All", "Cmd+A"},
    };
    for (const Entry& e : items) Find("EditMenu")->Append(MakeItem(e.kind, e.name, e.caption, e.shortcut));
}
