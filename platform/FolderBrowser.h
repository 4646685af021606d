// What the folder dialog shows and where it goes, in mac paths only: the side bar's places
// (the Applications folder, the home folder, its Desktop, the volumes), the folders of the
// current folder, and the moves between them. Every place and move stays inside the emulated
// Mac (MacPaths): no host path is ever shown or picked.
#pragma once
#include <string>
#include <vector>

namespace platform {

class FolderBrowser {
public:
    struct Place {
        std::string label;     // as the side bar shows it
        std::string macPath;   // with a trailing "/"
    };

    // Starts in `start` (a mac path: a folder, or the folder of a file), or in the
    // Applications folder when that is no folder.
    explicit FolderBrowser(const std::string& start);

    const std::string& Current() const { return current_; }   // mac path with a trailing "/"
    std::vector<Place> Places() const;
    // The names of the folders in the current folder, hidden ones (".name") left out, sorted
    // without regard to case.
    std::vector<std::string> Folders() const;

    // Goes to a mac path (a side-bar place or a typed path); false, staying put, when it names
    // no folder. Relative paths count from the current folder; ".." never leaves "/".
    bool GoTo(const std::string& macPath);
    // Into a folder of the current folder.
    bool Open(const std::string& name);
    // To the enclosing folder; false at "/".
    bool Up();
    // The mac path picked: the named folder of the current folder, or the current folder
    // itself when no name is given. No trailing "/" (except for "/").
    std::string Pick(const std::string& name = {}) const;

private:
    std::string current_;
};

}  // namespace platform
