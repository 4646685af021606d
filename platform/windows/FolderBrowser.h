// What the folder dialog shows and where it goes, in mac paths only: the side bar's places
// (the Applications folder, the home folder, its Desktop, the volumes), the folders of the
// current folder, the moves between them and new folders. Every place and move stays inside the
// emulated Mac (MacPaths): no host path is ever shown or picked, and a link that leads out of
// the emulated root is listed but can be neither entered nor picked (FileTree::ResolvesBeneath).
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
    // no folder, one that cannot be reached, or one that lies outside the emulated root.
    // Relative paths count from the current folder; ".." never leaves "/".
    bool GoTo(const std::string& macPath);
    // Into a folder of the current folder.
    bool Open(const std::string& name);
    // To the enclosing folder; false at "/".
    bool Up();
    // The mac path picked: the named folder of the current folder, or the current folder
    // itself when no name is given. No trailing "/" (except for "/").
    std::string Pick(const std::string& name = {}) const;
    // Whether that pick may be returned: false (Problem says why) for a folder that leads out
    // of the emulated root.
    bool CanPick(const std::string& name = {});
    // Makes a folder of that name in the current folder; false, Problem saying why, when the
    // name is no folder name, would be hidden (".name"), is not UTF-8, or the folder cannot be
    // made.
    bool MakeFolder(const std::string& name);

    // Why the last move, pick or new folder was refused, in a sentence for the dialog; empty
    // after one that succeeded.
    const std::string& Problem() const { return problem_; }

    // True when the item at the mac path, links followed, lies inside the emulated root (always
    // without an emulated root). The one check of every path the dialog enters or returns.
    static bool InsideRoot(const std::string& macPath);

private:
    std::string current_;
    std::string problem_;
};

}  // namespace platform
