// libvarno-forgetfs-sync.so, preloaded (LD_PRELOAD) into the programs a power-loss test runs on the
// forgetful file system: syncfs on a FUSE mount does not reach its daemon (Linux 6.18 sends the
// syncfs request to virtiofs only; an ordinary FUSE daemon sees nothing at all), so each syncfs on
// a FUSE file system first asks the daemon to make everything durable, then does what it always
// does. Other file systems see nothing different. Only syncfs is covered: sync(2) is not.
#include <errno.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "tests/forgetfs/ForgetFsControl.h"

#ifndef FUSE_SUPER_MAGIC
#define FUSE_SUPER_MAGIC 0x65735546
#endif

// Only system calls here, no dlsym: the installer calls syncfs in a child made by _Fork, where a
// lock of the dynamic loader that another thread held may never be given back.
extern "C" int syncfs(int fd) {
    struct statfs sf {};
    const int saved = errno;
    if (fstatfs(fd, &sf) == 0 && sf.f_type == FUSE_SUPER_MAGIC && ioctl(fd, forgetfs::kSyncAll) != 0) {
        // The daemon could not make it durable: the sync failed.
        if (errno == ENOTTY) errno = saved;
        else return -1;
    }
    errno = saved;
    return static_cast<int>(syscall(SYS_syncfs, fd));
}
