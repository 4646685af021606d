#include "platform/archive/ZipArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <strings.h>
#include <fcntl.h>
#include <locale.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/files/FileTree.h"
#include "platform/posix/PosixFile.h"

namespace platform::ZipArchive {
namespace {

using posixfile::Fd;

constexpr int kMostWorkers = 8;
// Small files are mostly work for the file system, where more than four workers only wait for one
// another, and every worker reads the headers of the archive up to its own part: at most four
// when the files average less than this (measured here: 1,000 files of 20 KiB expand in 20 ms with
// four workers, 31 ms with eight; 20,000 files of 1 to 8 KiB in 0.25 s against 0.39 s; 200 files
// of 5 MB take eight, 0.08 s against 0.14 s with four).
constexpr long long kSmallFileAverage = 1 << 20;
constexpr int kMostSmallFileWorkers = 4;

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

// libarchive converts names between the archive's encoding and the current locale's; in the C
// locale it cannot convert any name that is not ASCII. Reading runs in a UTF-8 locale for this
// thread only, so that names flagged as UTF-8 and Unicode path fields come through as they are.
class Utf8Locale {
public:
    Utf8Locale() {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            locale_ = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
            if (locale_) break;
        }
        if (locale_) previous_ = uselocale(locale_);
    }
    ~Utf8Locale() {
        if (!locale_) return;
        uselocale(previous_);
        freelocale(locale_);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t locale_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};

bool IsUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t more;
        if (c < 0x80)
            more = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3;
        else
            return false;
        if (more > s.size() - i - 1) return false;
        for (; more > 0; --more)
            if ((static_cast<unsigned char>(s[++i]) & 0xC0) != 0x80) return false;
    }
    return true;
}

// The zip format's legacy encoding (IBM PC code page 437), upper half, for names stored without
// the UTF-8 flag that are not UTF-8 either.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string FromCp437(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        const char16_t u = c < 0x80 ? c : kCp437High[c - 0x80];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// A name as the archive means it, in UTF-8: flagged and Unicode-path names arrive as UTF-8; an
// unflagged name is taken as UTF-8 when it is (the Mac's own tools write them so), else in the
// legacy code page.
std::string Utf8Name(const char* mbs, const char* utf8) {
    std::string name = mbs ? mbs : utf8 ? utf8 : "";
    return IsUtf8(name) ? name : FromCp437(name);
}

std::string EntryName(archive_entry* entry) {
    return Utf8Name(archive_entry_pathname(entry), archive_entry_pathname_utf8(entry));
}

std::string LinkTarget(archive_entry* entry) {
    return Utf8Name(archive_entry_symlink(entry), archive_entry_symlink_utf8(entry));
}

