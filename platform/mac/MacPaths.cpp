#include "platform/mac/MacPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/posix/PosixFile.h"

namespace platform::MacPaths {
namespace {

std::mutex gMutex;
bool gOverridden = false;
std::string gOverride;

// "/a//b/./c/../" -> "/a/b/"; ".." never climbs above "/". Keeps one trailing "/" when there was
// one, so folder paths stay folder paths.
std::string NormaliseText(const std::string& macPath) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < macPath.size()) {
        std::size_t j = macPath.find('/', i);
        if (j == std::string::npos) j = macPath.size();
        std::string part = macPath.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    if (out.empty()) return "/";
    if (macPath.size() > 1 && macPath.back() == '/') out += "/";
    return out;
}

std::string StripTrailing(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == "/") return {};
    return p;
}

// The host's real folder for a path: symbolic links in the root's own path are resolved so that
// host paths handed back by the kernel (realpath, getcwd) still fall inside the root.
std::string Canonical(const std::string& p) {
    if (p.empty()) return p;
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf)) return StripTrailing(buf);
    return p;
}

// Called with gMutex held. Every path operation asks for the root: its real folder is looked up
// once for each value the variable takes, not walked again link by link on every call.
std::string RootFromEnvironment() {
    static std::string lastValue, lastRoot;
    const char* env = std::getenv("VARNO_MAC_ROOT");
    if (!env || !*env) return {};
    if (lastValue == env) return lastRoot;
    const std::string plain = StripTrailing(env);
    char buf[PATH_MAX];
    // A root that is not there yet is not remembered: its real folder may differ once it is.
    if (!realpath(plain.c_str(), buf)) return plain;
    lastRoot = StripTrailing(buf);
    lastValue = env;
    return lastRoot;
}

using posixfile::MakeFolders;

bool WriteIfMissing(const std::string& hostPath, const std::string& bytes) {
    struct stat st {};
    if (lstat(hostPath.c_str(), &st) == 0) return true;
    FILE* f = std::fopen(hostPath.c_str(), "wbx");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string HostHome() {
    const char* home = std::getenv("HOME");
    if (home && *home) return StripTrailing(home).empty() ? "/" : StripTrailing(home);
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return StripTrailing(pw->pw_dir);
    return "/tmp";
}

// Makes `host` a folder of ours that only we may enter: created 0700, or an existing folder of
// ours tightened to 0700, or something else in the way (link, file) removed and recreated.
// False when it belongs to someone else.
bool MakePrivate(const std::string& host) {
    struct stat st {};
    if (lstat(host.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
            if (st.st_uid != getuid() || unlink(host.c_str()) != 0) return false;
        } else {
            if (st.st_uid != getuid()) return false;
            if ((st.st_mode & 0777) != 0700 && chmod(host.c_str(), 0700) != 0) return false;
            return true;
        }
    }
    if (mkdir(host.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    return (st.st_mode & 0777) == 0700 || chmod(host.c_str(), 0700) == 0;
}

}  // namespace

std::string Root() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gOverridden) return gOverride;
    return RootFromEnvironment();
}

void SetRootForProcess(const std::string& hostRoot) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (hostRoot.empty()) {
        gOverridden = false;
        gOverride.clear();
    } else {
        gOverridden = true;
        gOverride = Canonical(StripTrailing(hostRoot));
    }
}

bool IsEmulated() { return !Root().empty(); }

std::string ToHost(const std::string& macPath) {
    if (macPath.empty() || macPath[0] != '/') return macPath;
    std::string root = Root();
    if (root.empty()) return macPath;
    return root + NormaliseText(macPath);
}

std::string FromHost(const std::string& hostPath) {
    std::string root = Root();
    if (root.empty() || hostPath.empty() || hostPath[0] != '/') return hostPath;
    for (const std::string& r : {root, Canonical(root)}) {
        if (hostPath == r) return "/";
        if (hostPath.size() > r.size() && hostPath.compare(0, r.size(), r) == 0 &&
            hostPath[r.size()] == '/')
            return hostPath.substr(r.size());
    }
    return hostPath;
}

std::string LoginName() {
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
    if (const char* u = std::getenv("USER"); u && *u) return u;
    return "user";
}

std::string BootVolumeName() { return "Macintosh HD"; }
std::string SystemFolder() { return "/System/"; }
std::string ApplicationsFolder() { return "/Applications/"; }

std::string HomeFolder() {
    if (IsEmulated()) return "/Users/" + LoginName() + "/";
    std::string h = HostHome();
    return h == "/" ? h : h + "/";
}

std::string DesktopFolder() { return HomeFolder() + "Desktop/"; }

std::string TemporaryFolder() {
    // The same folder for every process of one root and user: the relocated copy of the
    // installer recognises itself by this path.
    std::string base;
    if (IsEmulated()) {
        base = "/private/tmp";
        MakeFolders(ToHost(base));
    } else {
        const char* t = std::getenv("TMPDIR");
        base = (t && *t && t[0] == '/') ? StripTrailing(t) : "/tmp";
        if (base.empty()) base = "/tmp";
    }
    std::string stem = base + "/varno-" + std::to_string(getuid());
    for (int n = 0; n < 100; ++n) {
        std::string mac = n == 0 ? stem : stem + "-" + std::to_string(n);
        if (MakePrivate(ToHost(mac))) return mac + "/";
    }
    return stem + "/";
}

void PrepareRoot(const std::string& productVersion) {
    std::string root = Root();
    if (root.empty()) return;  // never lay out folders on the real system
    MakeFolders(root + "/Applications");
    MakeFolders(root + "/System/Library/CoreServices");
    MakeFolders(root + "/Volumes");
    MakeFolders(root + "/Users/" + LoginName() + "/Desktop");
    WriteIfMissing(root + "/System/Library/CoreServices/SystemVersion.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                   "<plist version=\"1.0\">\n<dict>\n"
                   "\t<key>ProductName</key>\n\t<string>Mac OS X</string>\n"
                   "\t<key>ProductVersion</key>\n\t<string>" + productVersion + "</string>\n"
                   "</dict>\n</plist>\n");
    // The boot volume is the root itself, as on a Mac; relative so that the root may move.
    std::string boot = root + "/Volumes/" + BootVolumeName();
    struct stat st {};
    if (lstat(boot.c_str(), &st) != 0) symlink("..", boot.c_str());
    TemporaryFolder();
}

std::string Normalise(const std::string& macPath) { return NormaliseText(macPath); }

}  // namespace platform::MacPaths
