/*
 * Builds the window controls declared in Controls.h on Qt widgets. Each Control's Impl holds the
 * widget that the subclass's Create makes inside the owner window's host widget, and the Impl's
 * destructor deletes it. Geometry and lock setters record the distances to the host's right and
 * bottom edges, and WindowEdges::Follow uses them to move or stretch locked controls when the
 * window changes size. Qt events (button clicks, link activations, label presses) run through
 * EventLoops::Guarded into the control's own handlers. Labels re-lay their text to break overlong
 * words, and the HTML viewer loads nothing but data: resources.
 */
#include "platform/windows/Controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>
#include <algorithm>
#include <fstream>

#include "platform/app/EventLoops.h"
#include "platform/launch/Launcher.h"
#include "platform/windows/ModalTurn.h"
#include "platform/windows/Window.h"
#include "platform/windows/WindowImpl.h"

namespace platform {

namespace {

// Mac texts break lines with a carriage return; Qt wants line feeds.
QString WithLineFeeds(const std::string& s) {
    // The pair is replaced first: "a\r\nb" becomes "a\nb"; replacing lone '\r' first would give
    // "a\n\nb".
    QString q = ToQ(s);
    q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    q.replace(QChar('\r'), QChar('\n'));
    return q;
}

// A QLabel that also wraps a word too long for its width between characters, as a Mac label
// does, by offering zero-width break points inside such words only.
class ClickLabel : public QLabel {
public:
    // `owner` receives mouse presses through Label::Click; the label does not own it.
    explicit ClickLabel(QWidget* parent, Label* owner) : QLabel(parent), owner_(owner) {}

    void SetSourceText(const QString& text) {
        source_ = text;
        Relayout();
    }
    // Measuring loads the font. A label not on the screen is measured when it is shown (or asked
    // whether its text fits), so that a window's first text waits for the font as late as it can.
    void Relayout() {
        // A hidden label keeps the raw text and a flag, so the font is measured only at showEvent
        // or TextFitsWidth.
        if (!isVisible()) {
            relayoutOnShow_ = true;
            QLabel::setText(source_);
            return;
        }
        RelayoutNow();
    }
    // Lays out a text that waits for the label to be shown.
    void RelayoutIfWaiting() {
        if (relayoutOnShow_) RelayoutNow();
    }
    void RelayoutNow() {
        relayoutOnShow_ = false;
        // The usable width leaves out the margin on both sides; a negative margin counts as 0.
        const int width = contentsRect().width() - 2 * std::max(0, margin());
        // Unwrapped labels and labels with no width yet show the text as given, with no break
        // points.
        if (!wordWrap() || width <= 0) {
            QLabel::setText(source_);
            return;
        }
        QFontMetrics fm(font());
        QString out;
        QString word;
        auto flush = [&] {
            if (fm.horizontalAdvance(word) > width) {
                for (qsizetype i = 0; i < word.size(); ++i) {
                    const QChar c = word[i];
                    if (i > 0 && !c.isMark() && !c.isLowSurrogate()) out += QChar(0x200B);
                    out += c;
                }
            } else {
                out += word;
            }
            word.clear();
        };
        // Space, line feed and tab end a word and are copied through unchanged; every other
        // character, other whitespace included, belongs to the word.
        for (QChar c : source_) {
            if (c == QChar(' ') || c == QChar('\n') || c == QChar('\t')) {
                flush();
                out += c;
            } else {
                word += c;
            }
        }
        // The text's last word has no separator after it, so it is flushed here.
        flush();
        QLabel::setText(out);
    }

protected:
    // Lays out text set while hidden before Qt shows the label.
    void showEvent(QShowEvent* e) override {
        RelayoutIfWaiting();
        QLabel::showEvent(e);
    }
    // When the owner's handler claims the press, QLabel's own press handling (such as starting a
    // selection) is skipped.
    void mousePressEvent(QMouseEvent* e) override {
        bool claimed = false;
        EventLoops::Guarded([&] {
            claimed = owner_->Click(static_cast<int>(e->position().x()), static_cast<int>(e->position().y()));
        });
        if (!claimed) QLabel::mousePressEvent(e);
    }
    // A new width moves the break points, so the text is laid out again.
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        Relayout();
    }
    // A new font changes every word's advance, so the break points are worked out again.
    void changeEvent(QEvent* e) override {
        QLabel::changeEvent(e);
        if (e->type() == QEvent::FontChange) Relayout();
    }

private:
    Label* owner_;
    bool relayoutOnShow_ = false;
    QString source_;
};

class CanvasWidget : public QWidget {
public:
    CanvasWidget(QWidget* parent, Control::Impl* impl) : QWidget(parent), impl_(impl) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // Without a backdrop the widget paints nothing itself.
        if (!impl_->hasPicture) return;
        QPainter p(this);
        // The image is drawn unscaled at the widget's top-left corner; a larger image is clipped
        // to the widget.
        p.drawImage(0, 0, impl_->picture);
    }

private:
    Control::Impl* impl_;
};