// libarchive's messages, on one line.
std::string OneLine(const char* text, const char* fallback) {
    std::string s = text && *text ? text : fallback;
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string ArchiveError(archive* a, const char* fallback) { return OneLine(archive_error_string(a), fallback); }

// A name for a message, on one line: a very long one keeps its start and its end.
std::string Shown(std::string name) {
    constexpr std::size_t kHead = 60, kTail = 60;
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    if (name.size() <= kHead + kTail + 3) return name;
    std::size_t head = kHead, tail = name.size() - kTail;
    // Cut between characters, not inside one.
    while (head > 0 && (static_cast<unsigned char>(name[head]) & 0xC0) == 0x80) --head;
    while (tail < name.size() && (static_cast<unsigned char>(name[tail]) & 0xC0) == 0x80) ++tail;
    return name.substr(0, head) + "..." + name.substr(tail);
}

// The one place that decides whether an entry may be written, and where. Gives the entry's
// path components inside the destination folder, or an error text.
struct Verdict {
    std::string name;
    std::vector<std::string> parts;
    std::string error;
};

Verdict CheckEntry(archive_entry* entry) {
    Verdict v;
    const std::string name = EntryName(entry);
    v.name = Shown(name);
    if (name.empty()) {
        v.error = "entry without a name";
        return v;
    }
    if (name[0] == '/') {
        v.error = "absolute entry name refused: " + Shown(name);
        return v;
    }
    for (auto& part : Split(name)) {
        if (part == "..") {
            v.error = "entry name with \"..\" refused: " + Shown(name);
            v.parts.clear();
            return v;
        }
        if (!part.empty() && part != ".") v.parts.push_back(part);
    }
    if (v.parts.empty()) return v;  // "./": the folder itself
    if (archive_entry_hardlink(entry)) {
        v.error = "hard link entry refused: " + Shown(name);
        return v;
    }
    auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
        v.error = "entry of an unsupported kind refused: " + Shown(name);
        return v;
    }
    if (type == AE_IFLNK) {
        // A link may point only within the folder: what it points at must stay inside even when
        // later entries or later steps of the installation follow it.
        const std::string target = LinkTarget(entry);
        if (target.empty() || target[0] == '/') {
            v.error = "link pointing outside the folder refused: " + Shown(name);
            return v;
        }
        long depth = static_cast<long>(v.parts.size()) - 1;  // folders above the link
        for (auto& part : Split(target)) {
            if (part == "..") {
                if (--depth < 0) {
                    v.error = "link pointing outside the folder refused: " + Shown(name);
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

// The first four bytes of an AppleDouble file: the Finder's metadata of the file named without
// the "._", which the Mac's tools fold into that file instead of installing.
bool IsAppleDouble(const void* block, size_t size) {
    static const unsigned char kMagic[4] = {0x00, 0x05, 0x16, 0x07};
    return size >= 4 && std::memcmp(block, kMagic, 4) == 0;
}

// One entry's data, block by block. A warning on the data (a wrong CRC, a size that does not
// match) is damage like any error.
struct DataReader {
    archive* a;
    const std::string& name;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // 1: a block, 0: the end, -1: damage (error set).
    int Next(std::string& error) {
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return 0;
        if (r != ARCHIVE_OK) {
            error = "damaged entry \"" + name + "\": " + ArchiveError(a, "cannot be read");
            return -1;
        }
        return 1;
    }
};

// Writes are at most this long, and the archive is read in blocks of this size: a larger write
// makes the system find fresh large page-cache blocks for every call, whose first touch costs
// more than the copy itself.
constexpr std::size_t kIoBlock = 256u << 10;

// Streams the entry's data to the file (or, without one, only reads it through, so that its
// checksum and length are checked), starting with the block the reader holds when `held`.
// The file gets exactly the bytes the archive holds: a length that differs from what the headers
// declare is damage, and the file is never padded up to a declared size.
bool WriteData(DataReader& in, bool held, archive_entry* entry, int fd, std::string& error) {
    la_int64_t end = 0;
    for (int r = held ? 1 : in.Next(error); r != 0; r = in.Next(error)) {
        if (r < 0) return false;
        const char* p = static_cast<const char*>(in.block);
        size_t size = in.size;
        la_int64_t offset = in.offset;
        while (fd >= 0 && size > 0) {
            ssize_t w = pwrite(fd, p, std::min(size, kIoBlock), offset);
            if (w < 0) {
                if (errno == EINTR) continue;
                error = "\"" + in.name + "\": " + std::strerror(errno);
                return false;
            }
            p += w;
            offset += w;
            size -= static_cast<size_t>(w);
        }
        end = std::max(end, offset + static_cast<la_int64_t>(size));
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) != end) {
        error = "damaged entry \"" + in.name + "\": it holds " + std::to_string(end) + " bytes, its header says " +
                std::to_string(archive_entry_size(entry));
        return false;
    }
    return true;
}

// The folder that the last entry was written in (or the last folder entry itself), kept open so
// that the next entry in or below it does not walk down from the top again: a deep tree costs
// one step per entry, not one per level.
struct FolderCache {
    std::vector<std::string> parts;
    Fd fd;
};

// Opens the folders parts[0 .. count) below `root`, from the cache where it can.
Fd OpenParents(int root, const std::vector<std::string>& parts, std::size_t count, const FolderCache& cache,
               std::string& error) {
    std::size_t i = 0;
    int dir = root;
    if (cache.fd.Valid() && cache.parts.size() <= count &&
        std::equal(cache.parts.begin(), cache.parts.end(), parts.begin())) {
        i = cache.parts.size();
        dir = cache.fd.Get();
    }
    Fd held(fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!held.Valid()) error = std::strerror(errno);
    for (; held.Valid() && i < count; ++i) {
        held = OpenFolder(held.Get(), parts[i], error);
    }
    return held;
}

// Opens the folder that holds the entry's item and remembers it for the next entry.
Fd OpenParentCached(int root, const std::vector<std::string>& parts, FolderCache& cache, std::string& error) {
    const std::size_t depth = parts.size() - 1;
    Fd parent = OpenParents(root, parts, depth, cache, error);
    if (!parent.Valid()) return parent;
    cache.parts.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(depth));
    cache.fd = Fd(fcntl(parent.Get(), F_DUPFD_CLOEXEC, 0));
    return parent;
}

// A new file `name` in `dir`, never through a link; what stands in its way (not a folder) is
// removed first. Tried at once: in a fresh folder nothing is in the way as a rule.
Fd CreateFile(int dir, const std::string& name, const std::string& entryName, std::string& error) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    Fd f(openat(dir, name.c_str(), kFlags, 0600));
    if (!f.Valid() && errno == EEXIST) {
        if (!ClearPlace(dir, name, false, error)) return Fd();
        f = Fd(openat(dir, name.c_str(), kFlags, 0600));
    }
    if (!f.Valid()) error = "\"" + entryName + "\": " + std::strerror(errno);
    return f;
}

// What the first pass over the headers learnt of one entry.
struct Planned {
    enum class Role : unsigned char { Skip, Folder, File, CheckOnly, Link };
    Role role = Role::Skip;
    std::string name;      // as the archive means it, to recognise the entry on a second reading
    Verdict verdict;
    std::string path;      // the parts joined by "/"
    std::string linkTarget;
    mode_t perm = 0;
};

// The files an archive holds: how many, and their bytes.
struct FileTotals {
    long long count = 0, bytes = 0;
};

// A run of neighbouring entries that one worker takes at a time: few enough bytes that the work
// spreads evenly over the workers, enough entries that a worker does not read every header of
// the archive for nothing.
struct Batch {
    std::size_t first = 0, end = 0;
};

std::string Joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) s += '/';
        s += parts[i];
    }
    return s;
}

