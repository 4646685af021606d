// The Qt side of windows and controls (private to the platform).
#pragma once
#include <QButtonGroup>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QShortcut>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/windows/Controls.h"
#include "platform/windows/Window.h"

class QEventLoop;

namespace platform {

QString ToQ(const std::string& s);
std::string FromQ(const QString& s);

// The top-level widget of a Window: paints the back colour and backdrop, turns close requests
// into the cancel button (or a quit, for the main window), and Return and Escape into presses of
// the window's default and cancel buttons.
class HostWidget : public QWidget {
public:
    explicit HostWidget(Window* owner);
    Window* owner;
    bool hasBackColor = false;
    QColor backColor;
    QImage backdrop;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    // Return and Escape reach the window's buttons before the control with the keyboard (a
    // link in an HTML viewer would take Return for itself).
    bool eventFilter(QObject* watched, QEvent* e) override;
};

struct Window::Impl {
    QPointer<HostWidget> widget;
    QButtonGroup* radios = nullptr;             // one exclusive group for every radio button
    std::vector<QEventLoop*> loops;             // modal shows in progress
    std::vector<QShortcut*> shortcuts;          // the menu bar's shortcuts
    bool closed = false;
    bool hiddenByCode = false;
    ~Impl();
};

struct Control::Impl {
    QPointer<QWidget> widget;
    QImage picture;            // canvas backdrop
    bool hasPicture = false;
    bool transparent = false;
    std::string labelText;     // a label's text as set (carriage returns kept)
    bool lockLeft = true, lockTop = true, lockRight = false, lockBottom = false;
    int rightGap = 0, bottomGap = 0;   // kept for the right and bottom locks
    ~Impl();
};

// Moves and stretches the window's controls after its size changed, as their locks say.
struct WindowEdges {
    static void Follow(Window& w);
};

// The font of a design size. Designs give sizes in pixels, as the Mac draws them (72 to the
// inch), never in points: size 12 is 12 pixels on any screen. Size 0 is the system font's
// default size, kDefaultDesignFontSize: 11 pixels of the sans-serif font here (DejaVu Sans),
// whose texts then take the widths the designs give them for the Mac's system font (the
// quarantine prompt's "Application Path:" in its 100-pixel label, say). Every window and
// control takes its font from here.
constexpr int kDefaultDesignFontSize = 11;
QFont DesignFont(double size, const QFont& base);

// The pixels of a picture.
QImage ImageOf(const Picture& p);

// The window's host widget (children are created inside it).
HostWidget* HostOf(Window* w);

}  // namespace platform