// A page fetches nothing: no network, no files; only images inline in the page (data:) show.
// The document refuses on its own, as it would otherwise read local files itself when the
// browser declines.
class QuietDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    // Only data: URLs reach the base loader; any other scheme, file and http included, yields an
    // empty resource.
    QVariant loadResource(int type, const QUrl& name) override {
        if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
            return QTextDocument::loadResource(type, name);
        return {};
    }
};

class QuietBrowser : public QTextBrowser {
public:
    // The document is parented to the browser, so it is deleted with it; the browser's own loader
    // also refuses every resource.
    explicit QuietBrowser(QWidget* parent) : QTextBrowser(parent) { setDocument(new QuietDocument(this)); }
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// One function-local opener is shared by every viewer; SetURLOpener replaces it for all of them.
std::function<bool(const std::string&)>& UrlOpener() {
    static std::function<bool(const std::string&)> opener = [](const std::string& address) {
        return Launcher::OpenURL(address);
    };
    return opener;
}

// Default and Left both align left; every alignment keeps the text at the top.
Qt::Alignment AlignmentOf(TextAlign a) {
    switch (a) {
    case TextAlign::Center: return Qt::AlignHCenter | Qt::AlignTop;
    case TextAlign::Right: return Qt::AlignRight | Qt::AlignTop;
    case TextAlign::Left:
    case TextAlign::Default: break;
    }
    return Qt::AlignLeft | Qt::AlignTop;
}

// An unchecked cast: callers must ask for the widget type their Create made.
template <class W>
W* As(const Control::Impl* impl) {
    return static_cast<W*>(impl->widget.data());
}

}  // namespace

// The Impl owns the widget and deletes it when the control goes away.
Control::Impl::~Impl() { delete widget.data(); }

Control::Control() : impl_(std::make_unique<Impl>()) {}
Control::~Control() = default;

int Control::Left() const { return impl_->widget ? impl_->widget->x() : 0; }
int Control::Top() const { return impl_->widget ? impl_->widget->y() : 0; }
int Control::Width() const { return impl_->widget ? impl_->widget->width() : 0; }
int Control::Height() const { return impl_->widget ? impl_->widget->height() : 0; }
// Each geometry setter records the edge gaps again, so the new position becomes the one the locked
// edges keep.
void Control::SetLeft(int v) { if (impl_->widget) impl_->widget->move(v, impl_->widget->y()); RememberGaps(); }
void Control::SetTop(int v) { if (impl_->widget) impl_->widget->move(impl_->widget->x(), v); RememberGaps(); }
void Control::SetWidth(int v) { if (impl_->widget) impl_->widget->resize(v, impl_->widget->height()); RememberGaps(); }
void Control::SetHeight(int v) { if (impl_->widget) impl_->widget->resize(impl_->widget->width(), v); RememberGaps(); }
void Control::SetLocks(bool left, bool top, bool right, bool bottom) {
    impl_->lockLeft = left;
    impl_->lockTop = top;
    impl_->lockRight = right;
    impl_->lockBottom = bottom;
    RememberGaps();
}
// With no widget or no host window the previous gaps stay. Example: host width 400, x 300, width
// 80 gives rightGap 20.
void Control::RememberGaps() {
    QWidget* w = impl_->widget;
    QWidget* host = owner_ ? HostOf(owner_) : nullptr;
    if (!w || !host) return;
    impl_->rightGap = host->width() - (w->x() + w->width());
    impl_->bottomGap = host->height() - (w->y() + w->height());
}

