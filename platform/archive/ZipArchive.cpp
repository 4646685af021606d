#include "platform/archive/ZipArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <strings.h>
#include <fcntl.h>
#include <locale.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/archive/CpuSpread.h"
#include "platform/archive/ExpansionPace.h"
#include "platform/archive/ZipDirectory.h"
#include "platform/files/CrashPoint.h"
#include "platform/files/FileTree.h"
#include "platform/posix/PosixFile.h"

namespace platform::ZipArchive {
namespace {

using posixfile::Fd;
using ZipDirectory::Entry;

constexpr int kMostWorkers = 8;
// Small files are mostly work for the file system, where more than four workers only wait for one
// another: at most four when the files average less than this (measured here: 1,000 files of
// 20 KiB expand in 20 ms with four workers, 31 ms with eight; 20,000 files of 1 to 8 KiB in
// 0.25 s against 0.39 s; 200 files of 5 MB take eight, 0.08 s against 0.14 s with four).
constexpr long long kSmallFileAverage = 1 << 20;
constexpr int kMostSmallFileWorkers = 4;
// Large files are mostly fresh pages of the system's file cache to fill, which several workers
// find no faster than a few: past four they take turns for the memory, each waiting on a CPU
// (measured here: 16 files of 256 MiB stored expand in 1.9 s on 5.9 s of CPU with four workers,
// 2.3 s on 8.2 s of CPU with eight).
constexpr long long kLargeFileAverage = 32 << 20;
constexpr int kMostLargeFileWorkers = 4;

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
// locale it cannot convert any name that is not ASCII, and says so as a warning. Reading runs in
// a UTF-8 locale for this thread only.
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

// A link's text as libarchive read it from the entry's data, which the directory says is
// `declared` bytes long; "" and `error` when it is not. libarchive gives the text only up to its
// first NUL byte, so a shorter one held a NUL byte, which every system call would cut it at.
std::string LinkTarget(archive_entry* entry, std::uint64_t declared, const std::string& shown, std::string& error) {
    const char* mbs = archive_entry_symlink(entry);
    const char* utf8 = archive_entry_symlink_utf8(entry);
    const char* text = mbs ? mbs : utf8 ? utf8 : "";
    const std::size_t length = std::strlen(text);
    if (length != declared) {
        error = "damaged entry \"" + shown + "\": " +
                (length < declared ? "a link's text holds a NUL byte" : "its link's text is longer than its header says");
        return {};
    }
    return ZipDirectory::Utf8Name(text);
}

// Whether libarchive, which read the entry's local header (and a Unicode path field there), names
// the entry as the directory does: its name may differ only by the normal form it gives UTF-8
// names (composed), which `scratch` is used to find. The directory's name is the one installed;
// a reader that sees another would have been shown something else.
bool SameNameAsLibarchive(archive_entry* entry, const std::string& name, archive_entry* scratch) {
    const char* mbs = archive_entry_pathname(entry);
    if (!mbs) return false;
    if (name == mbs) return true;
    if (!ZipDirectory::IsUtf8(mbs)) return ZipDirectory::Utf8Name(mbs) == name;
    archive_entry_update_pathname_utf8(scratch, name.c_str());
    const char* composed = archive_entry_pathname(scratch);
    return composed && std::strcmp(composed, mbs) == 0;
}

struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ScratchEntry = std::unique_ptr<archive_entry, EntryDeleter>;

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

// The one place that decides whether an entry may be written, and where: the path of its item
// inside the destination folder, or an error text. A link's text is judged once it has been read
// (LinkLeadsOut).
struct Verdict {
    std::string path;
    std::string error;
};

Verdict CheckEntry(const Entry& e) {
    Verdict v;
    const std::string& name = e.name;
    using FileTree::NameFault;
    switch (const NameFault fault = ZipDirectory::EntryPath(e, v.path)) {
    case NameFault::None: break;
    case NameFault::Empty: v.error = "entry without a name"; break;
    case NameFault::Absolute: v.error = "absolute entry name refused: " + Shown(name); break;
    case NameFault::Climbs: v.error = "entry name with \"..\" refused: " + Shown(name); break;
    default: v.error = "damaged entry \"" + Shown(name) + "\": " + FileTree::NameFaultText(fault); break;
    }
    if (!v.error.empty()) return v;
    if (v.path.empty() && e.kind != Entry::Kind::Folder)
        v.error = "damaged entry \"" + Shown(name) + "\": a file or link that names the folder itself";
    else if (!v.path.empty() && e.kind == Entry::Kind::Other)
        v.error = "entry of an unsupported kind refused: " + Shown(name);
    return v;
}

// A link may point only within the folder, by the one rule for links: what it points at stays
// inside even when later entries, other links or later steps of the installation follow it.
bool LinkLeadsOut(const std::string& path, const std::string& target) {
    const long depth = static_cast<long>(std::count(path.begin(), path.end(), '/'));   // folders above it
    return !FileTree::LinkTextStaysBeneath(depth, target);
}

// Opens (creating when missing) the folder `name` inside `dir`, never through a link.
Fd OpenFolder(int dir, const std::string& name, std::string& error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return Fd(fd);
        if (errno == ENOENT) CrashPoint::StepAt("mkdir", dir, name.c_str());
        if (errno == ENOENT && mkdirat(dir, name.c_str(), 0777) == 0) continue;
        if (errno == ENOENT || errno == EEXIST) continue;
        struct stat st {};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            error = "path through a symbolic link refused: " + name;
        else
            error = "\"" + name + "\": " + std::strerror(errno);
        return Fd();
    }
    error = "\"" + name + "\": cannot create folder";
    return Fd();
}

// Removes whatever non-folder item stands at `name`, so that the archive's item replaces it.
bool ClearPlace(int dir, const std::string& name, bool keepFolder, std::string& error) {
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (S_ISDIR(st.st_mode)) {
        if (keepFolder) return true;
        error = "\"" + name + "\": a folder is in the way";
        return false;
    }
    CrashPoint::StepAt("unlink", dir, name.c_str());
    if (unlinkat(dir, name.c_str(), 0) != 0) {
        error = "\"" + name + "\": " + std::strerror(errno);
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
// The file gets exactly the bytes the archive holds: a length that differs from what the directory
// declares (and the room check counted) is damage, and the file is never padded up to a declared size.
bool WriteData(DataReader& in, bool held, std::uint64_t declared, int fd, std::string& error) {
    la_int64_t end = 0;
    // One step a file, before its first bytes.
    bool first = true;
    for (int r = held ? 1 : in.Next(error); r != 0; r = in.Next(error)) {
        if (r < 0) return false;
        const char* p = static_cast<const char*>(in.block);
        size_t size = in.size;
        la_int64_t offset = in.offset;
        if (fd >= 0 && size > 0 && first) {
            CrashPoint::StepOn("write", fd);
            first = false;
        }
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
    if (static_cast<std::uint64_t>(end) != declared) {
        error = "damaged entry \"" + in.name + "\": it holds " + std::to_string(end) + " bytes, its header says " +
                std::to_string(declared);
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
    if (!held.Valid()) error = std::string("a folder cannot be held open: ") + std::strerror(errno);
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
    CrashPoint::StepAt("create", dir, name.c_str());
    Fd f(openat(dir, name.c_str(), kFlags, 0600));
    if (!f.Valid() && errno == EEXIST) {
        if (!ClearPlace(dir, name, false, error)) return Fd();
        CrashPoint::StepAt("create", dir, name.c_str());
        f = Fd(openat(dir, name.c_str(), kFlags, 0600));
    }
    if (!f.Valid()) error = "\"" + entryName + "\": " + std::strerror(errno);
    return f;
}

// What the directory says of one entry, as the expansion will treat it.
struct Planned {
    enum class Role : unsigned char { Skip, Folder, File, CheckOnly, Link };
    std::string_view path;        // the parts joined by "/", kept in the plan's name store
    std::uint64_t localOffset = 0;
    std::uint64_t next = 0;       // where the next local header (or the directory) begins
    std::uint16_t perm = 0;
    Role role = Role::Skip;
};
// What the plan holds for each entry, whatever the archive: about 40 bytes and the entry's path
// (and its share of two hash tables), so that 100,000 entries take a few MiB.
static_assert(sizeof(Planned) <= 40);

// Paths, each kept once in large blocks that never move, so that views of them stay valid; a
// few bytes more than the names themselves, however many entries there are.
class NameStore {
public:
    std::string_view Add(const std::string& s) {
        constexpr std::size_t kBlock = 1u << 20;
        if (blocks_.empty() || size_ - used_ < s.size()) {
            size_ = std::max(kBlock, s.size());
            // Left as it comes: only the bytes written are ever read, and a block filled with
            // zeros first would touch every page of it for a few names.
            blocks_.push_back(std::unique_ptr<char[]>(new char[size_]));
            used_ = 0;
        }
        char* at = blocks_.back().get() + used_;
        std::memcpy(at, s.data(), s.size());
        used_ += s.size();
        return {at, s.size()};
    }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0, size_ = 0;
};

struct LinkPlan {
    std::size_t index = 0;
    std::uint64_t recordOffset = 0;
    std::uint32_t recordSize = 0;
    std::uint64_t size = 0;   // of its text, as the directory declares it
    std::string name;         // the entry's name, as the directory gives it
    std::string target;
};

// A run of neighbouring entries in the directory that one worker takes at a time: few enough
// bytes that the work spreads evenly over the workers, and their records, which lie side by side.
struct Batch {
    std::size_t first = 0, end = 0;
    std::uint64_t recordsFrom = 0, recordsTo = 0;
    bool data = false;   // some entry's data is to be read
};

// The files an archive holds: how many, and their bytes.
struct FileTotals {
    long long count = 0, bytes = 0;
};

struct Plan {
    NameStore names;
    std::vector<Planned> entries;   // in the directory's order
    std::vector<Batch> batches;
    std::vector<LinkPlan> links;
    FileTotals files;
    std::uint64_t directoryOffset = 0;
};

std::vector<std::string> PartsOf(std::string_view path) { return Split(std::string(path)); }

// The archive as libarchive is given it: the file up to its central directory, then a directory
// of only some entries' records (copied as they are, so their offsets still hold), then end
// records for it. libarchive keeps the whole directory it reads in memory; each reader sees only
// the few entries it works on, so memory does not grow with the archive.
class PartialView {
public:
    PartialView(int fd, std::uint64_t directoryOffset) : fd_(fd), directoryOffset_(directoryOffset) {}

    // A reader over the file and `records` (whole records of the real directory, `count` of them).
    std::unique_ptr<archive, ArchiveCloser> Open(const std::string& records, std::uint64_t count, std::string& error) {
        tail_ = records + ZipDirectory::EndRecords(count, directoryOffset_, records.size());
        position_ = 0;
        if (buffer_.empty()) buffer_.resize(kIoBlock);
        std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
        archive_read_support_format_zip_seekable(a.get());
        archive_read_set_read_callback(a.get(), &PartialView::Read);
        archive_read_set_seek_callback(a.get(), &PartialView::Seek);
        archive_read_set_skip_callback(a.get(), &PartialView::Skip);
        archive_read_set_callback_data(a.get(), this);
        if (archive_read_open1(a.get()) != ARCHIVE_OK) {
            error = "the archive cannot be opened: " + ArchiveError(a.get(), "unknown format");
            a.reset();
        }
        return a;
    }

private:
    std::uint64_t Size() const { return directoryOffset_ + tail_.size(); }

    static la_ssize_t Read(archive* a, void* self, const void** buffer) {
        auto* v = static_cast<PartialView*>(self);
        if (v->position_ >= v->Size()) return 0;
        if (v->position_ >= v->directoryOffset_) {
            const std::size_t at = static_cast<std::size_t>(v->position_ - v->directoryOffset_);
            *buffer = v->tail_.data() + at;
            v->position_ += v->tail_.size() - at;
            return static_cast<la_ssize_t>(v->tail_.size() - at);
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kIoBlock, v->directoryOffset_ - v->position_));
        bool failed = false;
        const std::size_t got =
            posixfile::ReadUpTo(v->fd_, v->buffer_.data(), n, failed, static_cast<off_t>(v->position_));
        if (failed || got < n) {
            archive_set_error(a, failed ? errno : EIO, "the archive cannot be read");
            return -1;
        }
        *buffer = v->buffer_.data();
        v->position_ += got;
        return static_cast<la_ssize_t>(got);
    }
    static la_int64_t Seek(archive*, void* self, la_int64_t offset, int whence) {
        auto* v = static_cast<PartialView*>(self);
        const auto base = static_cast<la_int64_t>(whence == SEEK_SET   ? 0
                                                  : whence == SEEK_CUR ? v->position_
                                                                       : v->Size());
        const la_int64_t to = base + offset;
        if (to < 0) return ARCHIVE_FATAL;
        v->position_ = static_cast<std::uint64_t>(to);
        return to;
    }
    static la_int64_t Skip(archive*, void* self, la_int64_t request) {
        auto* v = static_cast<PartialView*>(self);
        const auto n = static_cast<la_int64_t>(std::min<std::uint64_t>(
            static_cast<std::uint64_t>(std::max<la_int64_t>(request, 0)), v->Size() - std::min(v->position_, v->Size())));
        v->position_ += static_cast<std::uint64_t>(n);
        return n;
    }

    int fd_;
    std::uint64_t directoryOffset_;
    std::string tail_;
    std::uint64_t position_ = 0;
    std::vector<char> buffer_;
};

bool ReadRecords(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
    out.resize(size);
    bool failed = false;
    return posixfile::ReadUpTo(fd, out.data(), size, failed, static_cast<off_t>(offset)) == size && !failed;
}

// The next header; a warning here (headers that disagree, a name that cannot be read) is damage
// too. 1: a header, 0: the end, -1: damage (error set).
int NextHeader(archive* a, archive_entry*& entry, std::string& error) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return 0;
    if (r == ARCHIVE_OK) return 1;
    const char* mbs = r == ARCHIVE_WARN ? archive_entry_pathname(entry) : nullptr;
    const std::string name = mbs ? Shown(ZipDirectory::Utf8Name(mbs)) : std::string();
    error = (name.empty() ? std::string("damaged archive: ") : "damaged entry \"" + name + "\": ") +
            ArchiveError(a, "cannot be read");
    return -1;
}

// The indexes first .. end, in the order of their local headers in the file (libarchive's order).
void FileOrder(const std::vector<Planned>& entries, std::size_t first, std::size_t end, std::vector<std::size_t>& order) {
    order.resize(end - first);
    std::iota(order.begin(), order.end(), first);
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return entries[x].localOffset < entries[y].localOffset; });
}

// The links' texts, read before anything is written, a few links to each reader.
bool ReadLinkTargets(int fd, Plan& plan, std::string& error) {
    constexpr std::size_t kPerReader = 64;
    PartialView view(fd, plan.directoryOffset);
    ScratchEntry scratch(archive_entry_new());
    for (std::size_t first = 0; first < plan.links.size(); first += kPerReader) {
        const std::size_t end = std::min(plan.links.size(), first + kPerReader);
        std::string records, one;
        for (std::size_t i = first; i < end; ++i) {
            if (!ReadRecords(fd, plan.links[i].recordOffset, plan.links[i].recordSize, one)) {
                error = "damaged archive: its central directory cannot be read";
                return false;
            }
            records += one;
        }
        std::vector<std::size_t> order(end - first);
        std::iota(order.begin(), order.end(), first);
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            return plan.entries[plan.links[x].index].localOffset < plan.entries[plan.links[y].index].localOffset;
        });
        auto a = view.Open(records, end - first, error);
        if (!a) return false;
        archive_entry* entry = nullptr;
        for (std::size_t i : order) {
            if (NextHeader(a.get(), entry, error) <= 0) {
                if (error.empty()) error = "damaged archive: a link cannot be read";
                return false;
            }
            LinkPlan& link = plan.links[i];
            const std::string shown = Shown(link.name);
            if (!SameNameAsLibarchive(entry, link.name, scratch.get())) {
                error = "damaged entry \"" + shown + "\": its local header names another entry";
                return false;
            }
            std::string why;
            link.target = LinkTarget(entry, link.size, shown, why);
            if (!why.empty()) {
                error = why;
                return false;
            }
        }
    }
    for (const LinkPlan& link : plan.links) {
        const std::string path(plan.entries[link.index].path);
        const FileTree::NameFault fault = FileTree::CheckName(link.target, nullptr, true);
        if (fault == FileTree::NameFault::LongPart || fault == FileTree::NameFault::Long) {
            error = "damaged entry \"" + Shown(link.name) + "\": its link's text is refused, " +
                    FileTree::NameFaultText(fault);
            return false;
        }
        if (LinkLeadsOut(path, link.target)) {
            error = "link pointing outside the folder refused: " + Shown(path);
            return false;
        }
    }
    return true;
}