std::unique_ptr<archive, ArchiveCloser> OpenReader(const std::string& hostArchive, std::string& error) {
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), hostArchive.c_str(), kIoBlock) != ARCHIVE_OK) {
        error = "the archive cannot be opened: " + ArchiveError(a.get(), "unknown format");
        a.reset();
    }
    return a;
}

// The next header; a warning here (headers that disagree, a name that cannot be read) is damage
// too. 1: a header, 0: the end, -1: damage (error set).
int NextHeader(archive* a, archive_entry*& entry, std::string& error) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return 0;
    if (r == ARCHIVE_OK) return 1;
    const std::string name = r == ARCHIVE_WARN ? Shown(EntryName(entry)) : std::string();
    error = (name.empty() ? std::string("damaged archive: ") : "damaged entry \"" + name + "\": ") +
            ArchiveError(a, "cannot be read");
    return -1;
}

// First pass: every header read and every name checked, before anything is written. Settles
// what each entry becomes: the last entry of a name is the one installed (earlier files of that
// name are read through for their checksum only); a name that is a folder for some entries and a
// file or link for others is refused, whatever their order, so that no entry can reach through
// a link and the workers never race for one name.
bool Plan(archive* a, std::vector<Planned>& plan, std::vector<Batch>& batches, FileTotals& files,
          std::string& error) {
    constexpr std::size_t kBatchBytes = 1u << 20, kBatchEntries = 64;
    std::unordered_set<std::string> folders;
    std::unordered_map<std::string, std::size_t> lastItem;   // non-folder name -> its last entry
    std::size_t batchBytes = 0;
    archive_entry* entry;
    for (;;) {
        const int r = NextHeader(a, entry, error);
        if (r < 0) return false;
        if (r == 0) break;
        Planned p;
        p.name = EntryName(entry);
        p.verdict = CheckEntry(entry);
        p.perm = archive_entry_perm(entry) & 0777;
        if (!p.verdict.error.empty()) {
            error = p.verdict.error;
            return false;
        }
        const auto& parts = p.verdict.parts;
        p.path = Joined(parts, parts.size());
        // Finder metadata that the Mac's own tools fold into the items; nothing to write here.
        if (!parts.empty() && parts.front() != "__MACOSX") {
            const auto type = archive_entry_filetype(entry);
            p.role = type == AE_IFDIR ? Planned::Role::Folder
                     : type == AE_IFLNK ? Planned::Role::Link
                                        : Planned::Role::File;
            if (p.role == Planned::Role::Link) p.linkTarget = LinkTarget(entry);
            // The folders above it, longest first: once one is known, so are those above it.
            for (std::size_t n = parts.size() - (p.role == Planned::Role::Folder ? 0 : 1); n > 0; --n)
                if (!folders.insert(Joined(parts, n)).second) break;
            if (p.role != Planned::Role::Folder) {
                auto [it, fresh] = lastItem.try_emplace(p.path, plan.size());
                if (!fresh) {
                    Planned& earlier = plan[it->second];
                    earlier.role = earlier.role == Planned::Role::File ? Planned::Role::CheckOnly : Planned::Role::Skip;
                    it->second = plan.size();
                }
            }
            if (p.role == Planned::Role::File) {
                if (batches.empty() || batchBytes >= kBatchBytes || batches.back().end - batches.back().first >= kBatchEntries) {
                    batches.push_back({plan.size(), plan.size()});
                    batchBytes = 0;
                }
                const auto size = std::max<la_int64_t>(archive_entry_size(entry), 0);
                batchBytes += static_cast<std::size_t>(size);
                ++files.count;
                files.bytes += size;
            }
        }
        plan.push_back(std::move(p));
        if (!batches.empty()) batches.back().end = plan.size();
    }
    for (const auto& [name, index] : lastItem) {
        if (!folders.count(name)) continue;
        const Planned& p = plan[index];
        error = p.role == Planned::Role::Link ? "path through a symbolic link refused: " + Shown(name)
                                              : "\"" + Shown(name) + "\": a file where the archive has a folder";
        return false;
    }
    return true;
}

