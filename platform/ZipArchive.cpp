#include "platform/ZipArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/PosixFile.h"

namespace platform::ZipArchive {
namespace {

using posixfile::Fd;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// The one place that decides whether an entry may be written, and where. Gives the entry's
// path components inside the destination folder, or an error text.
struct Verdict {
    std::vector<std::string> parts;
    std::string error;
};

Verdict CheckEntry(archive_entry* entry) {
    Verdict v;
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    if (name.empty()) {
        v.error = "entry without a name";
        return v;
    }
    if (name[0] == '/') {
        v.error = "absolute entry name refused: " + name;
        return v;
    }
    for (auto& part : Split(name)) {
        if (part == "..") {
            v.error = "entry name with \"..\" refused: " + name;
            v.parts.clear();
            return v;
        }
        if (!part.empty() && part != ".") v.parts.push_back(part);
    }
    if (v.parts.empty()) return v;  // "./": the folder itself
    if (archive_entry_hardlink(entry)) {
        v.error = "hard link entry refused: " + name;
        return v;
    }
    auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
        v.error = "entry of an unsupported kind refused: " + name;
        return v;
    }
    if (type == AE_IFLNK) {
        // A link may point only within the folder: what it points at must stay inside even when
        // later entries or later steps of the installation follow it.
        const char* t = archive_entry_symlink_utf8(entry);
        if (!t) t = archive_entry_symlink(entry);
        std::string target = t ? t : "";
        if (target.empty() || target[0] == '/') {
            v.error = "link pointing outside the folder refused: " + name;
            return v;
        }
        long depth = static_cast<long>(v.parts.size()) - 1;  // folders above the link
        for (auto& part : Split(target)) {
            if (part == "..") {
                if (--depth < 0) {
                    v.error = "link pointing outside the folder refused: " + name;
                    return v;
                }
            } else if (!part.empty() && part != ".") {
                ++depth;
            }
        }
    }
    return v;
}

// Opens (creating when missing) the folder `name` inside `dir`, never through a link.
Fd OpenFolder(int dir, const std::string& name, std::string& error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return Fd(fd);
        if (errno == ENOENT && mkdirat(dir, name.c_str(), 0755) == 0) continue;
        if (errno == ENOENT || errno == EEXIST) continue;
        struct stat st {};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            error = "path through a symbolic link refused: " + name;
        else
            error = name + ": " + std::strerror(errno);
        return Fd();
    }
    error = name + ": cannot create folder";
    return Fd();
}