// First pass: the whole central directory read and every name checked, before anything is
// written. Settles what each entry becomes: the last entry of a name is the one installed
// (earlier files of that name are read through for their checksum only); a name that is a folder
// for some entries and a file or link for others is refused, whatever their order, so that no
// entry can reach through a link and the workers never race for one name.
bool MakePlan(int fd, Plan& plan, std::string& error) {
    constexpr std::size_t kBatchBytes = 1u << 20, kBatchEntries = 64;
    ZipDirectory::Reader directory;
    if (!directory.Open(fd, error)) return false;
    plan.directoryOffset = directory.DirectoryOffset();
    plan.entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(directory.Count(), 1u << 20)));
    std::unordered_set<std::string_view> folders;
    std::unordered_map<std::string_view, std::size_t> lastItem;   // non-folder name -> its last entry
    std::size_t batchBytes = 0;
    Entry e;
    for (;;) {
        const int r = directory.Next(e, error);
        if (r < 0) return false;
        if (r == 0) break;
        const Verdict v = CheckEntry(e);
        if (!v.error.empty()) {
            error = v.error;
            return false;
        }
        const std::size_t index = plan.entries.size();
        Planned p;
        p.localOffset = e.localOffset;
        p.perm = static_cast<std::uint16_t>(e.mode & 0777);
        p.path = plan.names.Add(v.path);
        if (!v.path.empty() && !ZipDirectory::IsFinderMetadata(v.path)) {
            p.role = e.kind == Entry::Kind::Folder ? Planned::Role::Folder
                     : e.kind == Entry::Kind::Link ? Planned::Role::Link
                                                   : Planned::Role::File;
            if (p.role == Planned::Role::Link)
                plan.links.push_back({index, e.recordOffset, e.recordSize, e.size, e.name, {}});
            // The folders above it, longest first: once one is known, so are those above it.
            std::size_t length = p.role == Planned::Role::Folder ? p.path.size() : p.path.rfind('/');
            while (length != std::string_view::npos && length > 0) {
                if (!folders.insert(p.path.substr(0, length)).second) break;
                length = p.path.rfind('/', length - 1);
            }
            if (p.role != Planned::Role::Folder) {
                auto [it, fresh] = lastItem.try_emplace(p.path, index);
                if (!fresh) {
                    Planned& earlier = plan.entries[it->second];
                    earlier.role = earlier.role == Planned::Role::File ? Planned::Role::CheckOnly : Planned::Role::Skip;
                    it->second = index;
                }
            }
        }
        if (plan.batches.empty() || batchBytes >= kBatchBytes ||
            plan.batches.back().end - plan.batches.back().first >= kBatchEntries) {
            plan.batches.push_back({index, index, e.recordOffset, e.recordOffset, false});
            batchBytes = 0;
        }
        Batch& batch = plan.batches.back();
        batch.end = index + 1;
        batch.recordsTo = e.recordOffset + e.recordSize;
        if (p.role == Planned::Role::File) {
            batch.data = true;
            batchBytes += static_cast<std::size_t>(std::min<std::uint64_t>(e.size, SIZE_MAX / 2));
            ++plan.files.count;
            plan.files.bytes += static_cast<long long>(std::min<std::uint64_t>(e.size, LLONG_MAX / 2));
        }
        plan.entries.push_back(p);
    }
    // Folders alone, Finder metadata or the folder itself install nothing: such an archive
    // would put an empty folder where an installation was.
    if (lastItem.empty()) {
        error = "damaged archive: it holds nothing to install";
        return false;
    }
    for (const auto& [name, index] : lastItem) {
        if (!folders.count(name)) continue;
        const Planned& p = plan.entries[index];
        error = p.role == Planned::Role::Link ? "path through a symbolic link refused: " + Shown(std::string(name))
                                              : "a file where the archive has a folder: \"" + Shown(std::string(name)) + "\"";
        return false;
    }
    // The local headers, in the file's order, follow one another from the first byte to the
    // directory: each entry's place ends where the next begins, so that no entry the directory
    // leaves out can hide between them, and no two share one place.
    std::vector<std::size_t> order;
    FileOrder(plan.entries, 0, plan.entries.size(), order);
    std::uint64_t expected = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        Planned& p = plan.entries[order[k]];
        if (k == 0 && p.localOffset != 0) {
            error = "damaged archive: " + std::to_string(p.localOffset) +
                    " bytes before its first entry belong to no entry its central directory lists";
            return false;
        }
        if (k > 0 && p.localOffset == expected) {
            error = "damaged archive: its central directory lists two entries at one place";
            return false;
        }
        expected = p.localOffset;
        p.next = k + 1 < order.size() ? plan.entries[order[k + 1]].localOffset : plan.directoryOffset;
    }
    return ReadLinkTargets(fd, plan, error);
}

