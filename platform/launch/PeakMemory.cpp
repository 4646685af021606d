#include "platform/launch/PeakMemory.h"

#include <cstdio>
#include <cstdlib>

#include "platform/posix/PosixFile.h"

namespace platform::PeakMemory {

void Note(const char* program) {
    const char* path = std::getenv("VARNO_PEAK_MEMORY_FILE");
    if (!path || !*path) return;
    // The high-water mark of this program's own memory since it was started (VmHWM). Not the
    // process's peak in getrusage, which also counts the memory of the program it was started
    // from when that shared its memory until the start (as the launcher's children do).
    const long long kib = posixfile::NumberAfter(posixfile::ReadSmall("/proc/self/status"), "\nVmHWM:");
    if (kib < 0) return;
    // One line in one append: the installer and the handlers it starts share the file.
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %lld\n", program, kib);
        std::fclose(f);
    }
}

}  // namespace platform::PeakMemory
