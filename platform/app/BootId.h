// The identity of the system's current boot: the same for every process until the machine
// restarts, new after. A record that names the boot it was written in tells a later run whether
// the file cache it relied on may have been lost with the power since.
#pragma once
#include <string>

namespace platform {

// The boot's identity (Linux: /proc/sys/kernel/random/boot_id, its 36 characters); the empty text
// when it cannot be read. VARNO_BOOT_ID, when set to letters, digits and "-" only, stands in for it
// (a test plays a machine that restarted).
std::string BootId();

}  // namespace platform