// Second pass, before any file: the folders, in the archive's order, each before what it holds.
bool MakeFolders(int root, const std::vector<Planned>& plan, long long& written, std::string& error) {
    FolderCache cache;
    std::unordered_set<std::string> made;   // folders that stand already
    for (const Planned& p : plan) {
        if (p.role == Planned::Role::Skip) continue;
        const auto& parts = p.verdict.parts;
        if (p.role != Planned::Role::Folder) {
            const std::size_t slash = p.path.rfind('/');
            if (slash == std::string::npos || !made.insert(p.path.substr(0, slash)).second) continue;
            if (!OpenParentCached(root, parts, cache, error).Valid()) return false;
            continue;
        }
        made.insert(p.path);
        Fd parent = OpenParentCached(root, parts, cache, error);
        if (!parent.Valid()) return false;
        const std::string& leaf = parts.back();
        if (!ClearPlace(parent.Get(), leaf, true, error)) return false;
        Fd f = OpenFolder(parent.Get(), leaf, error);
        if (!f.Valid()) return false;
        if (p.perm) fchmod(f.Get(), p.perm | 0700);  // we must be able to fill it
        cache.parts = parts;
        cache.fd = std::move(f);
        ++written;
    }
    return true;
}

// A run of batches that one worker starts on; once it is done, the worker helps with the
// others. Each worker reads the headers of its own part, not those of the whole archive.
struct Region {
    std::size_t end = 0;
    std::atomic<std::size_t> next{0};
};

// What the workers share.
struct Expansion {
    const std::string& archivePath;
    int root;
    const std::vector<Planned>& plan;
    const std::vector<Batch>& batches;
    std::vector<Region> regions;
    std::atomic<bool> failed{false};
    std::atomic<long long> written{0};
    std::mutex lock;                 // guards the two below
    std::size_t errorAt = SIZE_MAX;  // the earliest entry that failed
    std::string error;