// The entry's local header is where the directory says, names the same entry, and its data ends
// where the next entry begins (but for its data descriptor).
bool CheckLocal(int fd, const Entry& e, std::uint64_t next, std::string& error) {
    constexpr std::size_t kLocalSize = 30;
    std::string header;
    const std::string entry = "damaged entry \"" + Shown(e.name) + "\": ";
    if (!ReadRecords(fd, e.localOffset, kLocalSize + e.rawName.size(), header) ||
        std::memcmp(header.data(), "PK\x03\x04", 4) != 0) {
        error = entry + "its local header is not where the central directory says";
        return false;
    }
    const auto* h = reinterpret_cast<const unsigned char*>(header.data());
    const std::size_t nameLength = h[26] | (h[27] << 8), extraLength = h[28] | (h[29] << 8);
    if (nameLength != e.rawName.size() || header.compare(kLocalSize, nameLength, e.rawName) != 0) {
        error = entry + "its local header names another entry";
        return false;
    }
    const std::uint64_t dataAt = e.localOffset + kLocalSize + nameLength + extraLength;
    if (e.packedSize > next || dataAt > next - e.packedSize) {
        error = entry + "its data runs into the entry after it";
        return false;
    }
    const std::uint64_t gap = next - dataAt - e.packedSize;
    const bool described = (e.flags & 0x08) != 0;   // a data descriptor follows the data
    if (described ? gap != 12 && gap != 16 && gap != 20 && gap != 24 : gap != 0) {
        error = entry + std::to_string(gap) + " bytes after it belong to no entry the central directory lists";
        return false;
    }
    return true;
}

