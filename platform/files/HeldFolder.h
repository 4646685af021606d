// A folder held open for as long as a piece of work runs in it. Every step on an item in it names
// the item relative to the open folder (FileTree's functions taking a HeldFolder), so that the
// folder that was looked at is the one acted in, whatever is renamed above it meanwhile, and its
// path is not turned into a host path and walked again at every step.
#pragma once
#include <memory>
#include <string>

namespace platform {

class HeldFolder {
public:
    // Opens the folder at the mac path (a link at its last step is not followed); nullptr when no
    // folder can be opened there.
    static std::shared_ptr<HeldFolder> Open(const std::string& macFolder);
    // Takes `descriptor`, an open folder whose mac path is `macFolder`.
    HeldFolder(int descriptor, std::string macFolder);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    int Descriptor() const { return fd_; }
    // The mac path it was opened by, without a trailing "/" (but "/" itself), and that of an
    // item in it: for messages and for the steps that still go by path.
    const std::string& MacPath() const { return mac_; }
    std::string MacPathOf(const std::string& name) const;
    // Writes the folder's entries through to the disk (a rename or a new item in it survives a
    // power loss). False when the file system says it failed.
    bool SyncEntries() const;

private:
    int fd_;
    std::string mac_;
};

}  // namespace platform
