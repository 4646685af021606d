/*
 * Keeps the folder dialog's state as mac paths: a current folder that always ends in "/", and a
 * sentence saying why the last step was refused. Every touch of the disk goes through
 * MacPaths::ToHost, and paths that are entered, picked or created under are first tested with
 * InsideRoot. GoTo is the main way to change folder by path, and Open builds on it for a single
 * name, while Up only trims the current path. GoTo, Up, CanPick and MakeFolder each clear the
 * problem first, so Problem describes only the latest of them.
 */
#include "platform/windows/FolderBrowser.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/files/FileTree.h"
#include "platform/mac/MacPaths.h"
#include "platform/mac/Text.h"

namespace platform {

namespace {

// A folder at this mac path (a link to a folder counts).
bool IsFolder(const std::string& macPath) {
    // stat follows links, so a link to a folder reports the folder's own mode. Any failed stat
    // (missing, unreachable) counts as not a folder.
    struct stat st {};
    return ::stat(MacPaths::ToHost(macPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Quoted(std::string p) {
    // Drops one trailing "/" for display but keeps a lone "/": "/Users/" is shown as “/Users”, and
    // "/" stays "/".
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return "\u201C" + p + "\u201D";
}

std::string WithSlash(std::string p) {
    // An empty path becomes "/", so appending a name to the result always gives exactly one
    // separator before it.
    if (p.empty() || p.back() != '/') p += '/';
    return p;
}

std::string Lower(std::string s) {
    // Each byte is cast to unsigned char before tolower, because passing a negative char (bytes
    // above 127, as in UTF-8 names) is undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The folders inside a mac folder, hidden ones left out, in the order the dialog shows them.
std::vector<std::string> FoldersIn(const std::string& macFolder) {
    std::vector<std::string> names;
    // A folder that is missing or cannot be read gives an empty list rather than an error.
    DIR* dir = ::opendir(MacPaths::ToHost(macFolder).c_str());
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        // Skips ".", ".." and every other dot-named entry, the same names MakeFolder refuses to
        // create.
        if (name.empty() || name[0] == '.') continue;
        // Each entry is tested by stat on its full mac path rather than by the entry's own type,
        // so links that lead to folders are listed too.
        if (IsFolder(WithSlash(macFolder) + name)) names.push_back(name);
    }
    ::closedir(dir);
    // Compares case-folded names first and breaks ties on the raw bytes, so the order stays fixed:
    // "ABC" sorts before "abc" because 'A' < 'a', and both come before "abd".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = Lower(a), lb = Lower(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

}  // namespace

// Starts in the Applications folder. An empty or relative start leaves it there.
FolderBrowser::FolderBrowser(const std::string& start) : current_(MacPaths::ApplicationsFolder()) {
    if (start.empty() || start.front() != '/') return;
    std::string p = MacPaths::Normalise(start);
    // An existing folder inside the root is taken as is, with its "/" ensured.
    if (IsFolder(p) && InsideRoot(p)) {
        current_ = WithSlash(p);
        return;
    }
    // A file, or a folder not made yet: its enclosing folder when that exists.
    if (!p.empty() && p.back() == '/') p.pop_back();
    const std::size_t slash = p.rfind('/');
    // When the enclosing folder is also missing or outside the root, current_ stays the
    // Applications folder.
    if (slash != std::string::npos && IsFolder(p.substr(0, slash + 1)) && InsideRoot(p.substr(0, slash + 1)))
        current_ = p.substr(0, slash + 1);
}

std::vector<FolderBrowser::Place> FolderBrowser::Places() const {
    std::vector<Place> places;
    // Places whose folder does not exist are left out. Each path gets a trailing "/", so it can be
    // compared with Current() to mark the side bar.
    auto add = [&](const std::string& label, const std::string& path) {
        if (IsFolder(path)) places.push_back({label, WithSlash(path)});
    };
    add("Applications", MacPaths::ApplicationsFolder());
    add(MacPaths::LoginName(), MacPaths::HomeFolder());
    add("Desktop", MacPaths::DesktopFolder());
    // Each visible folder under /Volumes/ becomes a place labelled with its own name.
    for (const std::string& volume : FoldersIn("/Volumes/")) add(volume, "/Volumes/" + volume + "/");
    return places;
}

std::vector<std::string> FolderBrowser::Folders() const { return FoldersIn(current_); }

bool FolderBrowser::InsideRoot(const std::string& macPath) {
    // Without an emulated root, every path passes.
    if (!MacPaths::IsEmulated()) return true;
    return FileTree::ResolvesBeneath("/", MacPaths::Normalise(macPath));
}

bool FolderBrowser::GoTo(const std::string& macPath) {
    problem_.clear();
    if (macPath.empty()) return false;
    // A relative path is appended to current_, which ends in "/": typing "Docs" in "/Users/me/"
    // gives "/Users/me/Docs".
    std::string p = macPath.front() == '/' ? macPath : current_ + macPath;
    p = WithSlash(MacPaths::Normalise(p));
    if (!InsideRoot(p)) {
        problem_ = Quoted(p) + " leads outside this Mac (a link to a folder elsewhere): it cannot be opened or picked.";
        return false;
    }
    // Looked at without its trailing "/", so that a file says it is one.
    const std::string bare = p.size() > 1 ? p.substr(0, p.size() - 1) : p;
    struct stat st {};
    // ENOENT, or ENOTDIR (a part of the path is a file), means there is no such folder. Any other
    // failure quotes the system's own message.
    if (::stat(MacPaths::ToHost(bare).c_str(), &st) != 0) {
        problem_ = errno == ENOENT || errno == ENOTDIR ? "There is no folder " + Quoted(p) + "."
                                                       : Quoted(p) + " cannot be reached: " + std::strerror(errno) + ".";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        problem_ = Quoted(p) + " is a file, not a folder.";
        return false;
    }
    // The folder is opened and closed at once only to prove it can be listed, so a permission
    // error is reported here instead of showing as an empty list.
    if (DIR* dir = ::opendir(MacPaths::ToHost(p).c_str())) {
        ::closedir(dir);
    } else {
        problem_ = Quoted(p) + " cannot be opened: " + std::strerror(errno) + ".";
        return false;
    }
    // current_ changes only here. Every refusal above leaves the browser where it was.
    current_ = p;
    return true;
}

bool FolderBrowser::Open(const std::string& name) {
    // These names are refused before GoTo, so problem_ is left as the previous step set it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    return GoTo(current_ + name);
}

bool FolderBrowser::Up() {
    problem_.clear();
    // At "/" nothing changes.
    if (current_ == "/") return false;
    // Drops the trailing "/" and cuts just after the previous one: "/Users/me/" becomes
    // "/Users/me", then "/Users/". For "/Users/" the result is "/".
    std::string p = current_.substr(0, current_.size() - 1);
    current_ = p.substr(0, p.rfind('/') + 1);
    return true;
}

std::string FolderBrowser::Pick(const std::string& name) const {
    // At "/Users/" the name "Docs" gives "/Users/Docs". With no name at "/", the result stays "/"
    // because the trim below needs more than one character.
    std::string p = name.empty() ? current_ : current_ + name;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool FolderBrowser::CanPick(const std::string& name) {
    problem_.clear();
    const std::string p = Pick(name);
    // Only the root is checked here, not whether the item exists.
    if (InsideRoot(p)) return true;
    problem_ = Quoted(p) + " leads outside this Mac (a link to a folder elsewhere): it cannot be opened or picked.";
    return false;
}

bool FolderBrowser::MakeFolder(const std::string& name) {
    problem_.clear();
    // The '\0' check catches a null byte held inside the string, where mkdir would stop reading
    // the name.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        problem_ = name.empty() ? std::string("Type a name for the new folder.")
                                : Quoted(name) + " cannot be a folder name: use no \"/\" and not \".\" or \"..\" alone.";
        return false;
    }
    // A name the list would never show: the folder would be made and then lost from sight.
    if (name.front() == '.') {
        problem_ = Quoted(name) + " would be a hidden folder, never shown in the list: use a name that does not start "
                                  "with \".\".";
        return false;
    }
    if (!Encodings::IsValidUtf8(name)) {
        problem_ = "That name holds bytes that are not text (not UTF-8): type it again.";
        return false;
    }
    // The limit is counted in bytes of the UTF-8 name, not in characters.
    if (name.size() > 255) {
        problem_ = "That name is too long for a folder: at most 255 bytes.";
        return false;
    }
    // The current folder was only tested when it was entered, so it is tested again before
    // anything is created inside it.
    if (!InsideRoot(current_)) {
        problem_ = Quoted(current_) + " leads outside this Mac: no folder can be made there.";
        return false;
    }
    const std::string p = current_ + name;
    // The 0777 mode is narrowed by the process umask.
    if (::mkdir(MacPaths::ToHost(p).c_str(), 0777) != 0) {
        // errno is saved at once, because building the messages below may change it.
        const int err = errno;
        if (err == EEXIST)
            problem_ = "There is already an item named " + Quoted(name) + " in " + Quoted(current_) + ".";
        else if (err == EACCES || err == EPERM || err == EROFS)
            problem_ = "The folder " + Quoted(name) + " cannot be made: " + Quoted(current_) +
                       " does not let you add to it (" + std::strerror(err) + ").";
        else
            problem_ = "The folder " + Quoted(name) + " cannot be made: " + std::strerror(err) + ".";
        return false;
    }
    return true;
}

}  // namespace platform
