// Stand-in for macOS drutil: there is no disc drive to eject here, so every request succeeds.
#include <cstdio>

int main() {
    std::printf("drutil: no disc drive here\n");
    return 0;
}
