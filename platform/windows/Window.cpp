#include "platform/windows/Window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>

#include "platform/app/Application.h"
#include "platform/windows/Controls.h"
#include "platform/app/EventLoops.h"
#include "platform/windows/Menu.h"
#include "platform/windows/ModalTurn.h"
#include "platform/windows/WindowImpl.h"

namespace platform {

QString ToQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string FromQ(const QString& s) { return s.toUtf8().toStdString(); }

namespace {
std::vector<Window*>& Registry() {
    static std::vector<Window*> windows;
    return windows;
}

Qt::WindowFlags FlagsFor(FrameKind frame) {
    // No close box on any frame: the window decides when it goes away.
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    switch (frame) {
    case FrameKind::Floating: return flags | Qt::Tool;
    case FrameKind::Sheet:
    case FrameKind::Modal:
    case FrameKind::MovableModal: return flags | Qt::Dialog;
    case FrameKind::Document: break;
    }
    return flags | Qt::Window;
}
// An Edit item that no window handles acts on the control that has the keyboard, as the
// Mac's Edit menu does: the item's shortcut names the standard command (Cmd+C copies).
void StandardEditToFocus(const QKeySequence& sequence) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return;
    static const std::pair<QKeySequence::StandardKey, const char*> kCommands[] = {
        {QKeySequence::Undo, "undo"}, {QKeySequence::Cut, "cut"}, {QKeySequence::Copy, "copy"},
        {QKeySequence::Paste, "paste"}, {QKeySequence::SelectAll, "selectAll"},
    };
    for (const auto& [key, slot] : kCommands) {
        if (!QKeySequence::keyBindings(key).contains(sequence)) continue;
        if (focus->metaObject()->indexOfMethod(QByteArray(slot) + "()") >= 0)
            QMetaObject::invokeMethod(focus, slot, Qt::DirectConnection);
        return;
    }
}
}  // namespace

HostWidget::HostWidget(Window* w) : QWidget(nullptr), owner(w) {}

void HostWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (hasBackColor) p.fillRect(rect(), backColor);
    if (!backdrop.isNull()) p.drawImage(0, 0, backdrop);
}

void HostWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (owner) WindowEdges::Follow(*owner);
}

void HostWidget::closeEvent(QCloseEvent* e) {
    // Only a quitting application may close a window, and the window may still refuse.
    bool allow = false;
    if (Application::QuitRequested()) {
        EventLoops::Guarded([&] { allow = !owner->Event_CancelClose(true); });
    } else if (owner->ClosingQuits()) {
        // Closing the main window is how a user here ends a program: a quit, whatever runs.
        Application::Quit(0);
    } else {
        // The window has no close box, but a window manager may offer closing all the same
        // (its own box, a menu, Alt+F4): that does what Escape does, the cancel-like button.
        EventLoops::Guarded([&] { owner->PressEscape(); });
    }
    if (allow)
        e->accept();
    else
        e->ignore();
}

namespace {
// Presses the button Return or Escape stands for; false when the key is neither or no
// button took it.
bool PressForKey(Window* owner, const QKeyEvent* e) {
    bool handled = false;
    if (e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier) {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
            EventLoops::Guarded([&] { handled = owner->PressReturn(); });
        else if (e->key() == Qt::Key_Escape)
            EventLoops::Guarded([&] { handled = owner->PressEscape(); });
    }
    return handled;
}
}  // namespace

void HostWidget::keyPressEvent(QKeyEvent* e) {
    if (PressForKey(owner, e)) {
        e->accept();
        return;
    }
    // A menu shortcut reaches the window as a plain key when the window has the keyboard but is
    // not yet the active window as far as the toolkit knows (the window manager has not said so
    // yet, a busy moment after a modal window went away): Ctrl+Q must quit then too, as a click
    // on Quit would, not be lost.
    if (owner && !isActiveWindow()) {
        const QKeySequence pressed(e->keyCombination());
        for (QShortcut* sc : owner->impl()->shortcuts) {
            if (sc->isEnabled() && sc->key() == pressed) {
                e->accept();
                emit sc->activated();
                return;
            }
        }
    }
    e->ignore();
}