// Controls locked only to left and top are skipped, since Qt keeps their position on resize.
// Example: rightGap 20, host widened to 500, so right is 480; locked left at x 300 the width
// becomes 180, unlocked left the control moves to x 400.
void WindowEdges::Follow(Window& window) {
    QWidget* host = HostOf(&window);
    if (!host) return;
    for (const auto& c : window.Controls()) {
        Control::Impl& d = *c->impl();
        QWidget* w = d.widget;
        if (!w || !(d.lockRight || d.lockBottom)) continue;
        QRect g = w->geometry();
        if (d.lockRight) {
            int right = host->width() - d.rightGap;
            // The max keeps the width from going negative when the window shrinks past the
            // control's left edge.
            if (d.lockLeft) g.setWidth(std::max(0, right - g.x()));
            else g.moveLeft(right - g.width());
        }
        if (d.lockBottom) {
            int bottom = host->height() - d.bottomGap;
            if (d.lockTop) g.setHeight(std::max(0, bottom - g.y()));
            else g.moveTop(bottom - g.height());
        }
        w->setGeometry(g);
    }
}
// Visible as set, whether or not the window is showing.
bool Control::Visible() const { return impl_->widget && !impl_->widget->isHidden(); }
void Control::SetVisible(bool v) { if (impl_->widget) impl_->widget->setVisible(v); }
// isEnabled is also false when a parent widget is disabled, even if this control was enabled.
bool Control::Enabled() const { return impl_->widget && impl_->widget->isEnabled(); }
void Control::SetEnabled(bool v) { if (impl_->widget) impl_->widget->setEnabled(v); }
std::string Control::HelpTag() const { return impl_->widget ? FromQ(impl_->widget->toolTip()) : std::string(); }
void Control::SetHelpTag(const std::string& tip) { if (impl_->widget) impl_->widget->setToolTip(ToQ(tip)); }
void Control::SetFocus() { if (impl_->widget) impl_->widget->setFocus(Qt::OtherFocusReason); }
// Compares against the top-level window's focus widget, which Qt keeps even while that window is
// inactive.
bool Control::HasFocus() const {
    QWidget* w = impl_->widget;
    return w && w->window() && w->window()->focusWidget() == w;
}
bool Control::AcceptsFocus() const { return impl_->widget && impl_->widget->focusPolicy() != Qt::NoFocus; }
void Control::SetAcceptsFocus(bool v) {
    // StrongFocus takes focus by both Tab and click.
    if (impl_->widget) impl_->widget->setFocusPolicy(v ? Qt::StrongFocus : Qt::NoFocus);
}
// Rounds half up to whole pixels, at least 1: 12.4 gives 12, 12.5 gives 13, 0.3 gives 1; a size of
// 0 or less gives kDefaultDesignFontSize.
QFont DesignFont(double size, const QFont& base) {
    QFont f = base;
    f.setPixelSize(size > 0 ? std::max(1, static_cast<int>(size + 0.5)) : kDefaultDesignFontSize);
    return f;
}

void Control::SetFontSize(double size) {
    if (!impl_->widget) return;
    impl_->widget->setFont(DesignFont(size, impl_->widget->font()));
}
void Control::SetBold(bool b) {
    if (!impl_->widget) return;
    QFont f = impl_->widget->font();
    f.setBold(b);
    impl_->widget->setFont(f);
}
void Control::Refresh() { if (impl_->widget) impl_->widget->update(); }

// ---- PushButton