// How many entries, from the first, have their folders standing. A worker that needs more waits
// asleep, and is woken only once the count reaches what it waits for: the folder pass raises the
// count at every entry, and neither side spins or yields its CPU meanwhile.
class FolderCount {
public:
    // Raises the count to `to`, never lowers it.
    void RaiseTo(std::size_t to) {
        std::size_t now = count_.load();
        while (now < to && !count_.compare_exchange_weak(now, to)) {
        }
        if (to < lowestWanted_.load()) return;
        std::lock_guard<std::mutex> hold(mutex_);
        lowestWanted_ = SIZE_MAX;
        raised_.notify_all();
    }

    // Until the count is at least `n`.
    void WaitFor(std::size_t n) {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            // Noted before the count is looked at: a raise after this look sees the note.
            if (n < lowestWanted_.load()) lowestWanted_ = n;
            if (count_.load() >= n) return;
            raised_.wait(hold);
        }
    }

private:
    std::atomic<std::size_t> count_{0};
    std::atomic<std::size_t> lowestWanted_{SIZE_MAX};   // the least a waiter waits for
    std::mutex mutex_;
    std::condition_variable raised_;
};

// Second pass: the folders, in the archive's order, each before what it holds. `standing` counts
// the entries passed, so that the files of the entries before it can be written meanwhile; it
// stops early once `stop` is set. On a failure, `failedAt` is the entry that failed.
bool MakeFolders(int root, const Plan& plan, long long& written, FolderCount& standing,
                 const std::atomic<bool>& stop, std::size_t& failedAt, std::string& error) {
    FolderCache cache;
    std::unordered_set<std::string_view> made;   // folders that stand already
    for (std::size_t i = 0; i < plan.entries.size() && !stop; standing.RaiseTo(++i)) {
        const Planned& p = plan.entries[i];
        failedAt = i;
        if (p.role == Planned::Role::Skip) continue;
        if (p.role != Planned::Role::Folder) {
            const std::size_t slash = p.path.rfind('/');
            if (slash == std::string_view::npos || !made.insert(p.path.substr(0, slash)).second) continue;
            if (!OpenParentCached(root, PartsOf(p.path), cache, error).Valid()) return false;
            continue;
        }
        if (p.path.empty()) continue;
        made.insert(p.path);
        const std::vector<std::string> parts = PartsOf(p.path);
        Fd parent = OpenParentCached(root, parts, cache, error);
        if (!parent.Valid()) return false;
        const std::string& leaf = parts.back();
        if (!ClearPlace(parent.Get(), leaf, true, error)) return false;
        Fd f = OpenFolder(parent.Get(), leaf, error);
        if (!f.Valid()) return false;
        if (p.perm) CrashPoint::StepOn("chmod", f.Get());
        if (p.perm) fchmod(f.Get(), p.perm | 0700);  // we must be able to fill it
        cache.parts = parts;
        cache.fd = std::move(f);
        ++written;
    }
    return true;
}

