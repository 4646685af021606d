// Unscrambles (or, with --scramble, scrambles) one file, beside it or (with --in-place) over its
// own bytes, as the installation does with a temporary copy of its own; or, with --rebuild-to,
// unscrambles it into a new file as the installation rebuilds its payload archive. Prints the
// seconds the rewrite took. Usage: unscramble_bench [--scramble] [--in-place] <absolute path>
//                                  unscramble_bench --rebuild-to <absolute path> <absolute path>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/PayloadArchive.h"
#include "support/ViewConst.h"

int main(int argc, char** argv) {
    bool scramble = false;
    ViewConst::Rewrite how = ViewConst::Rewrite::Beside;
    if (argc == 4 && std::strcmp(argv[1], "--rebuild-to") == 0) {
        const auto start = std::chrono::steady_clock::now();
        if (!PayloadArchive::Rebuild(argv[3], argv[2])) {
            std::fprintf(stderr, "could not rebuild %s\n", argv[3]);
            return 1;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%.6f\n", took.count());
        return 0;
    }
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--scramble") == 0) scramble = true;
        else if (std::strcmp(argv[i], "--in-place") == 0) how = ViewConst::Rewrite::InPlace;
        else break;
    }
    if (i + 1 != argc) {
        std::fprintf(stderr, "usage: %s [--scramble] [--in-place] <absolute path>\n", argv[0]);
        return 2;
    }
    // The rewrite's own time, without loading the program and its libraries.
    const auto start = std::chrono::steady_clock::now();
    if (!ViewConst::EncryptDecryptFileEnd(argv[i], scramble, how)) {
        std::fprintf(stderr, "could not rewrite %s\n", argv[i]);
        return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    return 0;
}
