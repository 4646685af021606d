// The emulated Mac: every absolute macOS-style path the system handles ("/Applications/X",
// "/Volumes/Disc/Data#2", "/Users/me/Desktop") is mapped onto the host under one root folder,
// the mac root, taken from VARNO_MAC_ROOT ("/" when unset). The system's code only ever sees
// macOS-style paths; conversion happens here and nowhere else.
#pragma once
#include <string>

namespace platform::MacPaths {

// Host path of the mac root, without trailing "/" (empty string means "/").
std::string Root();
// Replaces the root for this process (tests). An empty text goes back to VARNO_MAC_ROOT;
// "/" sets the host's own root whatever the environment says.
void SetRootForProcess(const std::string& hostRoot);
// True when a root other than "/" is in force.
bool IsEmulated();

// Mac path -> host path. "/" maps to the root. Relative paths come back unchanged.
std::string ToHost(const std::string& macPath);
// "/a//b/./c/../" -> "/a/b/": one spelling for every path of an item. ".." never climbs above
// "/"; one trailing "/" is kept when there was one.
std::string Normalise(const std::string& macPath);

// Host path -> mac path. A host path outside the root comes back as it is.
std::string FromHost(const std::string& hostPath);

// Creates the standard layout under the root when missing: Applications/, System/Library/
// CoreServices/SystemVersion.plist (ProductVersion given), Volumes/<boot volume name> (a link
// to the root), Users/<login>/Desktop, and the private temporary folder.
void PrepareRoot(const std::string& productVersion = "10.15.7");

// Mac paths of the special folders, with a trailing "/".
std::string HomeFolder();
std::string DesktopFolder();
std::string TemporaryFolder();   // private: mode 0700, owned by this user (created on demand)
std::string SystemFolder();      // "/System/"
std::string ApplicationsFolder();// "/Applications/"
std::string BootVolumeName();    // "Macintosh HD"
std::string LoginName();

}  // namespace platform::MacPaths