// What the workers share.
struct Expansion {
    int archive;
    int root;
    const Plan& plan;
    ExpansionPace& pace;
    std::atomic<std::size_t> nextBatch{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> over{false};   // some worker failed, or every batch is taken
    std::atomic<long long> written{0};
    std::atomic<std::size_t> checked{0};   // entries whose place and data were checked
    // The entries whose folders stand: a batch is begun only once all of its own do.
    FolderCount foldersFor;
    std::mutex lock;                 // guards the two below
    std::size_t errorAt = SIZE_MAX;  // the earliest entry that failed
    std::string error;

    Expansion(int archiveFd, int rootFd, const Plan& p, ExpansionPace& pc)
        : archive(archiveFd), root(rootFd), plan(p), pace(pc) {}

    void Fail(std::size_t at, const std::string& why) {
        std::lock_guard<std::mutex> hold(lock);
        if (at < errorAt) errorAt = at, error = why;
        failed = true;
        over = true;
        pace.End();
        foldersFor.RaiseTo(SIZE_MAX);
    }
};

// A new file at `path` below `root` in one call, when the system can promise that no part of
// the path is a symbolic link and that it stays beneath `root`. Invalid when anything is in the
// way or the system cannot promise it: the caller then walks folder by folder.
Fd CreateBeneath(int root, const std::string& path) {
    CrashPoint::StepAt("create", root, path.c_str());
    open_how how{};
    how.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    how.mode = 0600;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return Fd(static_cast<int>(syscall(SYS_openat2, root, path.c_str(), &how, sizeof how)));
}

// One file entry, its reader standing at its header.
bool WriteFileEntry(archive* a, archive_entry* entry, const Planned& p, const Entry& record, int root,
                    FolderCache& cache, bool& written, std::string& error) {
    written = false;
    const std::string shown = Shown(record.name);
    DataReader in{a, shown};
    if (p.role == Planned::Role::CheckOnly) return WriteData(in, false, record.size, -1, error);
    const std::string path(p.path);
    const std::vector<std::string> parts = Split(path);
    const std::string& leaf = parts.back();
    bool held = false;
    if (leaf.size() > 2 && leaf.compare(0, 2, "._") == 0) {
        const int r = in.Next(error);
        if (r < 0) return false;
        if (r > 0 && IsAppleDouble(in.block, in.size)) return WriteData(in, true, record.size, -1, error);
        held = r > 0;
    }
    // Folder by folder only where the one call could not make it; a failed file is removed the
    // same careful way.
    Fd parent;
    Fd f = CreateBeneath(root, path);
    if (!f.Valid()) {
        parent = OpenParentCached(root, parts, cache, error);
        if (!parent.Valid()) return false;
        f = CreateFile(parent.Get(), leaf, shown, error);
        if (!f.Valid()) return false;
    }
    auto removeIt = [&] {
        if (!parent.Valid()) parent = OpenParentCached(root, parts, cache, error);
        if (parent.Valid()) CrashPoint::StepAt("unlink", parent.Get(), leaf.c_str());
        if (parent.Valid()) unlinkat(parent.Get(), leaf.c_str(), 0);
    };
    if (!WriteData(in, held, record.size, f.Get(), error)) {
        removeIt();
        return false;
    }
    const mode_t perm = archive_entry_perm(entry) & 0777;
    CrashPoint::StepOn("chmod", f.Get());
    fchmod(f.Get(), perm ? perm : 0644);
    if (archive_entry_mtime_is_set(entry)) {
        timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
        futimens(f.Get(), times);
    }
    if (const int err = f.Close()) {
        error = "\"" + shown + "\": " + std::strerror(err);
        removeIt();
        return false;
    }
    written = true;
    return true;
}

// One batch: its records read again from the directory, each entry's place in the file checked,
// then the data of its files read through a reader that sees only this batch's entries.
void ExpandBatch(Expansion& x, const Batch& batch, PartialView& view, FolderCache& cache, std::vector<Entry>& records,
                 std::vector<std::size_t>& order, archive_entry* scratch) {
    const Plan& plan = x.plan;
    const std::size_t count = batch.end - batch.first;
    std::string error, slice;
    if (!ReadRecords(x.archive, batch.recordsFrom, static_cast<std::size_t>(batch.recordsTo - batch.recordsFrom), slice)) {
        x.Fail(batch.first, "damaged archive: its central directory cannot be read");
        return;
    }
    ZipDirectory::Reader reader;
    reader.OpenRange(x.archive, batch.recordsFrom, batch.recordsTo - batch.recordsFrom, count);
    records.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        if (reader.Next(records[k], error) <= 0 || records[k].localOffset != plan.entries[batch.first + k].localOffset) {
            x.Fail(batch.first + k, "damaged archive: its central directory changed while it was read");
            return;
        }
    }
    FileOrder(plan.entries, batch.first, batch.end, order);
    for (std::size_t i : order) {
        if (!CheckLocal(x.archive, records[i - batch.first], plan.entries[i].next, error)) {
            x.Fail(i, error);
            return;
        }
    }
    if (batch.data) {
        auto a = view.Open(slice, count, error);
        if (!a) {
            x.Fail(batch.first, error);
            return;
        }
        archive_entry* entry = nullptr;
        for (std::size_t i : order) {
            if (x.failed) return;
            const int r = NextHeader(a.get(), entry, error);
            if (r <= 0) {
                x.Fail(i, r < 0 ? error : "damaged archive: not every entry its central directory lists can be read");
                return;
            }
            const Entry& record = records[i - batch.first];
            if (!SameNameAsLibarchive(entry, record.name, scratch)) {
                x.Fail(i, "damaged entry \"" + Shown(record.name) + "\": its local header names another entry");
                return;
            }
            const Planned& p = plan.entries[i];
            if (p.role != Planned::Role::File && p.role != Planned::Role::CheckOnly) continue;
            bool written = false;
            if (!WriteFileEntry(a.get(), entry, p, records[i - batch.first], x.root, cache, written, error)) {
                x.Fail(i, error);
                return;
            }
            if (written) ++x.written;
        }
        if (NextHeader(a.get(), entry, error) != 0) {
            x.Fail(batch.end - 1, "damaged archive: it holds entries its central directory does not list");
            return;
        }
    }
    x.checked += count;
}

