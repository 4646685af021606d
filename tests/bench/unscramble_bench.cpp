// Unscrambles (or, with --scramble, scrambles) one file in place, as the installation does with
// its payload archive. Usage: unscramble_bench [--scramble] <absolute path>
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
    if (!ViewConst::EncryptDecryptFileEnd(argv[i], scramble)) {
        std::fprintf(stderr, "could not rewrite %s\n", argv[i]);
        return 1;
    }
    return 0;
}
