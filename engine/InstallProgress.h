// The main window's progress bar over one installation. The rebuilding of the payload archive
// (copy and unscramble, or the join of a split payload) fills the first quarter by bytes done;
// the expansion follows the size estimate but slows down as it nears its end, so the bar is full
// only when the installation is; and the bar never goes backwards.
#pragma once
#include <cstdint>

namespace platform {
class ProgressBar;
}

class InstallProgress {
public:
    static constexpr int kMaximum = 1000;

    explicit InstallProgress(platform::ProgressBar* bar);
    // Shows the bar, empty.
    void Begin();
    void Rebuilt(std::int64_t done, std::int64_t total);
    // Bytes joined so far of a split payload, whose whole size is not known before its last disc.
    void Joined(std::int64_t done);
    // `elapsed` of the expansion's `estimate`, both in ticks.
    void Expanding(std::int64_t elapsed, std::int64_t estimate);
    // The payload is in place; later steps (copies, choices, options) are still to come.
    void Expanded();
    // The installation stands.
    void Finished();
    int Value() const { return value_; }

private:
    void Set(int value);
    platform::ProgressBar* bar_;
    int value_ = 0;
};
