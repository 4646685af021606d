#include "platform/windows/WindowPlacement.h"

#include <QEvent>
#include <QObject>

#include "platform/windows/WindowImpl.h"

namespace platform {

namespace {

// A hidden window does not know its frame yet, so a position given before the show is given
// again once it is up: Window::Left and Top (the frame's corner) then read what was asked.
class PlaceOnShow : public QObject {
public:
    PlaceOnShow(QWidget* widget, int left, int top) : QObject(widget), left_(left), top_(top) {
        setObjectName(kName);
    }
    static constexpr const char* kName = "varno-place-on-show";
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* w = static_cast<QWidget*>(watched);
            w->removeEventFilter(this);
            w->move(left_, top_);
            deleteLater();
        }
        return false;
    }

private:
    int left_, top_;
};

}  // namespace

void SetWindowPosition(Window& window, int left, int top) {
    HostWidget* w = HostOf(&window);
    if (!w) return;
    w->move(left, top);
    // Only the last position asked for counts.
    for (QObject* child : w->children())
        if (child->objectName() == PlaceOnShow::kName) {
            w->removeEventFilter(child);
            child->deleteLater();
        }
    if (!w->isVisible()) w->installEventFilter(new PlaceOnShow(w, left, top));
}

}  // namespace platform
