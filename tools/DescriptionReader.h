// The setup description read section by section into a Setup: the root, "data", "text" with its
// lists and copies, the payload, the resources and the field overrides, and then the checks of
// how the parts fit together (programs, list archives, copies).
#pragma once
#include <QJsonObject>
#include <QtGlobal>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/JsonReader.h"
#include "tools/SetupDescription.h"

namespace SetupDescription {

// The largest description read, and the largest long text taken from a file of its own: the
// setup's records are held whole in memory, by the builder and by the installer.
constexpr qint64 kMaxDescription = 16ll << 20;

class DescriptionReader {
public:
    DescriptionReader(const std::filesystem::path& base, bool lenient, Setup& setup, Problems& problems)
        : base_(base), lenient_(lenient), s_(setup), p_(problems) {}

    void ReadRoot(const QJsonObject& root);

private:
    // A mistake in how the setup's parts fit together, or an address the installer will not open:
    // an error, or a warning when lenient.
    void Mismatch(const std::string& key, const std::string& message);

    std::filesystem::path ExistingFile(const JsonReader& r, const std::string& key, const std::string& name);
    std::filesystem::path ExistingFolder(const JsonReader& r, const std::string& key, const std::string& name);
    // A file or folder that lies outside the description's folder (by "..", an absolute path or
    // a link) is packaged all the same, but the publisher hears of it: a description copied from
    // elsewhere may reach into the builder's machine.
    void WarnIfOutside(const std::string& key, const std::string& name, const std::filesystem::path& p);

    // A folder the builder zips, judged as the installer will expand its archive: every symbolic
    // link in it, zipped under `root`, that the installer's rule for links refuses (one mistake
    // each, naming the link's path in `folder`), and a folder with no file or link at all, whose
    // archive installs nothing.
    void CheckArchiveFolder(const std::string& key, const std::filesystem::path& folder, const std::string& root);

    std::string Field(const JsonReader& r, const char* key, const char* forbidden);
    std::string SwitchField(const JsonReader& r, const char* key);
    std::string Picture(const JsonReader& data, const char* key);
    std::string LongText(const JsonReader& text, const char* key);
    void ReadData(const QJsonObject& root);
    void ReadText(const QJsonObject& root);
    void ReadPayload(const JsonReader& root);
    void ReadResources(const JsonReader& root);
    std::string List(const JsonReader& text, const char* key, bool options);
    std::string PostCopy(const JsonReader& text);
    void ApplyOverrides(const JsonReader& root);
    void CheckProgram(const std::string& key, const std::string& name);
    void CheckLists();
    void CheckPostCopy();

    struct ListEntry {
        std::string key, name, archive;
        std::filesystem::path source;   // web options only
        bool sourceIsFolder = false;
    };

    std::filesystem::path base_;
    bool lenient_;
    Setup& s_;
    Problems& p_;
    std::vector<std::string> data_ = std::vector<std::string>(12);
    std::vector<std::string> text_ = std::vector<std::string>(29);
    bool rawText_ = false;
    bool patch_ = false;
    std::string targetFolder_;
    std::vector<ListEntry> choices_, options_;
    struct Copy {
        std::string key, source;
    };
    std::vector<Copy> copies_;
};

}  // namespace SetupDescription
