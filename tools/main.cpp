// varno-setup-builder [--installer PATH] [--out FOLDER] [--lenient] DESCRIPTION.json
// Writes <name>.app into FOLDER (default: the current folder) and prints its path. Every
// mistake in the description is printed as one line "DESCRIPTION: key: what was expected" on
// the error output; warnings, each once, as "DESCRIPTION: warning: key: ...". Exit status 1 when there was
// an error (and then nothing is written), 2 for a wrong command line.
#include <QCoreApplication>

#include <cstring>
#include <iostream>
#include <set>
#include <string>

#include "tools/SetupBuilder.h"

#ifndef VARNO_DEFAULT_INSTALLER
#define VARNO_DEFAULT_INSTALLER ""
#endif

namespace {
int Usage() {
    std::cerr << "usage: varno-setup-builder [--installer PATH] [--out FOLDER] [--lenient] DESCRIPTION.json\n";
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);   // Qt's picture readers want an application object
    SetupBuilder::Options options;
    options.installer = VARNO_DEFAULT_INSTALLER;
    options.out = ".";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--installer") && i + 1 < argc) {
            options.installer = argv[++i];
        } else if (!std::strcmp(argv[i], "--out") && i + 1 < argc) {
            options.out = argv[++i];
        } else if (!std::strcmp(argv[i], "--lenient")) {
            options.lenient = true;
        } else if (argv[i][0] == '-' || !options.description.empty()) {
            return Usage();
        } else {
            options.description = argv[i];
        }
    }
    if (options.description.empty()) return Usage();
    std::string bundle;
    SetupDescription::Problems problems;
    bool ok = SetupBuilder::Build(options, bundle, problems);
    for (const std::string& line : problems.errors) std::cerr << options.description << ": " << line << "\n";
    // Each warning once, however many of the checks came upon it.
    std::set<std::string> said;
    for (const std::string& line : problems.warnings)
        if (said.insert(line).second) std::cerr << options.description << ": warning: " << line << "\n";
    if (!ok) return 1;
    std::cout << bundle << "\n";
    return 0;
}
