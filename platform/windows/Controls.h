// Controls of a window. Each is created by Window::AddControl and owned by its window; setters
// may be called at once. Positions and sizes are in pixels from the window's top-left corner.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include "platform/files/FileItem.h"
#include "platform/windows/Picture.h"

namespace platform {

class Window;

enum class TextAlign { Default, Left, Center, Right };

class Control {
public:
    virtual ~Control();
    const std::string& Name() const { return name_; }
    int Index() const { return index_; }    // -1 for a single control
    Window* Owner() const { return owner_; }

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int v);
    void SetTop(int v);
    void SetWidth(int v);
    void SetHeight(int v);
    bool Visible() const;
    void SetVisible(bool v);
    bool Enabled() const;
    void SetEnabled(bool v);
    std::string HelpTag() const;
    void SetHelpTag(const std::string& tip);
    void SetFocus();
    // True while the control has the keyboard focus in its window.
    bool HasFocus() const;
    bool AcceptsFocus() const;
    void SetAcceptsFocus(bool v);
    void SetFontSize(double size);   // in pixels, as designs give it; 0: the system font's default size
    // The window edges the control keeps its distance from when the window is resized. Locked
    // to left and right it stretches with the width, to right only it moves with the right
    // edge; likewise for top and bottom. A new control is locked to the left and top.
    void SetLocks(bool left, bool top, bool right, bool bottom);
    void SetBold(bool b);
    void Refresh();
    // The caption or text a reader sees (tests and transcripts).
    virtual std::string DisplayText() const { return {}; }
    virtual const char* Kind() const = 0;

    struct Impl;
    Impl* impl() const { return impl_.get(); }

protected:
    Control();
    std::unique_ptr<Impl> impl_;

private:
    friend class Window;
    friend struct WindowEdges;
    virtual void Create(Window* owner) = 0;   // makes the widget inside the owner
    void RememberGaps();                      // distances to the right and bottom edges now
    std::string name_;
    int index_ = -1;
    Window* owner_ = nullptr;
};

class PushButton : public Control {
public:
    std::string Caption() const;
    void SetCaption(const std::string& c);
    bool IsDefault() const;
    void SetDefault(bool d);
    bool IsCancel() const;
    void SetCancel(bool c);
    void OnAction(std::function<void(PushButton*)> handler);
    void Push();                           // as a click: runs the handler
    std::string DisplayText() const override { return Caption(); }
    const char* Kind() const override { return "PushButton"; }
private:
    void Create(Window* owner) override;
    std::function<void(PushButton*)> action_;
    bool default_ = false, cancel_ = false;
};

class Label : public Control {
public:
    std::string Text() const;
    // A carriage return breaks the line as a line feed does.
    void SetText(const std::string& t);
    void SetTextColor(Color c);
    Color TextColor() const;
    void SetMultiline(bool m);
    void SetAlignment(TextAlign a);
    void SetUnderline(bool u);
    void SetSelectable(bool s);
    // Mouse-down handler: receives the label and the press position; returns whether it claimed it.
    void OnMouseDown(std::function<bool(Label*, int, int)> handler);
    bool Click(int x = 1, int y = 1);      // as a press
    // Whether the text as laid out fits the label's width without clipping any line.
    bool TextFitsWidth() const;
    std::string DisplayText() const override { return Text(); }
    const char* Kind() const override { return "Label"; }
private:
    void Create(Window* owner) override;
    std::function<bool(Label*, int, int)> mouseDown_;
};

class TextField : public Control {
public:
    std::string Text() const;
    void SetText(const std::string& t);
    void SetCueText(const std::string& t);
    std::string CueText() const;
    void SetMasked(bool masked);           // a password field
    bool Masked() const;
    // Overwrites the held text before clearing it (for secrets).
    void ClearSecret();
    std::string DisplayText() const override;   // masked fields show bullets only
    const char* Kind() const override { return "TextField"; }
private:
    void Create(Window* owner) override;
};

class TextArea : public Control {
public:
    std::string Text() const;
    void SetText(const std::string& t);
    void SetReadOnly(bool r);
    void SetScrollbarVertical(bool v);
    void SetHasBorder(bool b);
    std::string DisplayText() const override { return Text(); }
    const char* Kind() const override { return "TextArea"; }
private:
    void Create(Window* owner) override;
};

class CheckBox : public Control {
public:
    std::string Caption() const;
    void SetCaption(const std::string& c);
    bool Value() const;
    void SetValue(bool v);
    std::string DisplayText() const override { return Caption(); }
    const char* Kind() const override { return "CheckBox"; }
private:
    void Create(Window* owner) override;
};

// Radio buttons with one parent (the window) form one group.
class RadioButton : public Control {
public:
    std::string Caption() const;
    void SetCaption(const std::string& c);
    bool Value() const;
    void SetValue(bool v);
    std::string DisplayText() const override { return Caption(); }
    const char* Kind() const override { return "RadioButton"; }
private:
    void Create(Window* owner) override;
};

class ProgressBar : public Control {
public:
    int Value() const;
    void SetValue(int v);
    int Maximum() const;
    void SetMaximum(int m);
    const char* Kind() const override { return "ProgressBar"; }
private:
    void Create(Window* owner) override;
};

class Canvas : public Control {
public:
    // The picture drawn in the canvas (nullptr clears it). The canvas keeps a copy.
    void SetBackdrop(const Picture* picture);
    bool HasBackdrop() const;
    void SetTransparent(bool t);
    const char* Kind() const override { return "Canvas"; }
private:
    void Create(Window* owner) override;
};

// Renders HTML text with Qt's text browser. Loads nothing from the network; an http or https
// link opens in the default browser, other links do nothing.
class HTMLViewer : public Control {
public:
    // Shows `html`. The text is also written to `file` (the page's location, as on a Mac).
    void LoadPage(const std::string& html, const FileItem& file);
    std::string PlainText() const;         // the page as text (tests)
    void Copy();
    void Cut();
    void Paste();
    void Clear();
    void SelectAll();
    std::string SelectedText() const;
    // As a click on a link to `address`: http and https go to the opener (the default browser),
    // anything else does nothing. Returns whether the address was handed over.
    bool ClickLink(const std::string& address);
    // Replaces the opener of http/https links for every viewer (tests); empty restores
    // Launcher::OpenURL.
    static void SetURLOpener(std::function<bool(const std::string&)> opener);
    std::string DisplayText() const override { return PlainText(); }
    const char* Kind() const override { return "HTMLViewer"; }
private:
    void Create(Window* owner) override;
};

}  // namespace platform
