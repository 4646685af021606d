// Stand-in for the Mac's handler of ".zip" files: "archive-handler ARCHIVE" expands the archive
// beside itself, with the same extraction and safety rules as ditto. Exit status 0 only when
// every entry was written; otherwise the last line on the error output says why, for the
// installer's message.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/archive/ZipArchive.h"
#include "platform/launch/PeakMemory.h"

int main(int argc, char** argv) {
    // The local time zone read once: without TZ the C library looks at /etc/localtime again for
    // every entry's date, two file-system calls an entry.
    setenv("TZ", ":/etc/localtime", 0);
    if (argc != 2 || !argv[1][0]) {
        std::fprintf(stderr, "usage: archive-handler ARCHIVE\n");
        return 1;
    }
    const std::string archive = argv[1];
    platform::ZipArchive::Result result = platform::ZipArchive::ExpandBeside(archive);
    platform::PeakMemory::Note("archive-handler");
    if (!result.ok) {
        std::fprintf(stderr, "archive-handler: %s\n%s\n", archive.c_str(),
                     result.error.empty() ? "The archive could not be expanded." : result.error.c_str());
        return 1;
    }
    return 0;
}