// One worker: batches that no other worker has taken, until none is left or some worker failed;
// between two, it waits while the machine has no CPU free for it or the disk is behind.
void Work(Expansion& x, int index) {
    Utf8Locale utf8;
    FolderCache cache;
    PartialView view(x.archive, x.plan.directoryOffset);
    std::vector<Entry> records;
    std::vector<std::size_t> order;
    ScratchEntry scratch(archive_entry_new());
    for (;;) {
        x.pace.Turn(index, x.over);
        if (x.over) return;
        const std::size_t b = x.nextBatch.fetch_add(1);
        if (b >= x.plan.batches.size()) {
            x.over = true;
            x.pace.End();
            return;
        }
        const Batch& batch = x.plan.batches[b];
        x.foldersFor.WaitFor(batch.end);
        if (x.failed) return;
        ExpandBatch(x, batch, view, cache, records, order, scratch.get());
    }
}

// Last, the links, in the archive's order, each beneath the folder and never through another.
bool MakeLinks(int root, const Plan& plan, long long& written, std::string& error) {
    FolderCache cache;
    for (const LinkPlan& link : plan.links) {
        const Planned& p = plan.entries[link.index];
        if (p.role != Planned::Role::Link) continue;
        const std::vector<std::string> parts = PartsOf(p.path);
        Fd parent = OpenParentCached(root, parts, cache, error);
        if (!parent.Valid()) return false;
        const std::string& leaf = parts.back();
        if (!ClearPlace(parent.Get(), leaf, false, error)) return false;
        CrashPoint::StepAt("link", parent.Get(), leaf.c_str());
        if (symlinkat(link.target.c_str(), parent.Get(), leaf.c_str()) != 0) {
            error = "\"" + Shown(std::string(p.path)) + "\": " + std::strerror(errno);
            return false;
        }
        ++written;
    }
    return true;
}

