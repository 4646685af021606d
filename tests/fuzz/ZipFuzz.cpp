// libFuzzer target for the zip reader: arbitrary bytes read as an archive's central directory,
// then expanded whole into a scratch folder. After every input it checks what no archive may do:
// nothing outside the scratch folder is created, changed or removed (a snapshot of the tree it
// lies deep in, taken before and after), and an expansion either fails or installs exactly the
// items the directory lists, each of its kind, each file of its listed size. A failed check
// aborts, which libFuzzer reports with the input. Built only with VARNO_FUZZ=ON (scripts/fuzz).
//
// The work folder is VARNO_FUZZ_WORK (default "fuzz-work" in the current folder).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "platform/archive/ZipArchive.h"
#include "platform/archive/ZipDirectory.h"
#include "platform/files/FileTree.h"
#include "platform/posix/PosixFile.h"

namespace fs = std::filesystem;
using platform::ZipDirectory::Entry;

namespace {

// The scratch folder lies this deep below the watched folder: a name that climbs out of it lands
// in the watched tree, where the snapshot sees it.
constexpr int kDepth = 12;

struct Places {
    std::string watched;   // the tree whose snapshot must not change
    std::string archive;   // the input, written here
    std::string scratch;   // expanded into
};

Places& Where() {
    static Places p;
    return p;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "zip fuzz: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Every item below `root` but `skip` (and what it holds): kind, mode, size, content or target.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& skip) {
    std::map<std::string, std::string> items;
    std::error_code ec;
    auto it = fs::recursive_directory_iterator(root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        if (path == skip) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            items[path] = "unreadable";
            continue;
        }
        std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino);
        if (!S_ISDIR(st.st_mode))
            d += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                 std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode)) d += " -> " + fs::read_symlink(path, ec).string();
        items[path] = d;
    }
    if (ec) items["<walk>"] = ec.message();
    return items;
}

void SetUp() {
    const char* work = std::getenv("VARNO_FUZZ_WORK");
    Places& p = Where();
    p.watched = fs::absolute(work && *work ? work : "fuzz-work").string();
    fs::remove_all(p.watched);
    std::string deep = p.watched;
    for (int i = 0; i < kDepth; ++i) {
        deep += "/d" + std::to_string(i);
        fs::create_directories(deep);
        // Something in every folder on the way, for a climbing name to overwrite or remove.
        WriteWhole(deep + "/keep.txt", "kept");
    }
    p.archive = deep + "/input.zip";
    p.scratch = deep + "/scratch";
}

// What an expansion of the entries must install: item path -> "folder", "link" or the file's
// size. Names starting with "._" may be left out (AppleDouble metadata, told by content).
struct Expected {
    std::map<std::string, std::string> items;
};

void AddFolders(Expected& x, const std::string& path, bool withItself) {
    std::size_t end = withItself ? path.size() : path.rfind('/');
    while (end != std::string::npos && end > 0) {
        x.items[path.substr(0, end)] = "folder";
        end = path.rfind('/', end - 1);
    }
}

bool IsAppleDoubleName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    return leaf.size() > 2 && leaf.compare(0, 2, "._") == 0;
}

void CheckInstalled(const Expected& x) {
    std::map<std::string, std::string> got;
    std::error_code ec;
    auto it = fs::recursive_directory_iterator(Where().scratch, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(Where().scratch).string();
        struct stat st {};
        lstat(it->path().c_str(), &st);
        got[rel] = S_ISDIR(st.st_mode)   ? "folder"
                   : S_ISLNK(st.st_mode) ? "link"
                   : S_ISREG(st.st_mode) ? std::to_string(st.st_size)
                                         : "other";
    }
    if (ec) Fail("the scratch folder cannot be walked: " + ec.message());
    for (const auto& [path, what] : got) {
        auto found = x.items.find(path);
        if (found == x.items.end()) Fail("installed but not listed: " + path);
        if (found->second != what) Fail("installed as " + what + ", listed as " + found->second + ": " + path);
    }
    for (const auto& [path, what] : x.items)
        if (!got.count(path) && !IsAppleDoubleName(path)) Fail("listed but not installed: " + path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Places& p = Where();
    const auto before = Snapshot(p.watched, p.scratch);
    if (!WriteWhole(p.archive, std::string(reinterpret_cast<const char*>(data), size)))
        Fail("cannot write the input");

    // The directory alone, as the room check reads it: what it lists, in the expansion's terms.
    Expected expected;
    bool listed = true;
    {
        platform::posixfile::Fd fd(open(p.archive.c_str(), O_RDONLY | O_CLOEXEC));
        platform::ZipDirectory::Reader reader;
        std::string error;
        Entry e;
        std::map<std::string, std::string> last;   // the last entry of a name wins
        if (!reader.Open(fd.Get(), error)) listed = false;
        for (int r; listed && (r = reader.Next(e, error)) != 0;) {
            std::string path;
            if (r < 0 || platform::ZipDirectory::EntryPath(e, path) != platform::FileTree::NameFault::None) {
                listed = false;
                break;
            }
            if (path.empty() || platform::ZipDirectory::IsFinderMetadata(path)) continue;
            AddFolders(expected, path, e.kind == Entry::Kind::Folder);
            if (e.kind != Entry::Kind::Folder)
                last[path] = e.kind == Entry::Kind::Link ? "link" : std::to_string(e.size);
        }
        for (auto& [path, what] : last) expected.items[path] = what;
    }

    const auto result = platform::ZipArchive::ExpandInto(p.archive, p.scratch, 1);
    if (result.ok && !listed) Fail("an expansion succeeded where the directory cannot be read");
    if (result.ok) CheckInstalled(expected);

    platform::FileTree::RemoveHost(p.scratch);
    unlink(p.archive.c_str());
    const auto after = Snapshot(p.watched, p.scratch);
    if (after != before) {
        for (const auto& [path, d] : after)
            if (!before.count(path) || before.at(path) != d) Fail("changed outside the scratch folder: " + path);
        for (const auto& [path, d] : before)
            if (!after.count(path)) Fail("removed outside the scratch folder: " + path);
    }
    return 0;
}
