// Unscrambles (or, with --scramble, scrambles) one file in place, as the installation does with
// its payload archive. Usage: unscramble_bench [--scramble] <absolute path>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/ViewConst.h"

int main(int argc, char** argv) {
    bool scramble = false;
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "--scramble") == 0) scramble = true, ++i;
    if (i + 1 != argc) {
        std::fprintf(stderr, "usage: %s [--scramble] <absolute path>\n", argv[0]);
        return 2;
    }
    // The unscramble's own time, without loading the program and its libraries.
    const auto start = std::chrono::steady_clock::now();
    if (!ViewConst::EncryptDecryptFileEnd(argv[i], scramble)) {
        std::fprintf(stderr, "could not rewrite %s\n", argv[i]);
        return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    return 0;
}
