/*
 * Keeps the folder dialog's current folder as a mac path ending in "/" and answers what the dialog
 * shows from it. The file system is only asked through MacPaths::ToHost, so every path kept or
 * returned stays a mac path. The constructor, GoTo, Open and Up are the only moves of current_.
 * Every place and listed folder is checked with stat first, so a missing one, or one that is no
 * folder, is left out. Folders and the volumes in the side bar share FoldersIn's listing and sort.
 */
#include "platform/FolderBrowser.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "platform/MacPaths.h"

namespace platform {

namespace {

// A folder at this mac path (a link to a folder counts).
bool IsFolder(const std::string& macPath) {
    struct stat st {};
    return ::stat(MacPaths::ToHost(macPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithSlash(std::string p) {
    // An empty path becomes "/"; "/a" becomes "/a/", and "/a/" stays as it is.
    if (p.empty() || p.back() != '/') p += '/';
    return p;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The folders inside a mac folder, hidden ones left out, in the order the dialog shows them.
std::vector<std::string> FoldersIn(const std::string& macFolder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(MacPaths::ToHost(macFolder).c_str());
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        // Also drops the "." and ".." entries that readdir gives.
        if (name.empty() || name[0] == '.') continue;
        if (IsFolder(WithSlash(macFolder) + name)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Case is ignored first, and names equal but for case fall back to byte order, so the
        // order is fixed: "apps", "Docs", "docs".
        const std::string la = Lower(a), lb = Lower(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

}  // namespace

FolderBrowser::FolderBrowser(const std::string& start) : current_(MacPaths::ApplicationsFolder()) {
    // An empty or relative start keeps the Applications folder.
    if (start.empty() || start.front() != '/') return;
    std::string p = MacPaths::Normalise(start);
    if (IsFolder(p)) {
        current_ = WithSlash(p);
        return;
    }
    // A file, or a folder not made yet: its enclosing folder when that exists.
    if (!p.empty() && p.back() == '/') p.pop_back();
    const std::size_t slash = p.rfind('/');
    if (slash != std::string::npos && IsFolder(p.substr(0, slash + 1))) current_ = p.substr(0, slash + 1);
}

std::vector<FolderBrowser::Place> FolderBrowser::Places() const {
    std::vector<Place> places;
    auto add = [&](const std::string& label, const std::string& path) {
        if (IsFolder(path)) places.push_back({label, WithSlash(path)});
    };
    // A place whose folder is missing is left out of the side bar by add.
    add("Applications", MacPaths::ApplicationsFolder());
    add(MacPaths::LoginName(), MacPaths::HomeFolder());
    add("Desktop", MacPaths::DesktopFolder());
    for (const std::string& volume : FoldersIn("/Volumes/")) add(volume, "/Volumes/" + volume + "/");
    return places;
}

std::vector<std::string> FolderBrowser::Folders() const { return FoldersIn(current_); }

bool FolderBrowser::GoTo(const std::string& macPath) {
    if (macPath.empty()) return false;
    // A relative path is joined to current_, and Normalise then resolves any "." or "..".
    std::string p = macPath.front() == '/' ? macPath : current_ + macPath;
    p = WithSlash(MacPaths::Normalise(p));
    if (!IsFolder(p)) return false;
    current_ = p;
    return true;
}

bool FolderBrowser::Open(const std::string& name) {
    // Refuses names that would stay put, climb or reach past the current folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    return GoTo(current_ + name);
}

bool FolderBrowser::Up() {
    if (current_ == "/") return false;
    std::string p = current_.substr(0, current_.size() - 1);
    // "/Users/me/" loses its last "/" to give "/Users/me", then keeps up to the last "/":
    // "/Users/". From "/Users/" it gives "/". The result is not checked with stat.
    current_ = p.substr(0, p.rfind('/') + 1);
    return true;
}

std::string FolderBrowser::Pick(const std::string& name) const {
    std::string p = name.empty() ? current_ : current_ + name;
    // "/Users/me/" gives "/Users/me"; "/" stays "/".
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace platform
