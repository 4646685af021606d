// Writes an installer bundle <name>.app from a JSON description: the installer binary, the
// scrambled "Data" record, "TextData", the scrambled payload "Data2" and extra resources.
// Relative paths in the description are taken from the description's own folder.
#pragma once
#include <string>

namespace SetupBuilder {

struct Options {
    std::string description;   // the JSON file
    std::string installer;     // the installer binary copied into the bundle
    std::string out;           // the folder in which <name>.app is made
};

// Builds the bundle; on success `bundle` is its path. A failed build leaves nothing behind and
// an earlier bundle of that name untouched.
bool Build(const Options& options, std::string& bundle, std::string& error);

// The two setup records as the builder writes them (before "Data" is scrambled), for tests of
// the builder itself.
std::string EncodeHexText(const std::string& utf8);
std::string EncodePlainText(const std::string& utf8);

}  // namespace SetupBuilder
