/*
 * Controls the forgetful FUSE file system used by the power-loss tests. The constructor spawns its
 * daemon with output going to a log beside the store, then polls until the mount point reports the
 * FUSE file-system type. Unmount, and the destructor through it, ends the daemon with SIGTERM and
 * falls back to a lazy unmount and SIGKILL. Sync and power-loss requests travel as ioctls on the
 * mount's root directory. The log is read back both for error messages and to count syncfs calls.
 * pid_ is the shared state: it is positive while the daemon runs and -1 once it has been reaped or
 * never started, and Mounted, Alive and Unmount all depend on it.
 */
#include "tests/common/PowerLoss.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/forgetfs/ForgetFsControl.h"

extern char** environ;

namespace fs = std::filesystem;

namespace testkit {
namespace {

// This is compared with statfs's f_type to tell a mounted FUSE file system from the plain folder
// beneath it.
constexpr long kFuseMagic = 0x65735546;

bool IsFuse(const std::string& path) {
    struct statfs sf {};
    return statfs(path.c_str(), &sf) == 0 && sf.f_type == kFuseMagic;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Returns an empty string when the file cannot be opened.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

const char* Describe(PowerLossModel model) {
    return model == PowerLossModel::NothingUnsynced ? "(a) all that was not synced lost"
                                                    : "(b) names kept, unsynced bytes lost";
}

std::string ForgetfulFsUnavailable() {
#if defined(VARNO_FORGETFS) && defined(VARNO_FORGETFS_SYNC)
    // The checks run in order of need, and the first missing prerequisite is the reason returned.
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return std::string("/dev/fuse cannot be opened here (") + std::strerror(errno) +
               "): no FUSE, so no forgetful file system";
    if (access(VARNO_FORGETFS, X_OK) != 0) return std::string("the forgetful file system is not built: ") + VARNO_FORGETFS;
    // Root mounts directly; any other user needs the fusermount3 helper.
    if (geteuid() != 0 && access("/usr/bin/fusermount3", X_OK) != 0)
        return "not root and no fusermount3 (Debian's fuse3): nothing may mount the forgetful file system";
    return {};
#else
    return "built without libfuse3 (Debian's libfuse3-dev): no forgetful file system";
#endif
}

ForgetfulMount::ForgetfulMount(const std::string& backing, const std::string& store, const std::string& mountPoint)
    : mountPoint_(mountPoint), log_(store + ".log") {
#if defined(VARNO_FORGETFS)
    std::error_code ec;
    fs::create_directories(store, ec);
    fs::create_directories(mountPoint, ec);
    // argv points into the buffers of words, so words must outlive posix_spawn.
    std::vector<std::string> words = {VARNO_FORGETFS, backing, store, mountPoint};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null and stdout goes to a log truncated for each mount. stderr is
    // duplicated onto stdout so both streams land in the log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) {
        error_ = std::string("cannot start the forgetful file system: ") + std::strerror(rc);
        return;
    }
    pid_ = pid;
    // Mounted once the folder is a FUSE file system (the daemon reads the whole tree first).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!IsFuse(mountPoint_)) {
        int status = 0;
        // Reaping the daemon here means it has exited. pid_ becomes -1 so that Unmount will not
        // signal a reused pid.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "the forgetful file system ended before it was mounted: " + Slurp(log_);
            return;
        }
        if (std::chrono::steady_clock::now() > until) {
            // Unmount kills the daemon and resets pid_, so Mounted is false afterwards.
            Unmount();
            error_ = "the forgetful file system was not mounted within a minute: " + Slurp(log_);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
#else
    (void)backing;
    (void)store;
    error_ = ForgetfulFsUnavailable();
#endif
}

ForgetfulMount::~ForgetfulMount() { Unmount(); }

void ForgetfulMount::Unmount() {
    if (pid_ <= 0) return;
    // The daemon unmounts when told to end; a lazy unmount covers one that cannot.
    kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    // Waits up to 20 seconds for the daemon to exit after SIGTERM.
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > until) {
            // Detaches the mount, then kills the daemon and reaps it with a blocking wait.
            umount2(mountPoint_.c_str(), MNT_DETACH);
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    // The folder can still be FUSE-mounted after the daemon has gone, and a lazy unmount removes
    // that mount.
    if (IsFuse(mountPoint_)) umount2(mountPoint_.c_str(), MNT_DETACH);
}

bool ForgetfulMount::Command(unsigned long request) {
    // Any open file on the mount reaches the file system's ioctl, and the root directory is used
    // here. O_CLOEXEC keeps this fd out of programs spawned meanwhile. Returns false when either
    // the open or the ioctl fails.
    const int fd = open(mountPoint_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ioctl(fd, request) == 0;
    close(fd);
    return ok;
}

bool ForgetfulMount::SyncAll() { return Command(forgetfs::kSyncAll); }

bool ForgetfulMount::LosePower(PowerLossModel model) {
    // NothingUnsynced maps to kLosePowerAll and NamesNotData maps to kLosePowerData.
    return Command(model == PowerLossModel::NothingUnsynced ? forgetfs::kLosePowerAll : forgetfs::kLosePowerData);
}

int ForgetfulMount::SyncsSeen() const {
    const std::string log = Slurp(log_);
    int n = 0;
    // Counts whole occurrences of the daemon's line, searching again from one past each hit. For
    // example, a log holding that line twice gives 2.
    for (std::size_t at = log.find("forgetfs: syncfs\n"); at != std::string::npos;
         at = log.find("forgetfs: syncfs\n", at + 1))
        ++n;
    return n;
}

bool ForgetfulMount::Alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    // Anything other than reaping the daemon here, an error included, counts as alive.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    error_ = "the forgetful file system ended: " + Slurp(log_);
    // Detaches the mount that the ended daemon left behind.
    umount2(mountPoint_.c_str(), MNT_DETACH);
    return false;
}

std::map<std::string, std::string> ForgetfulMount::RunEnvironment() const {
#if defined(VARNO_FORGETFS_SYNC)
    // Programs run on the mount get the sync library preloaded.
    return {{"LD_PRELOAD", VARNO_FORGETFS_SYNC}};
#else
    return {};
#endif
}

}  // namespace testkit
