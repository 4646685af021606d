// The choice and option lists of the setup description: entries separated by "|", fields by ",".
// Field 1 is the name, 2 the archive (a file in Resources or, for options, an http(s) address),
// 3 the destination folder relative to the installed folder, 4 the description (help tag).
#pragma once
#include <string>
#include <vector>

namespace ChoiceList {

// Each picker holds exactly this many members; entries past them are never shown or installed.
constexpr int kMaxEntries = 10;

struct Entry {
    std::string name;
    std::string archive;
    std::string destination;
    std::string description;
};

// Every entry of the list in order (an empty list has none; an empty entry has empty fields).
std::vector<Entry> Parse(const std::string& list);
// The entries the pickers can show: the first kMaxEntries.
std::vector<Entry> Pickable(const std::string& list);

// Whether an archive field is a web address: "http" (any letter case) at its very start.
bool IsWebAddress(const std::string& archive);
// The name a download is stored under: the text after the last "/" of the address, or a fixed
// name when that text could not serve as a file name (empty, "." or "..").
std::string DownloadFileName(const std::string& address);

}  // namespace ChoiceList
