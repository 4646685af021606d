// Stand-in for macOS ditto: only "ditto -xk ARCHIVE FOLDER" (also "-x -k"), expanding a zip
// archive into the folder. Exit status 0 only when every entry was written.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/archive/ZipArchive.h"

int main(int argc, char** argv) {
    // The local time zone read once: without TZ the C library looks at /etc/localtime again for
    // every entry's date, two file-system calls an entry.
    setenv("TZ", ":/etc/localtime", 0);
    bool extract = false, zip = false;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() > 1 && a[0] == '-' && operands.empty()) {
            for (std::size_t k = 1; k < a.size(); ++k) {
                if (a[k] == 'x') {
                    extract = true;
                } else if (a[k] == 'k') {
                    zip = true;
                } else {
                    std::fprintf(stderr, "ditto: option %s is not supported here\n", a.c_str());
                    return 1;
                }
            }
        } else {
            operands.push_back(a);
        }
    }
    if (!extract || !zip || operands.size() != 2) {
        std::fprintf(stderr, "usage: ditto -xk ARCHIVE FOLDER\n");
        return 1;
    }
    auto r = platform::ZipArchive::ExpandInto(operands[0], operands[1]);
    if (!r.ok) {
        std::fprintf(stderr, "ditto: %s\n", r.error.c_str());
        return 1;
    }
    return 0;
}