bool HostWidget::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::KeyPress || !owner) return false;
    // An editable multi-line text keeps Return for its new lines.
    if (auto* plain = qobject_cast<QPlainTextEdit*>(watched); plain && !plain->isReadOnly()) return false;
    if (auto* rich = qobject_cast<QTextEdit*>(watched); rich && !rich->isReadOnly()) return false;
    return PressForKey(owner, static_cast<QKeyEvent*>(e));
}

Window::Impl::~Impl() { delete widget.data(); }

HostWidget* HostOf(Window* w) { return w->impl()->widget.data(); }

Window::Window() : impl_(std::make_unique<Impl>()) {
    impl_->widget = new HostWidget(this);
    impl_->widget->setAttribute(Qt::WA_DeleteOnClose, false);
    impl_->widget->setWindowFlags(FlagsFor(design_.frame));
    // The controls inherit the system font at its default design size.
    impl_->widget->setFont(DesignFont(0, QApplication::font()));
    impl_->widget->resize(design_.width, design_.height);
    Registry().push_back(this);
}

Window::~Window() {
    auto& reg = Registry();
    reg.erase(std::remove(reg.begin(), reg.end(), this), reg.end());
    if (menuBar_) menuBar_->RemoveHandlers(this);
    // A modal show still in progress ends (its loop returns once control is back there).
    for (QEventLoop* loop : impl_->loops) loop->exit(0);
    // Controls first: their widgets live inside the host widget.
    controls_.clear();
}

std::vector<Window*> Window::AllWindows() { return Registry(); }

void Window::ApplyDesign(const WindowDesign& design) {
    design_ = design;
    HostWidget* w = impl_->widget;
    w->setWindowFlags(FlagsFor(design.frame));
    w->setWindowTitle(ToQ(design.title));
    if (design.resizable) {
        w->setMinimumSize(design.minWidth, design.minHeight);
        w->setMaximumSize(design.maxWidth, design.maxHeight);
        w->resize(std::clamp(design.width, design.minWidth, std::max(design.minWidth, design.maxWidth)),
                  std::clamp(design.height, design.minHeight, std::max(design.minHeight, design.maxHeight)));
    } else {
        w->setFixedSize(design.width, design.height);
    }
    w->hasBackColor = design.hasBackColor;
    w->backColor = QColor(design.backColor.r, design.backColor.g, design.backColor.b, design.backColor.a);
    w->setAutoFillBackground(false);
    w->update();
}

void Window::Adopt(std::unique_ptr<Control> c, const std::string& name, int index, int left, int top, int width,
                   int height) {
    c->name_ = name;
    c->index_ = index;
    c->owner_ = this;
    c->Create(this);
    if (QWidget* w = c->impl()->widget) {
        w->installEventFilter(impl_->widget.data());
        w->setObjectName(index >= 0 ? ToQ(name + "[" + std::to_string(index) + "]") : ToQ(name));
        w->setGeometry(left, top, width, height);
        w->show();
    }
    controls_.push_back(std::move(c));
}

Control* Window::FindControl(const std::string& name, int index) const {
    for (const auto& c : controls_)
        if (c->Name() == name && c->Index() == index) return c.get();
    return nullptr;
}

void Window::Open() {
    if (opened_) return;
    opened_ = true;
    impl_->hiddenByCode = false;
    Event_Open();
    if (design_.visibleAtCreation && !impl_->hiddenByCode && !impl_->closed && !Application::QuitRequested())
        Show();
}

