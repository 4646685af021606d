// varno-setup-builder [--installer PATH] [--out FOLDER] DESCRIPTION.json
// Writes <name>.app into FOLDER (default: the current folder) and prints its path.
#include <QCoreApplication>

#include <cstring>
#include <iostream>

#include "tools/SetupBuilder.h"

#ifndef VARNO_DEFAULT_INSTALLER
#define VARNO_DEFAULT_INSTALLER ""
#endif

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
        } else if (argv[i][0] == '-' || !options.description.empty()) {
            std::cerr << "usage: varno-setup-builder [--installer PATH] [--out FOLDER] DESCRIPTION.json\n";
            return 2;
        } else {
            options.description = argv[i];
        }
    }
    if (options.description.empty()) {
        std::cerr << "usage: varno-setup-builder [--installer PATH] [--out FOLDER] DESCRIPTION.json\n";
        return 2;
    }
    std::string bundle, error;
    if (!SetupBuilder::Build(options, bundle, error)) {
        std::cerr << "varno-setup-builder: " << error << "\n";
        return 1;
    }
    std::cout << bundle << "\n";
    return 0;
}