// Removes whatever non-folder item stands at `name`, so that the archive's item replaces it.
bool ClearPlace(int dir, const std::string& name, bool keepFolder, std::string& error) {
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (S_ISDIR(st.st_mode)) {
        if (keepFolder) return true;
        error = name + ": a folder is in the way";
        return false;
    }
    if (unlinkat(dir, name.c_str(), 0) != 0) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Streams the entry's data to the file block by block; blocks carry their offsets (sparse data).
bool WriteData(archive* a, archive_entry* entry, int fd, std::string& error) {
    const void* block;
    size_t size;
    la_int64_t offset;
    la_int64_t end = 0;
    for (;;) {
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        // A warning here is damaged data (a checksum that does not match, most often): the file
        // would be written wrong, so the expansion fails.
        if (r < ARCHIVE_OK) {
            error = archive_error_string(a) ? archive_error_string(a) : "damaged archive";
            return false;
        }
        const char* p = static_cast<const char*>(block);
        while (size > 0) {
            ssize_t w = pwrite(fd, p, size, offset);
            if (w < 0) {
                if (errno == EINTR) continue;
                error = std::strerror(errno);
                return false;
            }
            p += w;
            offset += w;
            size -= static_cast<size_t>(w);
        }
        end = std::max(end, offset);
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end &&
        ftruncate(fd, archive_entry_size(entry)) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// The folders on the way to the last entry, held open. The entries of one folder follow each
// other in an archive, and opening every folder on the way again for each entry costs more than
// writing a small file. A held folder stays valid: no entry may put anything in a folder's place.
class FolderChain {
public:
    explicit FolderChain(int root) : root_(root) {}
    // The folder that holds the entry `parts` (opened, and made when missing, through the
    // chain); -1 with `error` set when it cannot be had.
    int Holding(const std::vector<std::string>& parts, std::string& error) {
        const std::size_t depth = parts.size() - 1;
        std::size_t keep = 0;
        while (keep < names_.size() && keep < depth && names_[keep] == parts[keep]) ++keep;
        names_.resize(keep);
        folders_.resize(keep);
        for (std::size_t i = keep; i < depth; ++i) {
            Fd next = OpenFolder(Top(), parts[i], error);
            if (!next.Valid()) return -1;
            names_.push_back(parts[i]);
            folders_.push_back(std::move(next));
        }
        return Top();
    }

private:
    int Top() const { return folders_.empty() ? root_ : folders_.back().Get(); }
    int root_;
    std::vector<std::string> names_;
    std::vector<Fd> folders_;
};

// A new file `name` in `dir`, never through a link; what stands in its way (not a folder) is
// removed first. Tried at once: in a fresh folder nothing is in the way as a rule.
Fd CreateFile(int dir, const std::string& name, std::string& error) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    Fd f(openat(dir, name.c_str(), kFlags, 0600));
    if (!f.Valid() && errno == EEXIST) {
        if (!ClearPlace(dir, name, false, error)) return Fd();
        f = Fd(openat(dir, name.c_str(), kFlags, 0600));
    }
    if (!f.Valid()) error = name + ": " + std::strerror(errno);
    return f;
}

bool Extract(archive* a, archive_entry* entry, FolderChain& folders, const Verdict& v, std::string& error) {
    const int dir = folders.Holding(v.parts, error);
    if (dir < 0) return false;
    const std::string& leaf = v.parts.back();
    mode_t perm = archive_entry_perm(entry) & 0777;
    switch (archive_entry_filetype(entry)) {
        case AE_IFDIR: {
            if (!ClearPlace(dir, leaf, true, error)) return false;
            Fd f = OpenFolder(dir, leaf, error);
            if (!f.Valid()) return false;
            if (perm) fchmod(f.Get(), perm | 0700);  // we must be able to fill it
            return true;
        }
        case AE_IFLNK: {
            if (!ClearPlace(dir, leaf, false, error)) return false;
            const char* t = archive_entry_symlink_utf8(entry);
            if (!t) t = archive_entry_symlink(entry);
            if (symlinkat(t, dir, leaf.c_str()) != 0) {
                error = leaf + ": " + std::strerror(errno);
                return false;
            }
            return true;
        }
        default: {
            Fd f = CreateFile(dir, leaf, error);
            if (!f.Valid()) return false;
            if (!WriteData(a, entry, f.Get(), error)) {
                unlinkat(dir, leaf.c_str(), 0);
                return false;
            }
            fchmod(f.Get(), perm ? perm : 0644);
            if (archive_entry_mtime_is_set(entry)) {
                timespec times[2] = {{0, UTIME_OMIT},
                                     {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
                futimens(f.Get(), times);
            }
            return true;
        }
    }
}

// Removes a tree without following links.
void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        for (const auto& n : posixfile::SortedNames(path)) RemoveTree(path + "/" + n);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

Result ExpandInto(const std::string& hostArchive, const std::string& hostFolder) {
    // The archive is read forward in large blocks: fewer calls into the system for the same bytes
    // (entries are consumed in order, so nothing is read twice).
    constexpr std::size_t kReadBlock = 1u << 20;
    Result res;
    if (!posixfile::MakeFolders(hostFolder)) {
        res.error = hostFolder + ": " + std::strerror(errno);
        return res;
    }
    Fd root(open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) {
        res.error = hostFolder + ": " + std::strerror(errno);
        return res;
    }
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), hostArchive.c_str(), kReadBlock) != ARCHIVE_OK) {
        res.error = hostArchive + ": " +
                    (archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot open");
        return res;
    }
    FolderChain folders(root.Get());
    archive_entry* entry;
    for (;;) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) {
            res.error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "damaged archive";
            return res;
        }
        Verdict v = CheckEntry(entry);
        if (!v.error.empty()) {
            res.error = v.error;
            return res;
        }
        // Finder metadata that the Mac's own tools fold into the items; nothing to write here.
        if (v.parts.empty() || v.parts.front() == "__MACOSX") continue;
        if (!Extract(a.get(), entry, folders, v, res.error)) return res;
        ++res.entries;
    }
    res.ok = true;
    return res;
}

Result ExpandBeside(const std::string& hostArchive) {
    Result res;
    std::size_t slash = hostArchive.rfind('/');
    std::string folder = slash == std::string::npos ? "." : hostArchive.substr(0, slash);
    std::string name = hostArchive.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".zip") == 0)
        name.resize(name.size() - 4);

    // Expand into a hidden folder of our own first, then put the result in place; the work
    // folder goes away whatever happens.
    std::string tmpl = folder + "/.varno-expand-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        res.error = folder + ": " + std::strerror(errno);
        return res;
    }
    struct WorkFolder {
        std::string path;
        ~WorkFolder() { RemoveTree(path); }
    } work{buf.data()};

    res = ExpandInto(hostArchive, work.path);
    if (!res.ok) return res;
    std::vector<std::string> top = posixfile::SortedNames(work.path);
    std::string from = work.path, wanted = name;
    struct stat st {};
    if (top.size() == 1 && lstat((work.path + "/" + top[0]).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        from = work.path + "/" + top[0];
        wanted = top[0];
    }
    // As the Finder does, an existing item keeps its name and the new one is numbered.
    std::string dest = folder + "/" + wanted;
    for (int n = 2; lstat(dest.c_str(), &st) == 0; ++n) dest = folder + "/" + wanted + " " + std::to_string(n);
    if (rename(from.c_str(), dest.c_str()) != 0) {
        res.ok = false;
        res.error = dest + ": " + std::strerror(errno);
        return res;
    }
    if (from == work.path) work.path.clear();
    return res;
}

}  // namespace platform::ZipArchive