void Window::Show() {
    if (impl_->closed) return;
    // Every window shows the application's menu bar: its Edit shortcuts work here too (its
    // Quit only where the window set the bar itself).
    if (!menuBar_)
        if (Application* app = Application::Registered(); app && app->GetMenuBar()) BindMenuBar(app->GetMenuBar(), false);
    HostWidget* w = impl_->widget;
    // Where the keyboard would start on a button, it starts on the default button, so that Space
    // presses what Return would; a window opening with a Quit button focused would quit on the
    // first Space. A text that holds the focus, or would take it first, keeps it (its Edit
    // shortcuts then act on it).
    QWidget* focused = w->focusWidget();
    if (!focused) {
        for (QWidget* next = w->nextInFocusChain(); next && next != w; next = next->nextInFocusChain()) {
            if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisibleTo(w)) {
                focused = next;
                break;
            }
        }
        if (focused && !qobject_cast<QPushButton*>(focused)) focused->setFocus(Qt::OtherFocusReason);
    }
    if (!focused || qobject_cast<QPushButton*>(focused)) {
        for (const auto& c : controls_) {
            auto* button = dynamic_cast<PushButton*>(c.get());
            if (button && button->IsDefault() && button->Visible() && button->Enabled()) {
                if (QWidget* b = button->impl()->widget) b->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
    w->show();
    // The offscreen platform (tests) has no stacking order to change.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
    w->activateWindow();
}

void Window::ShowModal() {
    if (modalDepth_ > 0 || impl_->closed || Application::QuitRequested()) return;
    HostWidget* w = impl_->widget;
    if (w->isVisible()) w->hide();   // modality only changes on a hidden window
    w->setWindowModality(Qt::ApplicationModal);
    Show();
    ++modalDepth_;
    QEventLoop loop;
    impl_->loops.push_back(&loop);
    EventLoops::Push(&loop);

    // Answers run once the window is up (and painted), one after another while it stays up.
    // The timer lives on this stack, so nothing of this show outlives it.
    QTimer answerTimer;
    answerTimer.setSingleShot(true);
    answerTimer.setInterval(0);
    bool first = true;
    QObject::connect(&answerTimer, &QTimer::timeout, &answerTimer, [this, &first, &answerTimer] {
        EventLoops::Guarded([&] {
            if (modalDepth_ == 0 || !Visible()) return;
            if (first) ModalAnswers::RecordWindow(*this);
            first = false;
            ModalAnswers::WindowTurn turn = ModalAnswers::NextForWindow(*this);
            switch (turn.plan) {
            case ModalAnswers::Plan::User: return;
            case ModalAnswers::Plan::Fail:
                throw ModalUnanswered("no answer for the modal window \"" + Title() + "\"");
            case ModalAnswers::Plan::Quit: Application::Quit(3); return;
            case ModalAnswers::Plan::Answer:
                turn.run(*this);
                if (modalDepth_ > 0 && Visible() && !Application::QuitRequested()) answerTimer.start();
                return;
            }
        });
    });
    if (answerable_) answerTimer.start();
    if (w->isVisible()) loop.exec();
    answerTimer.stop();

    EventLoops::Pop(&loop);
    impl_->loops.erase(std::remove(impl_->loops.begin(), impl_->loops.end(), &loop), impl_->loops.end());
    --modalDepth_;
    if (impl_->widget) {
        // Ended by a quit or a failure: the window goes away all the same.
        impl_->widget->hide();
        impl_->widget->setWindowModality(Qt::NonModal);
    }
    EventLoops::RethrowParked();
}

void Window::Hide() {
    impl_->hiddenByCode = true;
    if (impl_->widget) impl_->widget->hide();
    for (QEventLoop* loop : impl_->loops) loop->exit(0);
}

void Window::Close() {
    Hide();
    impl_->closed = true;
    if (menuBar_) menuBar_->RemoveHandlers(this);
    auto& reg = Registry();
    reg.erase(std::remove(reg.begin(), reg.end(), this), reg.end());
}

bool Window::Visible() const { return impl_->widget && impl_->widget->isVisible(); }

std::string Window::Title() const { return impl_->widget ? FromQ(impl_->widget->windowTitle()) : design_.title; }

void Window::SetTitle(const std::string& title) {
    design_.title = title;
    impl_->widget->setWindowTitle(ToQ(title));
}

int Window::Width() const { return impl_->widget->width(); }
int Window::Height() const { return impl_->widget->height(); }
int Window::Left() const { return impl_->widget->x(); }
int Window::Top() const { return impl_->widget->y(); }

void Window::SetHeight(int h) {
    HostWidget* w = impl_->widget;
    if (!design_.resizable) w->setFixedHeight(h);
    else w->resize(w->width(), h);
    design_.height = h;
    // A hidden window gets its resize event only when shown; the controls follow at once.
    WindowEdges::Follow(*this);
}

void Window::SetWidth(int wd) {
    HostWidget* w = impl_->widget;
    if (!design_.resizable) w->setFixedWidth(wd);
    else w->resize(wd, w->height());
    design_.width = wd;
    WindowEdges::Follow(*this);
}

void Window::SetBackdrop(const Picture* picture) {
    HostWidget* w = impl_->widget;
    if (picture && picture->impl()) {
        w->backdrop = ImageOf(*picture);
    } else {
        w->backdrop = QImage();
    }
    w->update();
}

void Window::SetMenuBar(MenuBar* bar) { BindMenuBar(bar, true); }

void Window::BindMenuBar(MenuBar* bar, bool withQuit) {
    for (QShortcut* s : impl_->shortcuts) delete s;
    impl_->shortcuts.clear();
    if (menuBar_) menuBar_->RemoveHandlers(this);
    menuBar_ = bar;
    if (!bar) return;
    // The bar is not drawn; its shortcuts work in this window.
    std::function<void(const MenuItem&)> add = [&](const MenuItem& item) {
        std::string keys = bar->ShortcutFor(item.name);
        if (!keys.empty() && item.GetKind() != MenuItem::Kind::Separator &&
            (withQuit || item.GetKind() != MenuItem::Kind::Quit)) {
            auto* sc = new QShortcut(QKeySequence(ToQ(keys)), impl_->widget.data());
            sc->setContext(Qt::WindowShortcut);
            std::string name = item.name;
            const QKeySequence sequence(ToQ(keys));
            QObject::connect(sc, &QShortcut::activated, sc, [bar, name, sequence] {
                EventLoops::Guarded([&] {
                    if (!bar->Choose(name)) StandardEditToFocus(sequence);
                });
            });
            impl_->shortcuts.push_back(sc);
        }
        for (const auto& child : item.Children()) add(*child);
    };
    for (const auto& menu : bar->Menus()) add(*menu);
}

void Window::Refresh() {
    if (impl_->widget) impl_->widget->update();
}

bool Window::Pressable(const PushButton& b) const {
    QWidget* w = b.impl()->widget;
    return w && w->isVisibleTo(impl_->widget) && w->isEnabled();
}

bool Window::PressButtonWith(bool (PushButton::*role)() const) {
    for (const auto& c : controls_) {
        auto* b = dynamic_cast<PushButton*>(c.get());
        if (b && (b->*role)() && Pressable(*b)) {
            b->Push();
            return true;
        }
    }
    return false;
}

bool Window::PressReturn() { return PressButtonWith(&PushButton::IsDefault); }

bool Window::PressEscape() {
    if (PressButtonWith(&PushButton::IsCancel)) return true;
    for (const std::string& name : closeButtons_) {
        if (auto* b = Find<PushButton>(name); b && Pressable(*b)) {
            b->Push();
            return true;
        }
    }
    // A window that shows one button only (a message and its OK) is left through that button;
    // not one that named its own (a question never answers its accept button to Escape), nor
    // the main window, which closing quits.
    if (!closeButtons_.empty() || closingQuits_) return false;
    PushButton* only = nullptr;
    for (const auto& c : controls_) {
        auto* b = dynamic_cast<PushButton*>(c.get());
        if (!b || !b->impl()->widget || !b->impl()->widget->isVisibleTo(impl_->widget)) continue;
        if (only) return false;
        only = b;
    }
    if (!only || !Pressable(*only)) return false;
    only->Push();
    return true;
}

}  // namespace platform