    // `count` regions of about the same number of bytes.
    Expansion(const std::string& path, int rootFd, const std::vector<Planned>& p, const std::vector<Batch>& b,
              std::size_t count)
        : archivePath(path), root(rootFd), plan(p), batches(b), regions(count) {
        std::size_t first = 0;
        for (std::size_t r = 0; r < count; ++r) {
            // Batches hold about the same number of bytes, but for single large files.
            const std::size_t end = r + 1 == count ? b.size() : b.size() * (r + 1) / count;
            regions[r].next = first;
            regions[r].end = std::max(end, first);
            first = regions[r].end;
        }
    }

    void Fail(std::size_t at, const std::string& why) {
        std::lock_guard<std::mutex> hold(lock);
        if (at < errorAt) errorAt = at, error = why;
        failed = true;
    }
};

// A new file at `path` below `root` in one call, when the system can promise that no part of
// the path is a symbolic link and that it stays beneath `root`. Invalid when anything is in the
// way or the system cannot promise it: the caller then walks folder by folder.
Fd CreateBeneath(int root, const std::string& path) {
    open_how how{};
    how.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    how.mode = 0600;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return Fd(static_cast<int>(syscall(SYS_openat2, root, path.c_str(), &how, sizeof how)));
}

// One file entry, its reader standing at its header.
bool WriteFileEntry(archive* a, archive_entry* entry, const Planned& p, int root, FolderCache& cache,
                    bool& written, std::string& error) {
    written = false;
    DataReader in{a, p.verdict.name};
    if (p.role == Planned::Role::CheckOnly) return WriteData(in, false, entry, -1, error);
    const auto& parts = p.verdict.parts;
    const std::string& leaf = parts.back();
    bool held = false;
    if (leaf.size() > 2 && leaf.compare(0, 2, "._") == 0) {
        const int r = in.Next(error);
        if (r < 0) return false;
        if (r > 0 && IsAppleDouble(in.block, in.size)) return WriteData(in, true, entry, -1, error);
        held = r > 0;
    }
    // Folder by folder only where the one call could not make it; a failed file is removed the
    // same careful way.
    Fd parent;
    Fd f = CreateBeneath(root, p.path);
    if (!f.Valid()) {
        parent = OpenParentCached(root, parts, cache, error);
        if (!parent.Valid()) return false;
        f = CreateFile(parent.Get(), leaf, p.verdict.name, error);
        if (!f.Valid()) return false;
    }
    auto removeIt = [&] {
        if (!parent.Valid()) parent = OpenParentCached(root, parts, cache, error);
        if (parent.Valid()) unlinkat(parent.Get(), leaf.c_str(), 0);
    };
    if (!WriteData(in, held, entry, f.Get(), error)) {
        removeIt();
        return false;
    }
    const mode_t perm = archive_entry_perm(entry) & 0777;
    fchmod(f.Get(), perm ? perm : 0644);
    if (archive_entry_mtime_is_set(entry)) {
        timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
        futimens(f.Get(), times);
    }
    if (const int err = f.Close()) {
        error = "\"" + p.verdict.name + "\": " + std::strerror(err);
        removeIt();
        return false;
    }
    written = true;
    return true;
}

// One worker: its own reader over the archive, taking batches of files that no other worker has
// taken, from its own region first, until none is left or some worker failed.
void Work(Expansion& x, std::size_t first) {
    Utf8Locale utf8;
    std::string error;
    std::unique_ptr<archive, ArchiveCloser> a;
    std::size_t at = 0;   // headers read so far
    archive_entry* entry = nullptr;
    FolderCache cache;
    const std::size_t count = x.regions.size();
    for (std::size_t k = 0; k < count && !x.failed; ++k) {
        Region& region = x.regions[(first + k) % count];
        for (std::size_t b; !x.failed && (b = region.next.fetch_add(1)) < region.end;) {
            for (std::size_t i = x.batches[b].first; i < x.batches[b].end && !x.failed; ++i) {
                const Planned& p = x.plan[i];
                if (p.role != Planned::Role::File && p.role != Planned::Role::CheckOnly) continue;
                // A reader goes forward only: for an entry behind it, a fresh one.
                if (!a || i < at) {
                    a = OpenReader(x.archivePath, error);
                    at = 0;
                    if (!a) {
                        x.Fail(i, error);
                        return;
                    }
                }
                // Headers up to this entry's; the data of those passed over is skipped, not read.
                while (at <= i) {
                    const int r = NextHeader(a.get(), entry, error);
                    if (r <= 0) {
                        x.Fail(at, r < 0 ? error : "damaged archive: it ended early");
                        return;
                    }
                    ++at;
                }
                if (EntryName(entry) != p.name) {
                    x.Fail(i, "damaged archive: its entries changed while it was read");
                    return;
                }
                bool written = false;
                if (!WriteFileEntry(a.get(), entry, p, x.root, cache, written, error)) {
                    x.Fail(i, error);
                    return;
                }
                if (written) ++x.written;
            }
        }
    }
}