int MachineWorkers() { return std::clamp(ExpansionPace::UsableCpus(), 1, kMostWorkers); }

}  // namespace

Result ExpandInto(const std::string& hostArchive, const std::string& hostFolder, int workers) {
    Result res;
    Utf8Locale utf8;
    Fd archiveFd(open(hostArchive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!archiveFd.Valid()) {
        res.error = "the archive cannot be opened: " + std::string(std::strerror(errno));
        return res;
    }
    Plan plan;
    if (!MakePlan(archiveFd.Get(), plan, res.error)) return res;
    if (!posixfile::MakeFolders(hostFolder)) {
        res.error = "\"" + hostFolder + "\": " + std::strerror(errno);
        return res;
    }
    Fd root(open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) {
        res.error = "\"" + hostFolder + "\": " + std::strerror(errno);
        return res;
    }
    int most = workers > 0 ? workers : MachineWorkers();
    if (workers <= 0 && plan.files.count > 0 && plan.files.bytes / plan.files.count < kSmallFileAverage)
        most = std::min(most, kMostSmallFileWorkers);
    if (workers <= 0 && plan.files.count > 0 && plan.files.bytes / plan.files.count >= kLargeFileAverage)
        most = std::min(most, kMostLargeFileWorkers);
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(std::clamp(most, 1, kMostWorkers)), plan.batches.size());
    ExpansionPace pace(static_cast<int>(std::max<std::size_t>(count, 1)));
    Expansion x(archiveFd.Get(), root.Get(), plan, pace);
    // The other workers write the files of the first batches while this thread makes the
    // folders of the later ones, then joins them; each worker leaves for a CPU of its own.
    long long written = 0;
    std::vector<std::thread> pool;
    CpuSpread spread;
    try {
        for (std::size_t i = 1; i < count; ++i)
            pool.emplace_back([&x, &spread, i] {
                spread.Join();
                Work(x, static_cast<int>(i));
            });
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones there are take all the batches.
    }
    std::string folderError;
    std::size_t failedAt = 0;
    if (!MakeFolders(root.Get(), plan, written, x.foldersFor, x.failed, failedAt, folderError))
        x.Fail(failedAt, folderError);
    if (count > 0) Work(x, 0);
    for (auto& t : pool) t.join();
    if (x.failed) {
        res.error = x.error;
        return res;
    }
    // Every entry the directory lists was checked in its place and, for a file, read whole.
    if (x.checked != plan.entries.size()) {
        res.error = "damaged archive: " + std::to_string(plan.entries.size() - x.checked) + " of its " +
                    std::to_string(plan.entries.size()) + " entries were not read";
        return res;
    }
    const long long files = x.written;
    written += files;
    const long long beforeLinks = written;
    if (!MakeLinks(root.Get(), plan, written, res.error)) return res;
    // Its files were all Finder metadata.
    if (files == 0 && written == beforeLinks) {
        res.error = "damaged archive: it holds nothing to install";
        return res;
    }
    res.entries = written;
    res.ok = true;
    return res;
}

