// Descriptors and folders for the platform's own readers, writers and runners (internal to
// platform/). Plain host paths and descriptors only: the openers of a file item are in
// files/ItemDescriptors.h.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


namespace platform::posixfile {

// Owns one descriptor and closes it when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& o) noexcept : fd_(o.Release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = o.Release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Hands the descriptor over; this owner forgets it.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; the close's own result (0 or an errno value), which a writer must not ignore.
    int Close() {
        const int fd = Release();
        if (fd < 0) return 0;
        return ::close(fd) == 0 ? 0 : errno;
    }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A pipe whose two ends are owned, close-on-exec; false when it cannot be made.
inline bool MakePipe(Fd& readEnd, Fd& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    readEnd = Fd(ends[0]);
    writeEnd = Fd(ends[1]);
    return true;
}

// A regular file we may run.
inline bool IsExecutableFile(const std::string& hostPath) {
    struct stat st {};
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(hostPath.c_str(), X_OK) == 0;
}

// The names in a host folder, without "." and "..", sorted; empty when it cannot be read.
inline std::vector<std::string> SortedNames(const std::string& hostFolder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(hostFolder.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Creates a host folder and its missing parents; true when a folder stands there at the end
// (errno tells why not).
inline bool MakeFolders(const std::string& hostPath, mode_t mode = 0755) {
    for (std::size_t i = 1; i <= hostPath.size(); ++i) {
        if (i < hostPath.size() && hostPath[i] != '/') continue;
        const std::string cur = hostPath.substr(0, i);
        if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// Reads up to n bytes at the descriptor's position (or at `offset` when it is not negative),
// going on after interruptions; fewer only at the end of the file or on an error, which sets
// `failed`.
inline std::size_t ReadUpTo(int fd, char* buffer, std::size_t n, bool& failed, off_t offset = -1) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = offset < 0 ? ::read(fd, buffer + got, n - got)
                                     : ::pread(fd, buffer + got, n - got, offset + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// A small file of the system's (in /proc or /sys), read whole; empty when it cannot be read.
inline std::string ReadSmall(const char* path) {
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return {};
    std::string text(8192, '\0');
    bool failed = false;
    text.resize(ReadUpTo(fd.Get(), text.data(), text.size(), failed));
    return failed ? std::string() : text;
}

// The whole number after `key` in such a file's text (as in "MemAvailable:  123 kB"); -1 when
// the key is missing.
inline long long NumberAfter(const std::string& text, const char* key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    const char* from = text.c_str() + at + std::strlen(key);
    char* end = nullptr;
    const long long n = std::strtoll(from, &end, 10);
    return end == from ? -1 : n;
}

}  // namespace platform::posixfile
