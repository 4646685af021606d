// The benchmark's reading of a program's peak memory, taken by the program itself as it ends.
#pragma once

namespace platform::PeakMemory {

// With VARNO_PEAK_MEMORY_FILE set, appends "<program> <KiB>" to that file: the most resident
// memory this program has held since it started (not its children's). Nothing otherwise.
void Note(const char* program);

}  // namespace platform::PeakMemory