void PushButton::Create(Window* owner) {
    // The button is parented to the owner's host widget, which deletes it if the host goes first.
    auto* b = new QPushButton(HostOf(owner));
    // Qt's own default-button handling stays out: the window decides what Return presses.
    b->setAutoDefault(false);
    b->setDefault(false);
    // TabFocus: a click does not move the focus to the button.
    b->setFocusPolicy(Qt::TabFocus);
    // A real click takes the same path as Push called from code, inside a guarded call.
    QObject::connect(b, &QPushButton::clicked, b, [this] { EventLoops::Guarded([this] { Push(); }); });
    impl_->widget = b;
}
std::string PushButton::Caption() const { return FromQ(As<QPushButton>(impl_.get())->text()); }
void PushButton::SetCaption(const std::string& c) { As<QPushButton>(impl_.get())->setText(ToQ(c)); }
bool PushButton::IsDefault() const { return default_; }
void PushButton::SetDefault(bool d) {
    default_ = d;
    // Drawn as the default; autoDefault stays off so a focused button never takes Return itself.
    QPushButton* b = As<QPushButton>(impl_.get());
    b->setDefault(d);
    b->setAutoDefault(false);
}
bool PushButton::IsCancel() const { return cancel_; }
void PushButton::SetCancel(bool c) { cancel_ = c; }
void PushButton::OnAction(std::function<void(PushButton*)> handler) { action_ = std::move(handler); }
void PushButton::Push() {
    // The press is noted for ModalAnswers before the handler runs, and is noted even when there is
    // no handler.
    ModalAnswers::NotePress(*this);
    if (action_) action_(this);
}

// ---- Label

