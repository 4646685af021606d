// The setup description as the builder reads it: the JSON file checked key by key, with every
// mistake a publisher can make found before anything is written. The result holds the two
// records ready to write and what goes into the bundle beside them.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace SetupDescription {

// Each line names the key path and what was wrong, e.g. `data.logo: expected an object ...`.
struct Problems {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

struct Resource {
    enum class Kind { File, Folder, Text };
    std::string name;
    Kind kind = Kind::Text;
    std::filesystem::path path;   // File, Folder
    std::string root;             // Folder: the archive's top folder (none when empty)
    std::string text;             // Text
    bool scramble = false;
    bool executable = false;
};

struct Payload {
    bool present = false;
    std::filesystem::path folder;
    std::string root;             // the archive's top folder
    bool scramble = true;
    int pieces = 0;               // 0: one "Data2"; 2 or more: split
};

// An option archive the publisher serves from the web, given with its local "source": the
// builder checks it and writes it beside the bundle under the address's file name.
struct WebArchive {
    std::string key;              // where the description names it, for messages
    std::string name;             // the option's name
    std::string fileName;
    std::filesystem::path source;
    bool folder = false;
};

struct Setup {
    std::string name;
    std::string executable;
    bool writeData = true;
    bool writeTextData = true;
    std::string dataRecord;       // before scrambling
    std::string textRecord;
    Payload payload;
    std::vector<Resource> resources;
    std::vector<WebArchive> webArchives;
};

// Reads and checks `path`. Returns false when there is any error; warnings alone do not fail.
// With `lenient`, the checks of the setup's own consistency (list archives, programs, copies)
// and of the addresses the installer opens (link, completion, downloads) are warnings: for tests
// that build broken setups on purpose.
bool Read(const std::string& path, bool lenient, Setup& setup, Problems& problems);

// The warning for an option archive too small to be taken for a download.
std::string SmallDownloadWarning(const std::string& optionName);

// The two long-text encodings the installer decodes.
std::string EncodeHexText(const std::string& utf8);
std::string EncodePlainText(const std::string& utf8);

}  // namespace SetupDescription
