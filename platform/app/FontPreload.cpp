#include "platform/app/FontPreload.h"

#include <QFontDatabase>
#include <QStringList>

#include <condition_variable>
#include <mutex>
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

}  // namespace

void Start() {
    if (gPreloader.thread.joinable()) return;
    gPreloader.thread = std::thread([] { gPreloader.Run(); });
}

void ApplicationMade() {
    if (!gPreloader.thread.joinable()) return;
    std::unique_lock lock(gPreloader.mutex);
    gPreloader.changed.wait(lock, [] { return gPreloader.configured; });
    gPreloader.applicationMade = true;
    gPreloader.changed.notify_all();
}

void Finish() {
    if (!gPreloader.thread.joinable()) return;
    {
        std::lock_guard lock(gPreloader.mutex);
        gPreloader.finishing = true;
        gPreloader.changed.notify_all();
    }
    gPreloader.thread.join();
}

}  // namespace platform::FontPreload
