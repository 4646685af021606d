// The commands of the forgetful test file system (tests/forgetfs/ForgetFs.cpp), given as ioctl
// requests on any file or folder of a mount of it: a program of the tests sends them, the system
// under test never does.
#pragma once
#include <sys/ioctl.h>

namespace forgetfs {

// Everything written so far reaches the "disk", as syncfs does on a real one (syncfs on a FUSE
// mount does not reach the daemon: the preload library turns each syncfs into this request).
constexpr unsigned long kSyncAll = _IO('f', 0x61);
// The power goes: what the disk holds is all that is left. Model (a): every change not synced is
// lost, names and data alike.
constexpr unsigned long kLosePowerAll = _IO('f', 0x62);
// Model (b): names, renames, removals, modes and attributes stay as they were made (a journal
// keeps them in order); file data not synced is lost (a file keeps its name and loses its bytes).
constexpr unsigned long kLosePowerData = _IO('f', 0x63);

}  // namespace forgetfs
