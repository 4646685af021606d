/*
 * Zip expansion is exercised both through `ditto -xk` run by Shell and through ZipArchive's
 * ExpandInto and ExpandBeside. MakeZip builds each archive with Python's zipfile, setting Unix
 * modes so that symbolic links, folders and permission bits arrive as intended. Tree lists what
 * expansion left on disk for exact comparison. The cases cover shell metacharacters in paths,
 * entries and links that lead outside the destination, links already present there, replaced files
 * and their modes, unreadable or damaged archives, and Finder-style naming of expanded folders.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/FileItem.h"
#include "platform/MacPaths.h"
#include "platform/Shell.h"
#include "platform/ZipArchive.h"
#include "tests/common/TestRoot.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Builds a zip with Python's zipfile, which writes any entry name we ask for. Each entry is
// "name", "name=data", or "name->target" for a symbolic link.
void MakeZip(const std::string& zipHost, const std::vector<std::string>& entries) {
    // create_system 3 marks the entry as Unix, so the mode in the top 16 bits of external_attr is
    // honoured. Mode 0o120777 makes a symbolic link whose data is the target, 0o100644 a regular
    // file. A name ending in '/' becomes a folder, with 0x10 as the DOS directory flag.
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
    // The script goes in with -c, the zip path becomes sys.argv[1], and the entries follow as
    // sys.argv[2:].
    std::vector<std::string> argv = {"python3", "-c", script, zipHost};
    argv.insert(argv.end(), entries.begin(), entries.end());
    auto r = Shell::RunArgs(argv);
    ASSERT_EQ(r.exitStatus, 0) << r.output;
}

// Paths relative to `folder`, sorted, with "@" after each symbolic link; a missing folder gives an
// empty list. recursive_directory_iterator does not descend through directory links, so a link to
// a folder appears once and its contents do not.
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
    // The folder name holds command substitutions, quotes and ;&| characters. Quoting must keep
    // all of them literal: "INJECTED" in the output would mean a substitution ran.
    std::string dir = MacPaths::ToHost("/Volumes/Disc $(echo INJECTED) `echo X` 'q' \"d\" ;&|");
    fs::create_directories(dir);
    std::string zip = dir + "/Data $(echo INJECTED).zip";
    MakeZip(zip, {"App/", "App/readme.txt=hello", "App/sub/deep.bin=deep", "App/Current->sub"});
    auto target = FileItem::FromHostPath(dir + "/out $(echo INJECTED)");
    auto r = Shell::Run("ditto -xk " + Shell::Quote(zip) + " " + target->ShellPath());
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.output.find("INJECTED"), std::string::npos);
    // The link entry comes back as a link ("App/Current@"), not as a copy of its target.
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

// Each archive tries to write outside `dest`, through "..", an absolute name, or a link that leads
// out or is followed by a later entry. ditto must fail with some output. Afterwards, `base` may
// hold only x.zip and things under dest, and nothing named "evil" may exist even inside dest.
TEST(ZipArchive, HostileEntriesWriteNothingOutside) {
    std::string base = testkit::ScratchHost() + "/h";
    struct Case {
        std::string label;
        std::vector<std::string> entries;
    };
    std::vector<Case> cases = {
        {"dotdot", {"ok.txt=fine", "../evil.txt=bad"}},
        {"deep dotdot", {"a/b/../../../evil.txt=bad"}},
        {"absolute", {"/" + base + "/abs-evil.txt=bad"}},
        {"link out", {"out->..", "out/evil.txt=bad"}},
        {"absolute link", {"abs->" + base, "abs/evil.txt=bad"}},
        {"link in, then through it", {"sub/", "in->sub", "in/evil.txt=bad"}},
    };
    for (const auto& c : cases) {
        // Clears the previous case's results so the checks see only this case.
        fs::remove_all(base);
        fs::create_directories(base + "/dest");
        std::string zip = base + "/x.zip";
        MakeZip(zip, c.entries);
        auto r = Shell::Run("ditto -xk " + Shell::Quote(zip) + " " + Shell::Quote(base + "/dest"));
        EXPECT_NE(r.exitStatus, 0) << c.label;
        EXPECT_FALSE(r.output.empty()) << c.label;
        std::vector<std::string> outside = Tree(base);
        for (const auto& p : outside)
            EXPECT_TRUE(p == "x.zip" || p == "dest" || p.rfind("dest/", 0) == 0) << c.label << ": " << p;
        for (const auto& p : Tree(base + "/dest"))
            EXPECT_EQ(p.find("evil"), std::string::npos) << c.label << ": " << p;
    }
}

// A link already in the destination must not be written through. ExpandInto fails with an error
// naming the symbolic link, and the folder the link points to stays empty.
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

// a.txt already exists as a file and b.txt as a link to a host file. Expansion must replace both
// rather than write through the link. a.txt keeps the archive's 0755 mode. b.txt's mode 0o104644
// carries the set-user-id bit, which is dropped, leaving 0644.
TEST(ZipArchive, ReplacesItemsAndKeepsModes) {
    std::string base = testkit::ScratchHost();
    fs::create_directories(base + "/dest");
    std::ofstream(base + "/dest/a.txt") << "old";
    fs::create_symlink("/etc/passwd", base + "/dest/b.txt");
    std::string zip = base + "/x.zip";
    // ZIP_DEFLATED with 300000 repetitive bytes makes a.txt a compressed entry.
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
    EXPECT_EQ(res.entries, 2);
    std::string expected;
    for (int i = 0; i < 100000; ++i) expected += "new";
    EXPECT_EQ(testkit::ReadHostFile(base + "/dest/a.txt"), expected);
    struct stat st {};
    stat((base + "/dest/a.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::is_symlink(base + "/dest/b.txt"));
    stat((base + "/dest/b.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // no set-id bits from an archive
    EXPECT_EQ(testkit::ReadHostFile(base + "/dest/b.txt"), "b");
}

// Covered failures: a file that is not a zip, a missing archive, an archive cut off after 2000
// bytes (tried through ditto), and a stored entry with one changed byte.
TEST(ZipArchive, BrokenArchivesFail) {
    std::string base = testkit::ScratchHost();
    std::ofstream(base + "/junk.zip") << "this is not a zip archive";
    EXPECT_FALSE(ZipArchive::ExpandInto(base + "/junk.zip", base + "/d1").ok);
    EXPECT_FALSE(ZipArchive::ExpandInto(base + "/none.zip", base + "/d2").ok);
    // A truncated archive: the entry cannot be read whole.
    MakeZip(base + "/full.zip", {"f.bin=" + std::string(5000, 'z')});
    std::string bytes = testkit::ReadHostFile(base + "/full.zip");
    std::ofstream(base + "/cut.zip", std::ios::binary) << bytes.substr(0, 2000);
    auto r = Shell::Run("ditto -xk " + Shell::Quote(base + "/cut.zip") + " " + Shell::Quote(base + "/d3"));
    EXPECT_NE(r.exitStatus, 0);
    // One byte of a stored entry's data changed: its checksum no longer matches.
    MakeZip(base + "/stored.zip", {"f.bin=" + std::string(5000, 'z')});
    bytes = testkit::ReadHostFile(base + "/stored.zip");
    const std::size_t at = bytes.find(std::string(100, 'z'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 50] = 'y';
    std::ofstream(base + "/damaged.zip", std::ios::binary) << bytes;
    auto damaged = ZipArchive::ExpandInto(base + "/damaged.zip", base + "/d4");
    EXPECT_FALSE(damaged.ok);
    EXPECT_NE(damaged.error.find("CRC"), std::string::npos) << damaged.error;
    // A file whose CRC fails must not be left in the destination.
    EXPECT_FALSE(fs::exists(base + "/d4/f.bin"));
}

// An archive holding one top folder expands as that folder beside it. An archive of loose entries
// expands into a folder named after the archive without its extension; "Loose.ZIP" shows the
// extension is matched regardless of case. A second expansion of the same archive keeps the first
// result and names the new folder "Folder 2".
TEST(ZipArchive, ExpandBesideAsTheFinderDoes) {
    std::string base = testkit::ScratchHost();
    MakeZip(base + "/One.zip", {"Folder/", "Folder/x=1"});
    MakeZip(base + "/Loose.ZIP", {"a=1", "b=2"});
    auto r1 = ZipArchive::ExpandBeside(base + "/One.zip");
    ASSERT_TRUE(r1.ok) << r1.error;
    EXPECT_EQ(testkit::ReadHostFile(base + "/Folder/x"), "1");
    auto r2 = ZipArchive::ExpandBeside(base + "/Loose.ZIP");
    ASSERT_TRUE(r2.ok) << r2.error;
    EXPECT_EQ(testkit::ReadHostFile(base + "/Loose/b"), "2");
    // A second expansion keeps the first and numbers the new one.
    ASSERT_TRUE(ZipArchive::ExpandBeside(base + "/One.zip").ok);
    EXPECT_EQ(testkit::ReadHostFile(base + "/Folder 2/x"), "1");
    EXPECT_EQ(Tree(base), (std::vector<std::string>{"Folder", "Folder 2", "Folder 2/x", "Folder/x",
                                                     "Loose", "Loose.ZIP", "Loose/a", "Loose/b",
                                                     "One.zip"}));
}
