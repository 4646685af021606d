/*
 * Tests the zip expansion, ditto and archive-handler against archives built for each case by
 * Python's zipfile, by bsdtar or by testkit::WriteZip. Each test writes archives under the scratch
 * host folder, expands them with ZipArchive::ExpandInto or ExpandBeside or a shell command, then
 * compares the resulting tree, contents, modes and error text with what the case expects. Tree and
 * Snapshot turn a folder into sorted relative names or a map of items, so a whole result is
 * checked in one assertion; ReadDeep reads a file folder by folder where its full path would be
 * too long. Tests that loop over cases clear or rebuild their folders for each case.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "platform/files/FileItem.h"
#include "platform/files/FileTree.h"
#include "platform/mac/MacPaths.h"
#include "platform/mac/Shell.h"
#include "platform/archive/ZipArchive.h"
#include "tests/common/TestRoot.h"
#include "tests/common/ZipBytes.h"

using namespace platform;
namespace fs = std::filesystem;
using testkit::ZipEntry;

namespace {

// Builds a zip with Python's zipfile, which writes any entry name we ask for. Each entry is
// "name", "name=data", or "name->target" for a symbolic link.
void MakeZip(const std::string& zipHost, const std::vector<std::string>& entries) {
    // The script takes the zip path as sys.argv[1] and each entry after it. '->' is tested first,
    // so a link's target may hold '=' or end in '/'. Links get create_system 3 (Unix) and mode
    // 0o120777 in the high 16 bits of external_attr, which is how zip readers tell a symbolic
    // link; folders get 0o40755 plus the MS-DOS directory bit 0x10; files get 0o100644. partition
    // splits at the first '=', so "a=b=c" writes "b=c" into a, and a name without '=' gets empty
    // data.
    std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for e in sys.argv[2:]:\n"
        "        if '->' in e:\n"
        "            n, t = e.split('->', 1)\n"
        "            i = zipfile.ZipInfo(n); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
        "            z.writestr(i, t)\n"
        "        elif e.endswith('/'):\n"
        "            i = zipfile.ZipInfo(e); i.external_attr = (0o40755 << 16) | 0x10\n"
        "            z.writestr(i, '')\n"
        "        else:\n"
        "            n, _, d = e.partition('=')\n"
        "            i = zipfile.ZipInfo(n); i.create_system = 3; i.external_attr = 0o100644 << 16\n"
        "            z.writestr(i, d)\n";
    // The script and every entry go as separate arguments after the zip path, matching sys.argv[1]
    // and sys.argv[2:] in the script.
    std::vector<std::string> argv = {"python3", "-c", script, zipHost};
    argv.insert(argv.end(), entries.begin(), entries.end());
    // ASSERT_EQ in a void helper returns only from MakeZip; the calling test goes on after a
    // failure here.
    auto r = Shell::RunArgs(argv);
    ASSERT_EQ(r.exitStatus, 0) << r.output;
}

// Lists every item below folder relative to it, with "@" after symbolic links, sorted so results
// do not depend on directory order. A missing folder gives an empty list instead of an error from
// the iterator. Directory links are not followed, so a link to a folder appears as one "name@"
// with nothing below it.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (auto& e : fs::recursive_directory_iterator(folder))
        out.push_back(e.path().lexically_relative(folder).string() + (e.is_symlink() ? "@" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(ZipArchive, DittoExpandsThroughTheShellWhateverThePath) {
    // Every name here holds shell metacharacters: had any been run, the output would show INJECTED
    // or the tree below would hold differently named items.
    std::string dir = MacPaths::ToHost("/Volumes/Disc $(echo INJECTED) `echo X` 'q' \"d\" ;&|");
    fs::create_directories(dir);
    std::string zip = dir + "/Data $(echo INJECTED).zip";
    MakeZip(zip, {"App/", "App/readme.txt=hello", "App/sub/deep.bin=deep", "App/Current->sub"});
    // The target reaches the command through FileItem::ShellPath and the zip through Shell::Quote,
    // so one run covers both ways of putting a path on a command line.
    auto target = FileItem::FromHostPath(dir + "/out $(echo INJECTED)");
    auto r = Shell::Run("ditto -xk " + Shell::Quote(zip) + " " + target->ShellPath());
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.output.find("INJECTED"), std::string::npos);
    // App/Current shows as a link with no items below it, since Tree does not follow links.
    EXPECT_EQ(Tree(target->HostPath()),
              (std::vector<std::string>{"App", "App/Current@", "App/readme.txt", "App/sub",
                                        "App/sub/deep.bin"}));
    EXPECT_EQ(testkit::ReadHostFile(target->HostPath() + "/App/readme.txt"), "hello");
    // Only what the archive holds, nowhere else.
    EXPECT_EQ(Tree(dir), (std::vector<std::string>{
                             "Data $(echo INJECTED).zip", "out $(echo INJECTED)",
                             "out $(echo INJECTED)/App", "out $(echo INJECTED)/App/Current@",
                             "out $(echo INJECTED)/App/readme.txt", "out $(echo INJECTED)/App/sub",
                             "out $(echo INJECTED)/App/sub/deep.bin"}));
}

TEST(ZipArchive, HostileEntriesWriteNothingOutside) {
    // Each case expands an archive with ditto into base/dest; it must fail, print a message, leave
    // base holding only the zip, dest and items under dest, and write nothing named "evil".
    std::string base = testkit::ScratchHost() + "/h";
    struct Case {
        std::string label;
        std::vector<std::string> entries;
    };
    // Each case holds an entry that would land outside dest if '..' or links were followed. In
    // "dotdot" the good entry ok.txt comes first, yet the archive must still fail as a whole. In
    // the first chain, l1 resolves to dest and l2 to l1/.., that is base.
    std::vector<Case> cases = {
        {"dotdot", {"ok.txt=fine", "../evil.txt=bad"}},
        {"deep dotdot", {"a/b/../../../evil.txt=bad"}},
        {"absolute", {"/" + base + "/abs-evil.txt=bad"}},
        {"link out", {"out->..", "out/evil.txt=bad"}},
        {"absolute link", {"abs->" + base, "abs/evil.txt=bad"}},
        {"link in, then through it", {"sub/", "in->sub", "in/evil.txt=bad"}},
        {"through a link made later", {"sub/", "in/evil.txt=bad", "in->sub"}},
        // Each link alone stays inside; followed one after the other they lead out.
        {"link chain leading out", {"l1->.", "l2->l1/.."}},
        {"link chain leading out through a folder", {"sub/", "sub/up->..", "out->sub/up/.."}},
        {"link out among many files", [] {
             // 300 ordinary files come before the link to ../.., so the refusal must still happen
             // when the link is reached late.
             std::vector<std::string> e;
             for (int i = 0; i < 300; ++i) e.push_back("f" + std::to_string(i) + "=ok");
             e.push_back("late->../..");
             e.push_back("late/evil.txt=bad");
             return e;
         }()},
    };
    for (const auto& c : cases) {
        // Rebuilding base for each case keeps an earlier case's output from passing or failing
        // this one.
        fs::remove_all(base);
        fs::create_directories(base + "/dest");
        std::string zip = base + "/x.zip";
        MakeZip(zip, c.entries);
        auto r = Shell::Run("ditto -xk " + Shell::Quote(zip) + " " + Shell::Quote(base + "/dest"));
        EXPECT_NE(r.exitStatus, 0) << c.label;
        // A failing status alone is not enough: ditto must also have said something.
        EXPECT_FALSE(r.output.empty()) << c.label;
        std::vector<std::string> outside = Tree(base);
        for (const auto& p : outside)
            EXPECT_TRUE(p == "x.zip" || p == "dest" || p.rfind("dest/", 0) == 0) << c.label << ": " << p;
        for (const auto& p : Tree(base + "/dest"))
            EXPECT_EQ(p.find("evil"), std::string::npos) << c.label << ": " << p;
    }
}

// Every system call reads a name up to its first NUL byte: "..\0" is "..", "a\0b" is "a". Each
// such archive is refused before anything is written, by the expansion and by ditto alike, and
// nothing in the folders above the destination changes.
TEST(ZipArchive, NamesAreRefusedAsTheSystemWouldReadThem) {
    using namespace std::string_literals;
    // Three levels below scratch, so a name whose '..' parts were followed would reach n/o/p, n/o
    // or n, each of which holds a keep.txt that must still read "kept".
    const std::string base = testkit::ScratchHost() + "/n/o/p";
    // Takes the entry by value, applies change to it and returns it, so one field can be altered
    // inline in the table.
    auto with = [](ZipEntry e, auto change) {
        change(e);
        return e;
    };
    const ZipEntry ok = ZipEntry::File("App/ok.txt", "fine");
    struct Case {
        std::string label;
        std::vector<ZipEntry> entries;
        std::string reason;
    };
    // Reasons show each NUL as '?' and are matched as substrings. The stored name beside a Unicode
    // path is still checked, but the entry is reported by its Unicode name. Limits: 256 x's exceed
    // 255 bytes for one part; "App/" + 4092 x's + "/y" is 4098 bytes, over 4096.
    const std::vector<Case> cases = {
        {"NUL in a folder part",
         {ok, ZipEntry::Folder("..\0/..\0/made/"s)},
         "damaged entry \"..?/..?/made/\": a name holds a NUL byte"},
        {"NUL in a file part", {ok, ZipEntry::File("..\0/..\0/evil.txt"s, "bad")},
         "damaged entry \"..?/..?/evil.txt\": a name holds a NUL byte"},
        {"NUL in the last part", {ok, ZipEntry::File("App/..\0"s, "bad")}, "damaged entry \"App/..?\": a name holds a NUL byte"},
        {"NUL through the Unicode path field",
         {ok, with(ZipEntry::File("App/plain.txt", "bad"), [](ZipEntry& e) { e.unicodePath = "..\0/..\0/evil.txt"s; })},
         "damaged entry \"..?/..?/evil.txt\": a name holds a NUL byte"},
        {"NUL in the stored name beside a Unicode path field",
         {ok, with(ZipEntry::File("..\0/evil.txt"s, "bad"), [](ZipEntry& e) { e.unicodePath = "App/fine.txt"; })},
         "damaged entry \"App/fine.txt\": a name holds a NUL byte"},
        {"NUL in a link's text", {ok, ZipEntry::Link("App/up", "..\0/..\0/..\0"s)},
         "damaged entry \"App/up\": a link's text holds a NUL byte"},
        {"two names alike up to a NUL", {ZipEntry::File("App/a\0b"s, "b"), ZipEntry::File("App/a\0c"s, "c")},
         "damaged entry \"App/a?b\": a name holds a NUL byte"},
        {"a part longer than the system takes", {ok, ZipEntry::File("App/" + std::string(256, 'x'), "bad")},
         "a part of a name is longer than 255 bytes"},
        {"a name longer than the system takes", {ok, ZipEntry::File("App/" + std::string(4092, 'x') + "/y", "bad")},
         "a name is 4096 bytes long or longer"},
        {"a file naming the folder itself", {ok, ZipEntry::File(".", "bad")},
         "damaged entry \".\": a file or link that names the folder itself"},
        {"a local Unicode path field naming another entry",
         {ok, with(ZipEntry::File("App/plain.txt", "bad"), [](ZipEntry& e) { e.localUnicodePath = "App/other.txt"; })},
         "damaged entry \"App/plain.txt\": its local header names another entry"},
        {"a link whose local Unicode path field names another entry",
         {ok, with(ZipEntry::Link("App/l", "ok.txt"), [](ZipEntry& e) { e.localUnicodePath = "App/m"; })},
         "damaged entry \"App/l\": its local header names another entry"},
    };
    // Each case recreates n, n/o and n/o/p with a keep.txt in each, then runs ExpandInto and ditto
    // into sibling folders, and both must give the same reason.
    for (const Case& c : cases) {
        fs::remove_all(testkit::ScratchHost() + "/n");
        fs::create_directories(base);
        for (const std::string& above : {"/n", "/n/o", "/n/o/p"})
            std::ofstream(testkit::ScratchHost() + above + "/keep.txt") << "kept";
        const std::string zip = testkit::WriteZip(testkit::ScratchHost() + "/n/x.zip", c.entries);
        const auto res = ZipArchive::ExpandInto(zip, base + "/dest");
        EXPECT_FALSE(res.ok) << c.label;
        EXPECT_NE(res.error.find(c.reason), std::string::npos) << c.label << ": " << res.error;
        auto r = Shell::Run("ditto -xk " + Shell::Quote(zip) + " " + Shell::Quote(base + "/ditto"));
        // ditto must exit with exactly 1 and its message must start with "ditto: ".
        EXPECT_EQ(r.exitStatus, 1) << c.label;
        EXPECT_EQ(r.output.rfind("ditto: ", 0), 0u) << c.label << ": " << r.output;
        EXPECT_NE(r.output.find(c.reason), std::string::npos) << c.label << ": " << r.output;
        // Nothing outside the destinations, and nothing named after the hostile entry inside them.
        std::vector<std::string> outside;
        // Inside dest and ditto, at most App and App/ok.txt may exist; every other item under n is
        // collected, and must be exactly the keep files, the two folders and the zip.
        for (const std::string& p : Tree(testkit::ScratchHost() + "/n")) {
            if (p.rfind("o/p/dest/", 0) == 0 || p.rfind("o/p/ditto/", 0) == 0)
                EXPECT_TRUE(p.ends_with("/App") || p.ends_with("/App/ok.txt")) << c.label << ": " << p;
            else if (p != "o/p/dest" && p != "o/p/ditto")
                outside.push_back(p);
        }
        // Listed in Tree's sorted order: "keep.txt" before "o", and "o/p/keep.txt" before "x.zip".
        EXPECT_EQ(outside, (std::vector<std::string>{"keep.txt", "o", "o/keep.txt", "o/p", "o/p/keep.txt", "x.zip"}))
            << c.label;
        for (const std::string& above : {"/n", "/n/o", "/n/o/p"})
            EXPECT_EQ(testkit::ReadHostFile(testkit::ScratchHost() + above + "/keep.txt"), "kept") << c.label;
    }
}

// An archive that would install nothing fails rather than put an empty folder where an
// installation was; a link listed twice is made from its last entry (as a file is:
// RepeatedNameTest).
TEST(ZipArchive, NothingToInstallFailsAndTheLastLinkOfANameWins) {
    const std::string base = testkit::ScratchHost();
    struct Case {
        std::string label;
        std::vector<ZipEntry> entries;
    };
    // No entries at all, then entries that all reduce to nothing: __MACOSX content, "./" folders,
    // empty folders or AppleDouble "._" files. Every case must give the same error text, compared
    // whole.
    const std::vector<Case> cases = {
        {"no entries", {}},
        {"only Finder metadata",
         {ZipEntry::Folder("__MACOSX/"), ZipEntry::File("__MACOSX/App/._a.txt", testkit::AppleDoubleBytes())}},
        {"only the folder itself", {ZipEntry::Folder("./"), ZipEntry::Folder(".//")}},
        {"only folders that hold nothing", {ZipEntry::Folder("App/"), ZipEntry::Folder("App/Empty/")}},
        {"only AppleDouble files", {ZipEntry::Folder("App/"), ZipEntry::File("App/._a.txt", testkit::AppleDoubleBytes())}},
    };
    for (const Case& c : cases) {
        const std::string zip = testkit::WriteZip(base + "/nothing.zip", c.entries);
        const auto res = ZipArchive::ExpandInto(zip, base + "/dest");
        EXPECT_FALSE(res.ok) << c.label;
        EXPECT_EQ(res.error, "damaged archive: it holds nothing to install") << c.label;
        auto r = Shell::Run("ditto -xk " + Shell::Quote(zip) + " " + Shell::Quote(base + "/ditto"));
        EXPECT_EQ(r.exitStatus, 1) << c.label;
        EXPECT_NE(r.output.find("ditto: damaged archive: it holds nothing to install"), std::string::npos) << r.output;
        // Removed after each case so the next one does not meet an existing folder.
        fs::remove_all(base + "/dest");
        fs::remove_all(base + "/ditto");
    }
    // Two links named App/l: the later one, to b.txt, must be what is made, and only one App/l
    // exists.
    const std::string twice = testkit::WriteZip(
        base + "/twice.zip", {ZipEntry::File("App/a.txt", "a"), ZipEntry::File("App/b.txt", "b"),
                              ZipEntry::Link("App/l", "a.txt"), ZipEntry::Link("App/l", "b.txt")});
    const auto res = ZipArchive::ExpandInto(twice, base + "/dest");
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(Tree(base + "/dest"), (std::vector<std::string>{"App", "App/a.txt", "App/b.txt", "App/l@"}));
    EXPECT_EQ(fs::read_symlink(base + "/dest/App/l"), "b.txt");
}

// dest/pre already links to elsewhere; the entry pre/evil.txt must fail with a message about the
// symbolic link instead of writing through it, and elsewhere stays empty.
TEST(ZipArchive, ExistingLinkInTheFolderIsNotFollowed) {
    std::string base = testkit::ScratchHost();
    fs::create_directories(base + "/dest");
    fs::create_directories(base + "/elsewhere");
    fs::create_symlink(base + "/elsewhere", base + "/dest/pre");
    MakeZip(base + "/x.zip", {"pre/evil.txt=bad"});
    auto res = ZipArchive::ExpandInto(base + "/x.zip", base + "/dest");
    EXPECT_FALSE(res.ok);
    EXPECT_NE(res.error.find("symbolic link"), std::string::npos) << res.error;
    EXPECT_TRUE(fs::is_empty(base + "/elsewhere"));
}

// a.txt exists as a file and b.txt as a link to /etc/passwd; the archive replaces both. a.txt is
// 300000 deflated bytes with mode 0755; b.txt carries 0o104644, set-uid on top of 0644.
TEST(ZipArchive, ReplacesItemsAndKeepsModes) {
    std::string base = testkit::ScratchHost();
    fs::create_directories(base + "/dest");
    std::ofstream(base + "/dest/a.txt") << "old";
    fs::create_symlink("/etc/passwd", base + "/dest/b.txt");
    std::string zip = base + "/x.zip";
    std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    i = zipfile.ZipInfo('a.txt'); i.create_system = 3; i.external_attr = 0o100755 << 16\n"
        "    z.writestr(i, 'new' * 100000)\n"
        "    i = zipfile.ZipInfo('b.txt'); i.create_system = 3; i.external_attr = 0o104644 << 16\n"
        "    z.writestr(i, 'b')\n";
    ASSERT_EQ(Shell::RunArgs({"python3", "-c", script, zip}).exitStatus, 0);
    auto res = ZipArchive::ExpandInto(zip, base + "/dest");
    ASSERT_TRUE(res.ok) << res.error;
    // Two entries counted; the installed b.txt must be a regular file, not the old link, so the
    // write did not reach the link's target.
    EXPECT_EQ(res.entries, 2);
    std::string expected;
    for (int i = 0; i < 100000; ++i) expected += "new";
    EXPECT_EQ(testkit::ReadHostFile(base + "/dest/a.txt"), expected);
    struct stat st {};
    stat((base + "/dest/a.txt").c_str(), &st);
    // 07777 keeps the permission, set-id and sticky bits; a.txt keeps the 0755 it was given.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::is_symlink(base + "/dest/b.txt"));
    stat((base + "/dest/b.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // no set-id bits from an archive
    EXPECT_EQ(testkit::ReadHostFile(base + "/dest/b.txt"), "b");
}

// A text file, a missing file, a truncated archive and one with a changed byte must each fail.
TEST(ZipArchive, BrokenArchivesFail) {
    std::string base = testkit::ScratchHost();
    std::ofstream(base + "/junk.zip") << "this is not a zip archive";
    EXPECT_FALSE(ZipArchive::ExpandInto(base + "/junk.zip", base + "/d1").ok);
    EXPECT_FALSE(ZipArchive::ExpandInto(base + "/none.zip", base + "/d2").ok);
    // A truncated archive: the entry cannot be read whole.
    MakeZip(base + "/full.zip", {"f.bin=" + std::string(5000, 'z')});
    std::string bytes = testkit::ReadHostFile(base + "/full.zip");
    // zipfile stores entries uncompressed by default, so the 5000-byte entry's data runs past byte
    // 2000 and the end record is cut off.
    std::ofstream(base + "/cut.zip", std::ios::binary) << bytes.substr(0, 2000);
    auto r = Shell::Run("ditto -xk " + Shell::Quote(base + "/cut.zip") + " " + Shell::Quote(base + "/d3"));
    EXPECT_NE(r.exitStatus, 0);
    // One byte of a stored entry's data changed: its checksum no longer matches.
    MakeZip(base + "/stored.zip", {"f.bin=" + std::string(5000, 'z')});
    bytes = testkit::ReadHostFile(base + "/stored.zip");
    // In a stored entry a run of 100 'z' can only be its data; changing byte at+50 leaves every
    // size intact, so only the CRC check can catch it.
    const std::size_t at = bytes.find(std::string(100, 'z'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 50] = 'y';
    std::ofstream(base + "/damaged.zip", std::ios::binary) << bytes;
    auto damaged = ZipArchive::ExpandInto(base + "/damaged.zip", base + "/d4");
    EXPECT_FALSE(damaged.ok);
    EXPECT_NE(damaged.error.find("CRC"), std::string::npos) << damaged.error;
    // No partly written f.bin may remain after the CRC failure.
    EXPECT_FALSE(fs::exists(base + "/d4/f.bin"));
}

// One.zip has a single top folder, installed beside the archive under its own name; Loose.ZIP has
// several top items, so they go into a new folder named after the archive without its extension,
// found here despite the upper-case .ZIP.
TEST(ZipArchive, ExpandBesideAsTheFinderDoes) {
    std::string base = testkit::ScratchHost();
    MakeZip(base + "/One.zip", {"Folder/", "Folder/x=1"});
    MakeZip(base + "/Loose.ZIP", {"a=1", "b=2", "c/d=3"});
    auto r1 = ZipArchive::ExpandBeside(base + "/One.zip");
    ASSERT_TRUE(r1.ok) << r1.error;
    EXPECT_EQ(testkit::ReadHostFile(base + "/Folder/x"), "1");
    auto r2 = ZipArchive::ExpandBeside(base + "/Loose.ZIP");
    ASSERT_TRUE(r2.ok) << r2.error;
    EXPECT_EQ(testkit::ReadHostFile(base + "/Loose/b"), "2");
    // The folders it makes get the modes the user's umask gives a new folder.
    const mode_t mask = umask(0);
    umask(mask);
    for (const char* folder : {"/Loose", "/Loose/c"}) {
        struct stat st {};
        ASSERT_EQ(stat((base + folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask) << folder;
    }
    // A second expansion keeps the first and numbers the new one.
    ASSERT_TRUE(ZipArchive::ExpandBeside(base + "/One.zip").ok);
    EXPECT_EQ(testkit::ReadHostFile(base + "/Folder 2/x"), "1");
    EXPECT_EQ(Tree(base), (std::vector<std::string>{"Folder", "Folder 2", "Folder 2/x", "Folder/x",
                                                     "Loose", "Loose.ZIP", "Loose/a", "Loose/b", "Loose/c", "Loose/c/d",
                                                     "One.zip"}));
}

namespace {

using testkit::ZipEntry;

// Chain(3) is "d/d/d/": depth folders named d, each followed by a slash.
std::string Chain(int depth) {
    std::string p;
    for (int i = 0; i < depth; ++i) p += "d/";
    return p;
}

// The content of a file below `host` reached folder by folder: its path may pass the system's
// path limit. Empty when it is not there.
std::string ReadDeep(const std::string& host, const std::string& relative) {
    // Each part is opened relative to the previous folder's descriptor, so no call receives the
    // whole path; all but the last part need O_DIRECTORY. The previous descriptor is closed as
    // soon as openat returns, whether it succeeded or not.
    int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY);
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = relative.find('/', start);
        const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        int next = openat(fd, part.c_str(), slash == std::string::npos ? O_RDONLY : O_RDONLY | O_DIRECTORY);
        close(fd);
        if (next < 0) return {};
        fd = next;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    char buf[4096];
    // Reads until read returns 0 at the end or a negative value on error.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

}  // namespace

// Each case holds one damaged entry, App/bad.bin: the expansion must fail naming it, leave no
// bad.bin, and every file it did write must hold exactly text, neither cut short nor padded.
TEST(ZipArchive, DamagedEntriesFailWithTheirNameAndAreNeverPadded) {
    const std::string base = testkit::ScratchHost() + "/damaged";
    const std::string text = "the publisher's bytes, exactly";
    auto file = [&](const std::string& name) { return ZipEntry::File(name, text); };
    auto damaged = [&](ZipEntry e, auto change) {
        change(e);
        return e;
    };
    const std::uint64_t kGiB4 = 1ull << 32;
    struct Case {
        std::string label;
        std::vector<ZipEntry> entries;
    };
    // text is 30 bytes, so "off by 4 GiB" declares 4294967326, whose low 32 bits are again 30:
    // only a reader that keeps the full 64-bit size sees the mismatch. "Shorter than declared"
    // asks for 39 bytes where 30 exist.
    const std::vector<Case> cases = {
        {"wrong CRC after good entries",
         {file("App/a.txt"), file("App/b.txt"), damaged(file("App/bad.bin"), [](ZipEntry& e) { e.crc = 1; })}},
        {"wrong CRC, deflated",
         {damaged(file("App/bad.bin"), [](ZipEntry& e) { e.crc = 0xDEADBEEF, e.deflate = true; })}},
        {"data longer than declared",
         {damaged(file("App/bad.bin"), [&](ZipEntry& e) { e.declaredSize = e.declaredPackedSize = text.size() - 4; })}},
        {"data shorter than declared",
         {damaged(file("App/bad.bin"), [&](ZipEntry& e) { e.declaredSize = e.declaredPackedSize = text.size() + 9; }),
          file("App/after.txt")}},
        {"size off by 4 GiB, stored",
         {damaged(file("App/bad.bin"), [&](ZipEntry& e) { e.declaredSize = text.size() + kGiB4; })}},
        {"size off by 4 GiB, deflated",
         {damaged(file("App/bad.bin"), [&](ZipEntry& e) { e.declaredSize = text.size() + kGiB4, e.deflate = true; })}},
        {"a few bytes declared as gigabytes",
         {damaged(file("App/bad.bin"), [](ZipEntry& e) { e.declaredSize = 3000000000ull, e.deflate = true; })}},
        // Enough entries for every worker to take some: the damaged one fails them all.
        {"wrong CRC among many, deflated", [&] {
             // 400 files over 9 folders, every other one deflated, with bad.bin inserted at index
             // 250 so it sits among them.
             std::vector<ZipEntry> e;
             for (int i = 0; i < 400; ++i) {
                 e.push_back(file("App/" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt"));
                 e.back().deflate = i % 2 == 0;
             }
             e.insert(e.begin() + 250, damaged(file("App/bad.bin"), [](ZipEntry& x) { x.crc = 3, x.deflate = true; }));
             return e;
         }()},
    };
    for (const Case& c : cases) {
        fs::remove_all(base);
        fs::create_directories(base + "/dest");
        const std::string zip = testkit::WriteZip(base + "/Setup.zip", c.entries);

        // No worker count is given, so ExpandInto uses its default.
        auto res = ZipArchive::ExpandInto(zip, base + "/dest");
        EXPECT_FALSE(res.ok) << c.label;
        EXPECT_NE(res.error.find("damaged entry \"App/bad.bin\""), std::string::npos) << c.label << ": " << res.error;
        EXPECT_FALSE(fs::exists(base + "/dest/App/bad.bin")) << c.label;
        // Any file the failed expansion did write must hold text exactly.
        for (const auto& p : Tree(base + "/dest"))
            if (fs::is_regular_file(base + "/dest/" + p)) EXPECT_EQ(testkit::ReadHostFile(base + "/dest/" + p), text) << p;

        // The same through both stand-ins: a failure, one line saying why, nothing beside.
        fs::remove_all(base + "/dest");
        // ditto must exit 1 and name bad.bin; archive-handler, run on the zip where it lies, must
        // exit 1 and leave only Setup.zip in base, no output folder or work folder.
        auto r = Shell::RunArgs({"ditto", "-xk", zip, base + "/dest"});
        EXPECT_EQ(r.exitStatus, 1) << c.label;
        EXPECT_NE(r.output.find("bad.bin"), std::string::npos) << c.label << r.output;
        fs::remove_all(base + "/dest");
        r = Shell::RunArgs({"archive-handler", zip});
        EXPECT_EQ(r.exitStatus, 1) << c.label;
        EXPECT_EQ(Tree(base), std::vector<std::string>{"Setup.zip"}) << c.label;
    }
    // The reason stays on one line whatever the name holds.
    ZipEntry odd = file("App/line\nbreak.bin");
    // The newline in the name appears as '?' in the reason, and the whole error holds no '\n'.
    odd.crc = 2;
    auto res = ZipArchive::ExpandInto(testkit::WriteZip(base + "/odd.zip", {odd}), base + "/odd");
    EXPECT_FALSE(res.ok);
    EXPECT_NE(res.error.find("\"App/line?break.bin\""), std::string::npos) << res.error;
    EXPECT_EQ(res.error.find('\n'), std::string::npos) << res.error;
}

// Names arrive in several forms: UTF-8 with the flag set, UTF-8 without it, code page 437 bytes, a
// Unicode path extra field and a field whose CRC is set by hand. Both ExpandInto and ditto must
// install the same expected tree.
TEST(ZipArchive, EveryNameInstallsAsTheArchiveMeansIt) {
    const std::string base = testkit::ScratchHost();
    auto flagged = [](std::string name, std::string data) {
        ZipEntry e = ZipEntry::File(std::move(name), std::move(data));
        e.utf8Flag = true;
        return e;
    };
    ZipEntry unicodePath = ZipEntry::File("Unicode/_____.txt", "unicode field");
    unicodePath.unicodePath = "Unicode/日本語 ü.txt";
    // This and Flagged/._café.txt carry AppleDouble bytes and are absent from expected;
    // Flagged/._notes, with ordinary content, is installed.
    ZipEntry macMeta = ZipEntry::File("__MACOSX/Flagged/._café.txt", testkit::AppleDoubleBytes());
    macMeta.utf8Flag = true;
    const std::vector<ZipEntry> entries = {
        flagged("Flagged/café.txt", "flagged"),
        flagged("Flagged/Ελληνικά/файл.txt", "greek and cyrillic"),
        ZipEntry::File("Plain/naïve.txt", "utf-8 without the flag"),
        ZipEntry::File("Legacy/caf\x82 \x9a.txt", "code page 437"),
        unicodePath,
        ZipEntry::Folder("__MACOSX/"),
        ZipEntry::Folder("__MACOSX/Flagged/"),
        macMeta,
        flagged("Flagged/._café.txt", testkit::AppleDoubleBytes()),
        ZipEntry::File("Flagged/._notes", "an ordinary file whose name starts with ._"),
        // Decomposed, as the Mac's file systems keep names: installed as the archive holds it.
        flagged("Decomposed/cafe\xcc\x81.txt", "decomposed"),
        // A Unicode path field written for another name is not this entry's name.
        [] {
            // The field's CRC is set by hand rather than computed from the stored name, and
            // expected holds Stale/renamed.txt, not before.txt.
            ZipEntry e = ZipEntry::File("Stale/renamed.txt", "stale field");
            e.unicodePath = "Stale/before.txt";
            e.unicodePathCrc = 0x12345678;
            return e;
        }(),
    };
    const std::string zip = testkit::WriteZip(base + "/names.zip", entries);
    // Sorted bytewise as Tree sorts: "._notes" comes before "café" since '.' is below 'c', and
    // "café" before the Greek folder whose first byte is above any ASCII letter. The Legacy name
    // shows its bytes read as code page 437.
    const std::vector<std::string> expected = {"Decomposed", "Decomposed/cafe\xcc\x81.txt",
                                               "Flagged",      "Flagged/._notes", "Flagged/café.txt",
                                               "Flagged/Ελληνικά", "Flagged/Ελληνικά/файл.txt",
                                               "Legacy",       "Legacy/café Ü.txt", "Plain",
                                               "Plain/naïve.txt", "Stale", "Stale/renamed.txt",
                                               "Unicode", "Unicode/日本語 ü.txt"};
    auto res = ZipArchive::ExpandInto(zip, base + "/in-process");
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(Tree(base + "/in-process"), expected);
    EXPECT_EQ(testkit::ReadHostFile(base + "/in-process/Legacy/café Ü.txt"), "code page 437");
    EXPECT_EQ(testkit::ReadHostFile(base + "/in-process/Unicode/日本語 ü.txt"), "unicode field");
    // The stand-in in the C locale, as the shell starts it.
    auto r = Shell::Run("LC_ALL=C LANG=C ditto -xk " + Shell::Quote(zip) + " " + Shell::Quote(base + "/ditto"));
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(Tree(base + "/ditto"), expected);
    EXPECT_EQ(testkit::ReadHostFile(base + "/ditto/Flagged/café.txt"), "flagged");
}

TEST(ZipArchive, TreesDeeperThanThePathLimitExpandAndFailedOnesLeaveNothing) {
    const std::string base = testkit::ScratchHost();
    // The deepest name an archive may hold (4095 bytes: the system takes no longer one), far
    // below the destination's own path.
    constexpr int kDepth = 2040;
    std::vector<ZipEntry> entries;
    for (int i = 1; i <= kDepth; ++i) entries.push_back(ZipEntry::Folder("Deep/" + Chain(i)));
    entries.push_back(ZipEntry::File("Deep/" + Chain(kDepth) + "bottom.txt", "at the bottom"));
    const std::string zip = testkit::WriteZip(base + "/deep.zip", entries);
    auto res = ZipArchive::ExpandInto(zip, base + "/dest");
    ASSERT_TRUE(res.ok) << res.error;
    // 2040 folder entries plus the file.
    EXPECT_EQ(res.entries, kDepth + 1);
    EXPECT_EQ(ReadDeep(base + "/dest", "Deep/" + Chain(kDepth) + "bottom.txt"), "at the bottom");
    // Must succeed before the second part reuses base.
    ASSERT_TRUE(FileTree::RemoveHost(base + "/dest"));

    // Damaged at the bottom: the zip handler's work folder goes, however deep it had grown.
    entries.back().crc = 7;
    fs::create_directories(base + "/beside");
    const std::string bad = testkit::WriteZip(base + "/beside/Deep.zip", entries);
    auto r = Shell::RunArgs({"archive-handler", bad});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.output.find("bottom.txt"), std::string::npos) << r.output.substr(0, 500);
    EXPECT_LT(r.output.size(), 1000u);   // a long name is shortened in the message
    EXPECT_EQ(Tree(base + "/beside"), std::vector<std::string>{"Deep.zip"});
}

namespace {

// The defaulted == compares kind, mode and content.
struct Item {
    std::string kind;   // "file", "folder" or "link"
    unsigned mode = 0;
    std::string content;  // a file's bytes, a link's target
    bool operator==(const Item&) const = default;
};

// Every item below `folder` by its relative name: kind, permission bits and content.
std::map<std::string, Item> Snapshot(const std::string& folder) {
    // lstat describes a link itself rather than its target, and the iterator does not descend into
    // directory links.
    std::map<std::string, Item> out;
    for (auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().lexically_relative(folder).string();
        struct stat st {};
        lstat(e.path().c_str(), &st);
        Item item;
        item.mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            item.kind = "link";
            item.content = fs::read_symlink(e.path()).string();
            item.mode = 0;   // a link's own bits mean nothing here
        } else if (S_ISDIR(st.st_mode)) {
            item.kind = "folder";
        } else {
            item.kind = "file";
            item.content = testkit::ReadHostFile(e.path().string());
            // A file whose size differs from the bytes read from it fails here.
            EXPECT_EQ(static_cast<std::size_t>(st.st_size), item.content.size()) << name;
        }
        out[name] = item;
    }
    return out;
}

}  // namespace

// bsdtar zips one tree deflated and stored; its own extraction is the reference, and ExpandInto
// with 1, 3 and 8 workers must match it item by item in names, kinds, modes and content.
TEST(ZipArchive, ManyEntriesInstallAsBsdtarExtractsThem) {
    // A tree of many files of many sizes and modes, zipped by bsdtar, some stored, most deflated.
    const std::string base = testkit::ScratchHost();
    const std::string src = base + "/src/App";
    std::mt19937 rng(19);
    for (int i = 0; i < 1500; ++i) {
        const std::string folder = src + "/d" + std::to_string(i % 23) + "/s" + std::to_string(i % 5);
        fs::create_directories(folder);
        const std::string path = folder + "/f" + std::to_string(i) + (i % 3 ? ".txt" : ".bin");
        // Every 50th file is 1 MiB plus up to 300000 bytes, the rest under 9000. Files with i a
        // multiple of 3 are random bytes (.bin); the others draw from a 12-character alphabet, so
        // they compress.
        std::size_t size = i % 50 == 0 ? (1u << 20) + static_cast<std::size_t>(rng() % 300000) : rng() % 9000;
        std::string data(size, '\0');
        for (auto& c : data) c = i % 3 ? "abcdefgh ij\n"[rng() % 12] : static_cast<char>(rng());
        std::ofstream(path, std::ios::binary) << data;
        // i % 7 == 0 gives 0755, else i % 11 == 0 gives 0600, else 0644; d3 becomes 0750 after its
        // files exist.
        fs::permissions(path, i % 7 == 0 ? fs::perms(0755) : i % 11 == 0 ? fs::perms(0600) : fs::perms(0644));
    }
    fs::create_directories(src + "/empty/inside");
    fs::permissions(src + "/d3", fs::perms(0750));
    // shortcut links to a folder; up, in d1/s1, points at d1/f1.txt, which the tree does not hold,
    // so it is a link to nothing.
    fs::create_symlink("d1/s1", src + "/shortcut");
    fs::create_symlink("../f1.txt", src + "/d1/s1/up");
    fs::create_directories(base + "/zips");
    // base reaches the script as $1 and is quoted there, not pasted into the command text.
    auto made = Shell::RunArgs({"sh", "-c",
                                "cd \"$1/src\" && bsdtar --format zip --options zip:compression=deflate -cf \"$1/zips/deflated.zip\" App"
                                " && bsdtar --format zip --options zip:compression=store -cf \"$1/zips/stored.zip\" App",
                                "sh", base});
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    for (const char* zip : {"deflated.zip", "stored.zip"}) {
        const std::string archive = base + "/zips/" + zip;
        const std::string ref = base + "/ref-" + zip;
        fs::create_directories(ref);
        auto r = Shell::RunArgs({"bsdtar", "-xf", archive, "-C", ref});
        ASSERT_EQ(r.exitStatus, 0) << r.output;
        const auto expected = Snapshot(ref);
        // More than 1500, since folders and links count beside the files.
        ASSERT_GT(expected.size(), 1500u);
        for (int workers : {1, 3, 8}) {
            const std::string out = base + "/out-" + std::to_string(workers) + "-" + zip;
            auto res = ZipArchive::ExpandInto(archive, out, workers);
            ASSERT_TRUE(res.ok) << zip << " " << workers << ": " << res.error;
            // entries must equal the number of items in the reference tree: files, folders and
            // links together.
            EXPECT_EQ(res.entries, static_cast<long long>(expected.size())) << zip << " " << workers;
            const auto got = Snapshot(out);
            EXPECT_EQ(got.size(), expected.size()) << zip << " " << workers;
            for (const auto& [name, item] : expected) {
                auto it = got.find(name);
                ASSERT_NE(it, got.end()) << zip << " " << workers << ": missing " << name;
                EXPECT_EQ(it->second.kind, item.kind) << name;
                EXPECT_EQ(it->second.mode, item.mode) << name;
                // EXPECT_TRUE on == keeps a failure from printing contents of a megabyte and more.
                EXPECT_TRUE(it->second.content == item.content) << name;
            }
            // Each output goes before the next worker count.
            FileTree::RemoveHost(out);
        }
    }
}