// Last, the links, in the archive's order, each beneath the folder and never through another.
bool MakeLinks(int root, const std::vector<Planned>& plan, long long& written, std::string& error) {
    FolderCache cache;
    for (const Planned& p : plan) {
        if (p.role != Planned::Role::Link) continue;
        Fd parent = OpenParentCached(root, p.verdict.parts, cache, error);
        if (!parent.Valid()) return false;
        const std::string& leaf = p.verdict.parts.back();
        if (!ClearPlace(parent.Get(), leaf, false, error)) return false;
        if (symlinkat(p.linkTarget.c_str(), parent.Get(), leaf.c_str()) != 0) {
            error = "\"" + p.verdict.name + "\": " + std::strerror(errno);
            return false;
        }
        ++written;
    }
    return true;
}

int MachineWorkers() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n, 1, kMostWorkers);
}

}  // namespace

Result ExpandInto(const std::string& hostArchive, const std::string& hostFolder, int workers) {
    Result res;
    Utf8Locale utf8;
    std::vector<Planned> plan;
    std::vector<Batch> batches;
    FileTotals files;
    {
        auto a = OpenReader(hostArchive, res.error);
        if (!a) return res;
        if (!Plan(a.get(), plan, batches, files, res.error)) return res;
    }
    if (!posixfile::MakeFolders(hostFolder)) {
        res.error = hostFolder + ": " + std::strerror(errno);
        return res;
    }
    Fd root(open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) {
        res.error = hostFolder + ": " + std::strerror(errno);
        return res;
    }
    long long written = 0;
    if (!MakeFolders(root.Get(), plan, written, res.error)) return res;

    int most = workers > 0 ? workers : MachineWorkers();
    if (workers <= 0 && files.count > 0 && files.bytes / files.count < kSmallFileAverage)
        most = std::min(most, kMostSmallFileWorkers);
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(std::clamp(most, 1, kMostWorkers)), batches.size());
    Expansion x(hostArchive, root.Get(), plan, batches, std::max<std::size_t>(count, 1));
    if (count > 0) {
        std::vector<std::thread> pool;
        try {
            for (std::size_t i = 1; i < count; ++i) pool.emplace_back([&x, i] { Work(x, i); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones there are take all the batches.
        }
        Work(x, 0);
        for (auto& t : pool) t.join();
    }
    if (x.failed) {
        res.error = x.error;
        return res;
    }
    written += x.written;
    if (!MakeLinks(root.Get(), plan, written, res.error)) return res;
    res.entries = written;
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
        ~WorkFolder() {
            if (!path.empty()) FileTree::RemoveHost(path);
        }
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
    // As the Finder does, an existing item keeps its name and the new one is numbered; never
    // over an item, not even one put there a moment ago.
    std::string dest = folder + "/" + wanted;
    int placed = -1;
    for (int n = 2; placed != 0 && n < 10000; ++n) {
        placed = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE);
        if (placed != 0 && errno != EEXIST) break;
        if (placed != 0) dest = folder + "/" + wanted + " " + std::to_string(n);
    }
    if (placed != 0) {
        res.ok = false;
        res.error = dest + ": " + std::strerror(errno);
        return res;
    }
    if (from == work.path) work.path.clear();
    return res;
}

}  // namespace platform::ZipArchive
