// Menu bars: items by name, shortcuts in windows, handlers and the quit item.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "platform/app/Application.h"
#include "platform/windows/Menu.h"
#include "platform/windows/Window.h"
#include "tests/common/TestRoot.h"

using namespace platform;

namespace {
std::unique_ptr<MenuItem> Item(const std::string& name, const std::string& caption, const std::string& shortcut,
                               MenuItem::Kind kind = MenuItem::Kind::Plain) {
    auto i = std::make_unique<MenuItem>(kind);
    i->name = name;
    i->caption = caption;
    i->shortcut = shortcut;
    return i;
}

std::unique_ptr<MenuBar> StandardBar() {
    auto bar = std::make_unique<MenuBar>();
    auto file = Item("FileMenu", "&File", "");
    file->Append(Item("FileQuit", "&Quit", "Cmd+Q", MenuItem::Kind::Quit));
    bar->Append(std::move(file));
    auto edit = Item("EditMenu", "&Edit", "");
    edit->Append(Item("EditCopy", "&Copy", "Cmd+C"));
    edit->Append(Item("UntitledMenu0", "-", "", MenuItem::Kind::Separator));
    edit->Append(Item("EditSelectAll", "Select &All", "Cmd+A"));
    edit->Append(Item("EditClear", "&Delete", ""));
    bar->Append(std::move(edit));
    return bar;
}
}  // namespace

TEST(MenuTest, ItemsShortcutsAndHandlers) {
    auto bar = StandardBar();
    struct Case { const char* item; const char* shortcut; bool found; };
    for (const Case& c : std::vector<Case>{{"FileQuit", "Ctrl+Q", true}, {"EditCopy", "Ctrl+C", true},
                                           {"EditClear", "", true}, {"EditMenu", "", true}, {"Nope", "", false}}) {
        EXPECT_EQ(bar->ShortcutFor(c.item), c.shortcut) << c.item;
        EXPECT_EQ(bar->Find(c.item) != nullptr, c.found) << c.item;
    }
    EXPECT_EQ(bar->Find("EditMenu")->Child("EditSelectAll"), bar->Find("EditSelectAll"));

    // The newest handler of the front window wins; removing a window's handlers drops them.
    int a = 0, b = 0;
    Window one, two;
    EXPECT_FALSE(bar->Choose("EditCopy"));
    bar->AddHandler("EditCopy", &one, [&] { ++a; });
    bar->AddHandler("EditCopy", &two, [&] { ++b; });
    EXPECT_TRUE(bar->Choose("EditCopy"));
    EXPECT_EQ(b, 1);
    bar->RemoveHandlers(&two);
    EXPECT_TRUE(bar->Choose("EditCopy"));
    EXPECT_EQ(a, 1);
    EXPECT_FALSE(bar->Choose("EditSelectAll"));

    // A shortcut typed in a window that has the bar chooses the item.
    WindowDesign d;
    d.title = "Menu window";
    one.ApplyDesign(d);
    one.SetMenuBar(bar.get());
    one.Open();
    one.Show();
    QApplication::processEvents();
    QWidget* host = QApplication::activeWindow();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->windowTitle(), "Menu window");
    {
        QKeyEvent press(QEvent::ShortcutOverride, Qt::Key_C, Qt::ControlModifier);
        QApplication::sendEvent(host, &press);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        QApplication::sendEvent(host, &key);
        EXPECT_EQ(a, 2);
    }
    EXPECT_FALSE(Application::QuitRequested());
    EXPECT_TRUE(bar->Choose("FileQuit"));
    EXPECT_TRUE(Application::QuitRequested());
    EXPECT_EQ(Application::ExitCode(), 0);
    one.SetMenuBar(nullptr);
}

// The keyboard may reach a window before the toolkit has made it the active window (the window
// manager is slow to say so after a modal window went away): its menu shortcuts work all the
// same, Ctrl+Q quitting at once as a click on a Quit button would.
TEST(MenuTest, ShortcutsWorkInAWindowNotYetActive) {
    auto bar = StandardBar();
    int copies = 0;
    Window main, front;
    bar->AddHandler("EditCopy", &main, [&] { ++copies; });
    WindowDesign d;
    d.title = "Main window";
    main.ApplyDesign(d);
    main.SetMenuBar(bar.get());
    main.Open();
    main.Show();
    d.title = "Front window";
    front.ApplyDesign(d);
    front.Open();
    front.Show();
    QApplication::processEvents();
    ASSERT_NE(QApplication::activeWindow(), nullptr);
    ASSERT_EQ(QApplication::activeWindow()->windowTitle(), "Front window");
    QWidget* host = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowTitle() == "Main window") host = top;
    ASSERT_NE(host, nullptr);
    ASSERT_FALSE(host->isActiveWindow());

    struct Case { Qt::Key key; Qt::KeyboardModifiers modifiers; int copies; bool quits; };
    for (const Case& c : {Case{Qt::Key_Q, Qt::NoModifier, 0, false}, Case{Qt::Key_C, Qt::ControlModifier, 1, false},
                          Case{Qt::Key_Q, Qt::ControlModifier, 1, true}}) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        QKeyEvent key(QEvent::KeyPress, c.key, c.modifiers);
        QApplication::sendEvent(host, &key);
        EXPECT_EQ(copies, c.copies);
        EXPECT_EQ(Application::QuitRequested(), c.quits);
    }
    Application::ForgetQuit();
    main.SetMenuBar(nullptr);
}
