// System queries answered as the Gestalt selectors were on a Mac.
#pragma once
#include <cstdint>
#include <string>

namespace platform::SystemInfo {

// "sys1": major version, "sys2": minor version (from ProductVersion of
// <mac root>/System/Library/CoreServices/SystemVersion.plist; 10.15 when missing),
// "ramm": physical memory in megabytes (from the host). Unknown selectors give 0.
std::int64_t Gestalt(const std::string& selector);
std::string ProductVersion();

}  // namespace platform::SystemInfo
