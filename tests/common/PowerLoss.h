// The forgetful file system of the tests (tests/forgetfs/ForgetFs.cpp) mounted over a folder: it
// serves a copy of a tree, keeps apart what was not synced, and on a command loses the power.
#pragma once
#include <map>
#include <string>

namespace testkit {

// What a power loss keeps.
enum class PowerLossModel {
    NothingUnsynced,   // (a) every change not synced is lost, names and data alike
    NamesNotData,      // (b) names, renames, removals and attributes stay; unsynced bytes are lost
};
const char* Describe(PowerLossModel model);

// Why the forgetful file system cannot be mounted here (no /dev/fuse, not built, no right to
// mount); empty when it can.
std::string ForgetfulFsUnavailable();

class ForgetfulMount {
public:
    // Mounts the file system over `mountPoint` (made when missing), serving the tree in `backing`,
    // which it never changes; the bytes written go to `store` (made when missing). The tree it
    // starts with is all on its disk.
    ForgetfulMount(const std::string& backing, const std::string& store, const std::string& mountPoint);
    ~ForgetfulMount();   // unmounts
    ForgetfulMount(const ForgetfulMount&) = delete;
    ForgetfulMount& operator=(const ForgetfulMount&) = delete;

    bool Mounted() const { return pid_ > 0; }
    // What went wrong mounting it (the daemon's own words included).
    const std::string& Error() const { return error_; }
    // Everything written so far reaches its disk, as syncfs does.
    bool SyncAll();
    // The power goes and comes back: what its disk held is what it serves from then on.
    bool LosePower(PowerLossModel model);
    // How many syncfs calls of programs on the mount reached the file system so far.
    int SyncsSeen() const;
    // False once the daemon has ended (its words are then in Error()).
    bool Alive();
    // The environment a program run on the mount needs for its syncfs to reach the file system.
    std::map<std::string, std::string> RunEnvironment() const;
    void Unmount();

private:
    bool Command(unsigned long request);
    std::string mountPoint_, log_, error_;
    int pid_ = -1;
};

}  // namespace testkit
