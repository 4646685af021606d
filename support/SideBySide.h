// Many independent items worked on by a few threads side by side: the files of one folder copied,
// laid over others or looked at, where each waits in turns on the folder and on the disk.
#pragma once
#include <cstddef>
#include <functional>

namespace SideBySide {

// At most this many threads work at once, the caller's own among them: the steps in one folder
// wait for one another in the file system, and more threads only wait longer.
constexpr std::size_t kWorkers = 3;

// Runs `each(worker, index)` once for every index below `count`: on the caller's thread alone for
// a few items, by up to kWorkers threads for many (`worker`, below kWorkers, names the thread, for
// what each keeps of its own). False when one of them answered false or threw.
bool ForEach(std::size_t count, const std::function<bool(std::size_t worker, std::size_t index)>& each);

}  // namespace SideBySide
