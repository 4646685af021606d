#include "platform/app/FontPreload.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QObject>
#include <QStringList>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef VARNO_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace platform::FontPreload {

namespace {

#ifdef VARNO_HAVE_FONTCONFIG
// The library's own first load also parses every template in its folder of available rules, whose
// descriptions only its listing tool shows: about a quarter of the load. This loads the
// configuration as that does, without them. Where the configuration names no cache folder, or
// anything fails, the library's own load supplies its defaults.
void LoadConfiguration() {
    FcConfig* config = FcConfigCreate();
    if (config == nullptr) return;
    bool loaded = FcConfigParseAndLoad(config, nullptr, FcTrue) != FcFalse;
    if (loaded) {
        FcStrList* caches = FcConfigGetCacheDirs(config);
        loaded = caches != nullptr && FcStrListNext(caches) != nullptr;
        if (caches != nullptr) FcStrListDone(caches);
    }
    if (loaded) loaded = FcConfigBuildFonts(config) != FcFalse && FcConfigSetCurrent(config) != FcFalse;
    FcConfigDestroy(config);   // the current configuration holds a reference of its own
    if (!loaded) FcInit();
}
#endif

struct Preloader {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool configured = false;
    bool applicationMade = false;
    bool finishing = false;

    void Run() {
#ifdef VARNO_HAVE_FONTCONFIG
        LoadConfiguration();
#endif
        {
            std::unique_lock lock(mutex);
            configured = true;
            changed.notify_all();
            changed.wait(lock, [this] { return applicationMade || finishing; });
            if (!applicationMade) return;
        }
        // The toolkit's list of the system's fonts, which every thread shares. (Loading the
        // application font here too gains nothing: the main thread then loads it beside this one.)
        QFontDatabase::families();
    }

    ~Preloader() { Finish(); }
};

Preloader gPreloader;

// Holds the main thread at its first event that may lay out or draw text (a polish, a show, a
// layout, a paint) until the configuration has been read, then steps aside: the toolkit reads the
// configuration for its first text, and must find it read already. Until then the main thread
// builds the window and runs its start-up beside the reading.
class FirstTextGate : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Polish:
        case QEvent::PolishRequest:
        case QEvent::Show:
        case QEvent::LayoutRequest:
        case QEvent::UpdateRequest:
        case QEvent::Paint: Open(); break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }
    // Waits for the configuration, once; then the gate is out of the way.
    void Open() {
        if (open_) return;
        open_ = true;
        {
            std::unique_lock lock(gPreloader.mutex);
            gPreloader.changed.wait(lock, [] { return gPreloader.configured; });
        }
        if (QCoreApplication* app = QApplication::instance()) app->removeEventFilter(this);
    }

private:
    bool open_ = false;
};

// A plain pointer, so that no destructor of its own runs after the application's at the end.
FirstTextGate* gGate = nullptr;

}  // namespace

void Start() {
    if (gPreloader.thread.joinable()) return;
    try {
        gPreloader.thread = std::thread([] { gPreloader.Run(); });
    } catch (const std::system_error&) {
        // No thread to spare: the toolkit reads the configuration itself, at its first text.
        std::cerr << "varno-installer: no thread to spare; the fonts are read when the window first needs them\n";
    }
}

void ApplicationMade() {
    if (!gPreloader.thread.joinable()) return;
    std::lock_guard lock(gPreloader.mutex);
    gPreloader.applicationMade = true;
    gPreloader.changed.notify_all();
    if (gPreloader.configured) return;
    gGate = new FirstTextGate;
    QApplication::instance()->installEventFilter(gGate);
}

void Finish() {
    if (gGate) {
        if (QCoreApplication* app = QApplication::instance()) app->removeEventFilter(gGate);
        delete gGate;
        gGate = nullptr;
    }
    if (!gPreloader.thread.joinable()) return;
    {
        std::lock_guard lock(gPreloader.mutex);
        gPreloader.finishing = true;
        gPreloader.changed.notify_all();
    }
    gPreloader.thread.join();
}

}  // namespace platform::FontPreload
