#include "support/ViewConst.h"

#include <algorithm>
#include <limits>

namespace ViewConst {

std::string gLineBreak;
std::shared_ptr<platform::Random> gRandom;
bool gIgnoreTranslocationError = false;
std::string gCR;
bool gDebugConsole = false;
std::string gDebugStr;
std::string TomeviewRuntimeFolderPath;

// ===================================================================== process utilities

void DebugConsole(const std::string& text) {
    // No trace file: the last marker stays in memory only.
    gDebugStr = text;
}

void Sleep(std::int64_t seconds) {
    const std::int64_t start = platform::Ticks();
    if (seconds <= 0) {
        (void)platform::Ticks();
        return;
    }
    const std::int64_t maxSeconds = (std::numeric_limits<std::int64_t>::max() - start) / 60;
    const std::int64_t end = start + 60 * std::min(seconds, maxSeconds);
    // Sleeping between readings instead of spinning; no user-interface event runs meanwhile.
    while (platform::Ticks() < end) platform::SleepUntilTick(end);
}

}  // namespace ViewConst
