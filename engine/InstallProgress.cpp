#include "engine/InstallProgress.h"

#include <cmath>

#include "platform/windows/Controls.h"

namespace {
constexpr int kRebuildEnd = 250;     // the copy's share
constexpr int kExpansionEnd = 950;   // the expansion's share ends here; the rest is the steps after it
}  // namespace

InstallProgress::InstallProgress(platform::ProgressBar* bar) : bar_(bar) {}

void InstallProgress::Begin() {
    if (!bar_) return;
    bar_->SetMaximum(kMaximum);
    bar_->SetValue(value_);
    bar_->SetVisible(true);
    bar_->Refresh();
}

void InstallProgress::Set(int value) {
    if (value <= value_ || !bar_) return;
    value_ = value > kMaximum ? kMaximum : value;
    bar_->SetValue(value_);
    bar_->Refresh();
}

void InstallProgress::Rebuilt(std::int64_t done, std::int64_t total) {
    if (total <= 0) return;
    const double f = done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    Set(static_cast<int>(kRebuildEnd * f));
}

void InstallProgress::Joined(std::int64_t done) {
    // Ever slower toward the copy's share: moving, never full.
    const double f = 1.0 - std::exp(-static_cast<double>(done) / (256.0 * 1024 * 1024));
    Set(static_cast<int>((kRebuildEnd - 1) * f));
}

void InstallProgress::Expanding(std::int64_t elapsed, std::int64_t estimate) {
    if (estimate <= 0) estimate = 1;
    // Four fifths of the way at the estimate, then ever slower: never full while it works.
    const double f = 1.0 - std::exp(-1.6 * static_cast<double>(elapsed) / static_cast<double>(estimate));
    Set(kRebuildEnd + static_cast<int>((kExpansionEnd - kRebuildEnd - 1) * f));
}

void InstallProgress::Expanded() { Set(kExpansionEnd); }

void InstallProgress::Finished() { Set(kMaximum); }
