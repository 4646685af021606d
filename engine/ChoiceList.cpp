/*
 * Splits the setup description's choice and option lists into entries, caps them at the pickers'
 * member count, tells a web address from an archive name, and picks the file name a download is
 * stored under. Parse runs Split twice, first on "|" for entries and then on "," for fields, and
 * Pickable trims Parse's result.
 */
#include "engine/ChoiceList.h"

#include "platform/mac/Text.h"

namespace ChoiceList {
namespace {

// Empty pieces are kept: "a,,b" gives three parts and a trailing separator gives a final empty
// part, so field positions never shift.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        auto at = text.find(separator, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::vector<Entry> Parse(const std::string& list) {
    std::vector<Entry> entries;
    if (list.empty()) return entries;
    for (const std::string& raw : Split(list, '|')) {
        auto fields = Split(raw, ',');
        // Short entries get empty fields and fields past the fourth are dropped: "Name,a.zip"
        // leaves destination and description empty.
        fields.resize(4);
        entries.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return entries;
}

std::vector<Entry> Pickable(const std::string& list) {
    auto entries = Parse(list);
    if (entries.size() > static_cast<std::size_t>(kMaxEntries)) entries.resize(kMaxEntries);
    return entries;
}

bool IsWebAddress(const std::string& archive) {
    return archive.size() >= 4 && platform::Encodings::EqualsNoCase(archive.substr(0, 4), "http");
}

std::string DownloadFileName(const std::string& address) {
    auto slash = address.rfind('/');
    std::string name = slash == std::string::npos ? address : address.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return "download.zip";
    return name;
}

}  // namespace ChoiceList
