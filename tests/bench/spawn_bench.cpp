// Launches a program many times through Launcher::Launch from a process holding a large heap, as
// the installer holds one, and prints the median time of the launch alone (until the program has
// been executed) and of launch plus wait, in microseconds, as "<launch> <launch and wait>".
// Usage: spawn_bench [<count> [<MiB> [<absolute program path>]]]
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/FileItem.h"
#include "platform/launch/Launcher.h"
#include "platform/mac/MacPaths.h"

namespace {
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 80;
    const std::string program = argc > 3 ? argv[3] : "/bin/true";
    platform::MacPaths::SetRootForProcess("/");
    // A heap of the installer's size, every page touched, so that it has page tables to copy.
    std::vector<char> heap(mib << 20);
    for (std::size_t i = 0; i < heap.size(); i += 4096) heap[i] = static_cast<char>(i);
    auto item = platform::FileItem::FromPath(program);
    std::vector<double> launch, whole;
    for (int i = 0; i < count; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto handle = platform::Launcher::Launch(*item);
        const auto t1 = std::chrono::steady_clock::now();
        if (!handle->Started()) {
            std::fprintf(stderr, "%s did not start\n", program.c_str());
            return 1;
        }
        handle->Wait();
        const auto t2 = std::chrono::steady_clock::now();
        launch.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        whole.push_back(std::chrono::duration<double, std::micro>(t2 - t0).count());
    }
    volatile char kept = heap.empty() ? 0 : heap[heap.size() / 2];   // the heap stays until the end
    (void)kept;
    std::printf("%.0f %.0f\n", Median(launch), Median(whole));
    return 0;
}
