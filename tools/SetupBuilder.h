// Writes an installer bundle <name>.app from a JSON description: the installer binary, the
// scrambled "Data" record, "TextData", the scrambled payload "Data2" (or the pieces of a split
// payload) and extra resources. Relative paths in the description are taken from the
// description's own folder. The description is checked whole before anything is written.
#pragma once
#include <string>
#include <vector>

#include "tools/SetupDescription.h"

namespace SetupBuilder {

struct Options {
    std::string description;   // the JSON file
    std::string installer;     // the installer binary copied into the bundle
    std::string out;           // the folder in which <name>.app is made
    bool lenient = false;      // consistency mistakes are warnings (tests of broken setups)
};

// Builds the bundle; on success `bundle` is its path. Every problem found is one line in
// `problems` (errors first make the build fail). A failed build writes nothing into the output
// folder and leaves an earlier bundle of that name untouched.
bool Build(const Options& options, std::string& bundle, SetupDescription::Problems& problems);

// The two long-text encodings, for tests of the builder itself.
using SetupDescription::EncodeHexText;
using SetupDescription::EncodePlainText;

}  // namespace SetupBuilder
