// Helpers shared by the support library's tests.
#pragma once
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "platform/windows/Controls.h"
#include "platform/scripted/TestHooks.h"
#include "platform/windows/Window.h"
#include "tests/common/TestRoot.h"

namespace supporttest {

// Saves a PNG of the window into the screenshot folder as "support-<name>.png".
inline void Shoot(platform::Window& w, const std::string& name) {
    platform::TestHooks::Screenshot(w, testkit::ScreenshotFolder() + "/support-" + name + ".png");
}

// What a modal window showed when it was answered.
struct Seen {
    int shown = 0;
    std::string title;
    std::string text;          // the MessageText label, when the window has one
    std::string visibleButtons;// captions of the visible buttons, left to right, joined by "|"
    int width = 0, height = 0;
};

// Records the window, takes its picture, then presses `button` (a name or a caption).
inline platform::TestHooks::Answer Record(Seen* seen, const std::string& shot, const std::string& button) {
    return platform::TestHooks::Inspect(
        [seen, shot](platform::Window& w) {
            ++seen->shown;
            seen->title = w.Title();
            seen->width = w.Width();
            seen->height = w.Height();
            if (auto* l = w.Find<platform::Label>("MessageText")) seen->text = l->Text();
            seen->visibleButtons.clear();
            for (const char* n : {"Btn1", "Btn2", "Btn3"})
                if (auto* b = w.Find<platform::PushButton>(n); b && b->Visible())
                    seen->visibleButtons += (seen->visibleButtons.empty() ? "" : "|") + b->Caption();
            if (!shot.empty()) Shoot(w, shot);
        },
        platform::TestHooks::PressButton(button));
}

inline bool HostExists(const std::string& hostPath) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(hostPath, ec));
}

// While alive, no file of this process may grow past `bytes`: writes beyond fail (EFBIG), also
// for root. The stand-in for a full disk or a failing stream.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
private:
    rlimit old_{};
};

inline int EntriesIn(const std::string& hostFolder) {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(hostFolder)) (void)e, ++n;
    return n;
}

}  // namespace supporttest