Result ExpandBeside(const std::string& hostArchive) {
    Result res;
    // The modes a new folder gets from this user's settings, read while no other thread runs.
    const mode_t mask = umask(0);
    umask(mask);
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
    CrashPoint::Step("mkdir", tmpl);
    if (!mkdtemp(buf.data())) {
        res.error = "\"" + folder + "\": " + std::strerror(errno);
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
    } else if (CrashPoint::Step("chmod", work.path), chmod(work.path.c_str(), 0777 & ~mask) != 0) {
        // The work folder itself becomes the new folder: it takes a new folder's modes, not the
        // private ones it was made with.
        res.ok = false;
        res.error = "\"" + work.path + "\": " + std::strerror(errno);
        return res;
    }
    // As the Finder does, an existing item keeps its name and the new one is numbered; never
    // over an item, not even one put there a moment ago.
    std::string dest = folder + "/" + wanted;
    int placed = -1;
    for (int n = 2; placed != 0 && n < 10000; ++n) {
        CrashPoint::StepMove(from, dest);
        placed = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE);
        if (placed != 0 && errno != EEXIST) break;
        if (placed != 0) dest = folder + "/" + wanted + " " + std::to_string(n);
    }
    if (placed != 0) {
        res.ok = false;
        res.error = "\"" + dest + "\": " + std::strerror(errno);
        return res;
    }
    if (from == work.path) work.path.clear();
    return res;
}

}  // namespace platform::ZipArchive
