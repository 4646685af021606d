// Downloads one address to a file with the installer's own HTTP client, as an option's download
// does, and prints the seconds it took. Usage: download_bench <url> <absolute path>
#include <chrono>
#include <cstdio>

#include "platform/net/Http.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <url> <absolute path>\n", argv[0]);
        return 2;
    }
    auto destination = platform::FileItem::FromPath(argv[2]);
    if (!destination) {
        std::fprintf(stderr, "no file item for %s\n", argv[2]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const platform::HttpResult got = platform::HttpGetToFile(argv[1], *destination, 600);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!got.ok) {
        std::fprintf(stderr, "download failed: %s\n", got.error.c_str());
        return 1;
    }
    std::printf("%.6f\n", took.count());
    return 0;
}