void Label::Create(Window* owner) {
    // Plain text so markup characters show as typed; wrapping starts off until SetMultiline.
    auto* l = new ClickLabel(HostOf(owner), this);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setWordWrap(false);
    impl_->widget = l;
}
// Returns the text as set, carriage returns included, not the widget's text with its added break
// points.
std::string Label::Text() const { return impl_->labelText; }
void Label::SetText(const std::string& t) {
    impl_->labelText = t;
    As<ClickLabel>(impl_.get())->SetSourceText(WithLineFeeds(t));
}
void Label::SetTextColor(Color c) {
    QLabel* l = As<QLabel>(impl_.get());
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(c.r, c.g, c.b, c.a));
    l->setPalette(p);
}
Color Label::TextColor() const {
    QColor q = As<QLabel>(impl_.get())->palette().color(QPalette::WindowText);
    return Color{static_cast<std::uint8_t>(q.red()), static_cast<std::uint8_t>(q.green()),
                 static_cast<std::uint8_t>(q.blue()), static_cast<std::uint8_t>(q.alpha())};
}
void Label::SetMultiline(bool m) {
    As<ClickLabel>(impl_.get())->setWordWrap(m);
    // Turning wrapping on or off changes whether break points are added, so the text is laid out
    // again.
    As<ClickLabel>(impl_.get())->Relayout();
}
void Label::SetAlignment(TextAlign a) { As<QLabel>(impl_.get())->setAlignment(AlignmentOf(a)); }
void Label::SetUnderline(bool u) {
    QLabel* l = As<QLabel>(impl_.get());
    QFont f = l->font();
    f.setUnderline(u);
    // The font change reaches ClickLabel::changeEvent, which lays the text out again.
    l->setFont(f);
}
void Label::SetSelectable(bool s) {
    As<QLabel>(impl_.get())->setTextInteractionFlags(s ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
}
void Label::OnMouseDown(std::function<bool(Label*, int, int)> handler) { mouseDown_ = std::move(handler); }
// With no handler a press is never claimed.
bool Label::Click(int x, int y) { return mouseDown_ ? mouseDown_(this, x, y) : false; }
bool Label::TextFitsWidth() const {
    // Lays the text out as the label does and checks every line against the width.
    auto* l = As<ClickLabel>(impl_.get());
    // Any waiting layout is done first, so the text measured is the text the label shows.
    l->RelayoutIfWaiting();
    const int width = l->contentsRect().width() - 2 * std::max(0, l->margin());
    QString text = l->text();
    // Turned into line separators so QTextLayout breaks the line there, as the label does.
    text.replace(QChar('\n'), QChar::LineSeparator);
    QTextLayout layout(text, l->font());
    QTextOption option;
    // With ManualWrap only the separators break lines; with WordWrap the added zero-width spaces
    // also allow breaks.
    option.setWrapMode(l->wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    layout.setTextOption(option);
    bool fits = true;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Half a pixel of slack allows for the fractional widths of the measured lines.
        if (line.naturalTextWidth() > width + 0.5) fits = false;
    }
    layout.endLayout();
    return fits;
}

// ---- TextField

void TextField::Create(Window* owner) { impl_->widget = new QLineEdit(HostOf(owner)); }
std::string TextField::Text() const { return FromQ(As<QLineEdit>(impl_.get())->text()); }
void TextField::SetText(const std::string& t) { As<QLineEdit>(impl_.get())->setText(ToQ(t)); }
void TextField::SetCueText(const std::string& t) { As<QLineEdit>(impl_.get())->setPlaceholderText(ToQ(t)); }
std::string TextField::CueText() const { return FromQ(As<QLineEdit>(impl_.get())->placeholderText()); }
void TextField::SetMasked(bool masked) {
    As<QLineEdit>(impl_.get())->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}
bool TextField::Masked() const { return As<QLineEdit>(impl_.get())->echoMode() == QLineEdit::Password; }
// The held text is replaced by as many 'x' as it had characters before being cleared.
void TextField::ClearSecret() {
    QLineEdit* e = As<QLineEdit>(impl_.get());
    QString filler(e->text().size(), QChar('x'));
    e->setText(filler);
    e->clear();
    e->setText(QString());
}
std::string TextField::DisplayText() const {
    if (!Masked()) return Text();
    std::string bullets;
    // One bullet for each UTF-16 unit of the held text.
    for (qsizetype i = 0; i < As<QLineEdit>(impl_.get())->text().size(); ++i) bullets += "\u2022";
    return bullets;
}

// ---- TextArea

void TextArea::Create(Window* owner) {
    auto* e = new QPlainTextEdit(HostOf(owner));
    // Lines wrap at the widget's width, so no horizontal scrolling is needed.
    e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    impl_->widget = e;
}
std::string TextArea::Text() const { return FromQ(As<QPlainTextEdit>(impl_.get())->toPlainText()); }
void TextArea::SetText(const std::string& t) { As<QPlainTextEdit>(impl_.get())->setPlainText(WithLineFeeds(t)); }
void TextArea::SetReadOnly(bool r) { As<QPlainTextEdit>(impl_.get())->setReadOnly(r); }
void TextArea::SetScrollbarVertical(bool v) {
    // Off means never shown, even when the text is taller than the area.
    As<QPlainTextEdit>(impl_.get())->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}
void TextArea::SetHasBorder(bool b) {
    As<QPlainTextEdit>(impl_.get())->setFrameShape(b ? QFrame::StyledPanel : QFrame::NoFrame);
}

// ---- CheckBox

void CheckBox::Create(Window* owner) { impl_->widget = new QCheckBox(HostOf(owner)); }
std::string CheckBox::Caption() const { return FromQ(As<QCheckBox>(impl_.get())->text()); }
void CheckBox::SetCaption(const std::string& c) { As<QCheckBox>(impl_.get())->setText(ToQ(c)); }
bool CheckBox::Value() const { return As<QCheckBox>(impl_.get())->isChecked(); }
void CheckBox::SetValue(bool v) { As<QCheckBox>(impl_.get())->setChecked(v); }

// ---- RadioButton

void RadioButton::Create(Window* owner) {
    auto* r = new QRadioButton(HostOf(owner));
    Window::Impl* wi = owner->impl();
    // The first radio button of a window makes the group, parented to the host, so every later
    // radio of that window joins the same exclusive group.
    if (!wi->radios) {
        wi->radios = new QButtonGroup(HostOf(owner));
        wi->radios->setExclusive(true);
    }
    wi->radios->addButton(r);
    impl_->widget = r;
}
std::string RadioButton::Caption() const { return FromQ(As<QRadioButton>(impl_.get())->text()); }
void RadioButton::SetCaption(const std::string& c) { As<QRadioButton>(impl_.get())->setText(ToQ(c)); }
bool RadioButton::Value() const { return As<QRadioButton>(impl_.get())->isChecked(); }
void RadioButton::SetValue(bool v) {
    QRadioButton* r = As<QRadioButton>(impl_.get());
    QButtonGroup* g = r->group();
    // Example: unchecking the only checked button leaves the group with none checked; exclusivity
    // is restored right away.
    if (!v && g && r->isChecked()) {
        // An exclusive group refuses to uncheck its checked member; the code may still clear it.
        g->setExclusive(false);
        r->setChecked(false);
        g->setExclusive(true);
        return;
    }
    r->setChecked(v);
}

// ---- ProgressBar

void ProgressBar::Create(Window* owner) {
    auto* p = new QProgressBar(HostOf(owner));
    p->setTextVisible(false);
    // A new bar runs from 0 to 100 and starts empty, with no percentage text.
    p->setRange(0, 100);
    p->setValue(0);
    impl_->widget = p;
}
int ProgressBar::Value() const { return As<QProgressBar>(impl_.get())->value(); }
void ProgressBar::SetValue(int v) {
    QProgressBar* p = As<QProgressBar>(impl_.get());
    // Out-of-range values are clamped rather than ignored by Qt, e.g. 150 with maximum 100 gives
    // 100.
    p->setValue(std::clamp(v, p->minimum(), p->maximum()));
}
int ProgressBar::Maximum() const { return As<QProgressBar>(impl_.get())->maximum(); }
// A negative maximum becomes 0.
void ProgressBar::SetMaximum(int m) { As<QProgressBar>(impl_.get())->setMaximum(std::max(0, m)); }

// ---- Canvas

void Canvas::Create(Window* owner) { impl_->widget = new CanvasWidget(HostOf(owner), impl_.get()); }
void Canvas::SetBackdrop(const Picture* picture) {
    impl_->hasPicture = picture != nullptr;
    // The image is stored in the Impl, so the caller's picture may go away afterwards; Refresh
    // repaints.
    impl_->picture = picture ? ImageOf(*picture) : QImage();
    Refresh();
}
bool Canvas::HasBackdrop() const { return impl_->hasPicture; }
void Canvas::SetTransparent(bool t) {
    impl_->transparent = t;
    // With the attribute set Qt fills no background, so only the backdrop, if any, is painted.
    if (impl_->widget) impl_->widget->setAttribute(Qt::WA_NoSystemBackground, t);
}

// ---- HTMLViewer

void HTMLViewer::Create(Window* owner) {
    auto* b = new QuietBrowser(HostOf(owner));
    // The browser follows no link itself; anchorClicked hands each one to ClickLink.
    b->setOpenLinks(false);
    b->setOpenExternalLinks(false);
    b->setReadOnly(true);
    QObject::connect(b, &QTextBrowser::anchorClicked, b, [this](const QUrl& url) {
        EventLoops::Guarded([&] { ClickLink(FromQ(url.toString())); });
    });
    impl_->widget = b;
}
void HTMLViewer::LoadPage(const std::string& html, const FileItem& file) {
    {
        // The file is truncated and written, and the inner block closes it before the page is
        // shown.
        std::ofstream out(file.HostPath(), std::ios::binary | std::ios::trunc);
        out.write(html.data(), static_cast<std::streamsize>(html.size()));
    }
    As<QTextBrowser>(impl_.get())->setHtml(ToQ(html));
}
std::string HTMLViewer::PlainText() const { return FromQ(As<QTextBrowser>(impl_.get())->toPlainText()); }
void HTMLViewer::Copy() { As<QTextBrowser>(impl_.get())->copy(); }
void HTMLViewer::Cut() { As<QTextBrowser>(impl_.get())->copy(); }   // read-only: cutting copies
void HTMLViewer::Paste() {}                                            // read-only: nothing to paste into
void HTMLViewer::Clear() {}                                            // read-only: nothing to delete
void HTMLViewer::SelectAll() { As<QTextBrowser>(impl_.get())->selectAll(); }
std::string HTMLViewer::SelectedText() const {
    // Qt separates paragraphs of a selection with U+2029; they come back as line feeds.
    QString s = As<QTextBrowser>(impl_.get())->textCursor().selectedText();
    s.replace(QChar(0x2029), QChar('\n'));
    return FromQ(s);
}
bool HTMLViewer::ClickLink(const std::string& address) {
    QUrl url(ToQ(address));
    const QString scheme = url.scheme().toLower();
    // Invalid URLs and schemes other than http and https return false without calling the opener.
    if (!url.isValid() || (scheme != "http" && scheme != "https")) return false;
    // The opener receives the fully percent-encoded form; an empty opener yields false.
    return UrlOpener() ? UrlOpener()(FromQ(url.toString(QUrl::FullyEncoded))) : false;
}
void HTMLViewer::SetURLOpener(std::function<bool(const std::string&)> opener) {
    // An empty function puts back the default opener that calls Launcher::OpenURL.
    UrlOpener() = opener ? std::move(opener) : [](const std::string& address) {
        return Launcher::OpenURL(address);
    };
}

}  // namespace platform
