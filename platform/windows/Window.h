// Windows with a fixed design and controls. A window applies its design when the subclass calls
// ApplyDesign (its Layout), creates its controls in declaration order with AddControl (its
// CreateControls), and is shown plainly or modally. ShowModal blocks until the window is hidden.
// No window has a close box (the window manager is asked for none); a close request it sends
// all the same (its close box, Alt+F4) and the Escape key press the window's cancel-like
// button: the visible cancel button, else the first visible of the buttons the window names
// with SetCloseButtons, else, where it names none, the only button it shows (a message's OK);
// nothing in a window with none of these (Event_CancelClose is still asked when the
// application quits). A window whose closing is quitting (SetClosingQuits) asks the
// application to quit instead. Return presses the visible, enabled default button, whichever
// control has the keyboard; a hidden or disabled button is pressed by neither key. A shown
// window takes the application's menu bar when it has none of its own, so the Edit shortcuts
// work in it.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "platform/windows/Picture.h"

namespace platform {

class Control;
class PushButton;
class MenuBar;

enum class FrameKind { Document = 0, MovableModal = 1, Modal = 2, Floating = 3, Sheet = 8 };

struct WindowDesign {
    std::string title;
    int width = 300, height = 300;
    int minWidth = 64, minHeight = 64;
    int maxWidth = 32000, maxHeight = 32000;
    FrameKind frame = FrameKind::MovableModal;
    bool resizable = false;
    bool hasBackColor = false;
    Color backColor{255, 255, 255, 255};
    bool visibleAtCreation = false;  // plain windows may show themselves when opened
};

class Window {
public:
    Window();
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void ApplyDesign(const WindowDesign& design);
    const WindowDesign& Design() const { return design_; }

    // Adds a control owned by this window under `name` (index >= 0 for a control array member).
    // Controls are created in the order of the calls.
    template <class C>
    C* AddControl(const std::string& name, int left, int top, int width, int height, int index = -1) {
        auto c = std::make_unique<C>();
        C* raw = c.get();
        Adopt(std::move(c), name, index, left, top, width, height);
        return raw;
    }
    // Looks a control up by name (and index for array members); nullptr when none.
    Control* FindControl(const std::string& name, int index = -1) const;
    template <class C>
    C* Find(const std::string& name, int index = -1) const { return dynamic_cast<C*>(FindControl(name, index)); }
    const std::vector<std::unique_ptr<Control>>& Controls() const { return controls_; }

    // Raises Event_Open once (the platform's construction calls it after the controls exist).
    void Open();
    void Show();          // shows without blocking
    void ShowModal();     // blocks until hidden (or the application quits)
    void Hide();          // ends a modal show
    void Close();         // hides and forgets
    bool Visible() const;
    bool IsModalNow() const { return modalDepth_ > 0; }
    // A window the system shows for its own ends (an invisible wait, say) is nobody's to answer:
    // its modal show takes no test answer or script line, does not fail under strict test hooks
    // and stays out of the transcript. Windows are answerable unless set otherwise.
    void SetAnswerable(bool answerable) { answerable_ = answerable; }
    bool Answerable() const { return answerable_; }
    // The application's main window: a close request from the window manager (its close button,
    // Alt+F4) is a quit, as the Quit menu item is (Application::Quit(0)); work under way is
    // cancelled by the quit, and the window stays up until the run ends.
    void SetClosingQuits(bool quits) { closingQuits_ = quits; }
    bool ClosingQuits() const { return closingQuits_; }

    std::string Title() const;
    void SetTitle(const std::string& title);
    int Width() const;
    int Height() const;
    void SetHeight(int h);
    void SetWidth(int w);
    int Left() const;
    int Top() const;

    // The picture drawn behind the controls (nullptr clears it). The window keeps a copy.
    void SetBackdrop(const Picture* picture);
    void SetMenuBar(MenuBar* bar);
    MenuBar* GetMenuBar() const { return menuBar_; }
    void Refresh();

    // Presses the visible default or cancel-like button as the keys do; false when none.
    bool PressReturn();
    bool PressEscape();
    // The buttons a close request and Escape press where no cancel button shows, in order of
    // preference (a notes window's Quit, else its OK while Quit is hidden).
    void SetCloseButtons(std::vector<std::string> names) { closeButtons_ = std::move(names); }

    virtual void Event_Open() {}
    virtual bool Event_CancelClose(bool appQuitting) { (void)appQuitting; return false; }

    struct Impl;
    Impl* impl() const { return impl_.get(); }

    // Every window alive, oldest first (test hooks and the front-most raise use it).
    static std::vector<Window*> AllWindows();

private:
    // Pushes the first visible, enabled button that has the role; false when none.
    bool PressButtonWith(bool (PushButton::*role)() const);
    // Whether the button shows in the window and takes presses.
    bool Pressable(const PushButton& b) const;
    void BindMenuBar(MenuBar* bar, bool withQuit);
    void Adopt(std::unique_ptr<Control> c, const std::string& name, int index, int left, int top, int width, int height);
    std::unique_ptr<Impl> impl_;
    WindowDesign design_;
    std::vector<std::unique_ptr<Control>> controls_;
    MenuBar* menuBar_ = nullptr;
    bool opened_ = false;
    int modalDepth_ = 0;
    bool answerable_ = true;
    bool closingQuits_ = false;
    std::vector<std::string> closeButtons_;
};

}  // namespace platform
