// Damaged and hostile setups run by the real installer: what lands on disk is exactly what the
// publisher packed, or nothing and a message, and nothing outside the installed folder changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "platform/mac/MacPaths.h"
#include "tests/common/InstallerRun.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"
#include "tests/common/ZipBytes.h"
#include "tests/engine/EngineFixture.h"

namespace fs = std::filesystem;
using enginetest::Read;
using enginetest::Write;
using testkit::ZipEntry;

namespace {

// Wraps a list of fields into one setup description after a fixed name, so Json("\"a\":1") gives
// {"name":"Setup","a":1}; callers pass fields joined by commas with none at the end, or the text
// is not a single JSON object.
std::string Json(const std::string& fields) { return "{\"name\":\"Setup\"," + fields + "}"; }

// Every run option stays at its default but the script, which names the controls to press and the
// messages to expect and accept, one step to a line.
testkit::InstallerRun RunSetup(const testkit::SetupBundle& b, const std::string& script) {
    testkit::InstallerRunOptions o;
    o.script = script;
    return testkit::RunInstaller(b.executable, o);
}

// Every item under the mac root but the excluded mac paths: kind, mode, size, content and link
// target. A tree the walk cannot go through (deeper than the path limit) shows as a difference.
std::map<std::string, std::string> Snapshot(const std::vector<std::string>& excluded) {
    // Keyed by the path as seen on the emulated Mac, so two snapshots compare item by item; the
    // map also orders the keys, which keeps the failure reports in path order.
    std::map<std::string, std::string> items;
    const fs::path root = testkit::RootHost();
    std::error_code ec;
    // The error_code forms of the walk do not throw: the first error ends the loop and stays in
    // ec, to be recorded after it instead of ending the test.
    auto it = fs::recursive_directory_iterator(root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The host path made relative to the mac root and given a leading slash, so
        // <root>/Users/Shared/keep.txt becomes /Users/Shared/keep.txt, the form in which callers
        // name excluded paths.
        const std::string mac = "/" + it->path().lexically_relative(root).string();
        bool skip = false;
        // The user's Library holds the installer's own list of installations that may need settling.
        for (const std::string& x : excluded) skip = skip || mac == x || mac.rfind(x + "/", 0) == 0;
        // Any path holding the installer's own Application Support folder is left out, at whatever
        // depth it appears.
        if (!skip && mac.find("/Library/Application Support/Varno Installer") != std::string::npos) skip = true;
        // A user's Library folder and its Application Support folder are skipped too; only paths
        // under /Users/ qualify, so /Library at the mac root is still compared.
        if (!skip && (mac.ends_with("/Library") || mac.ends_with("/Library/Application Support")) &&
            mac.rfind("/Users/", 0) == 0)
            skip = true;
        for (const std::string& x : excluded) skip = skip || mac == x || mac.rfind(x + "/", 0) == 0;
        if (skip) {
            // A skipped folder is not entered, so excluding a folder leaves out its whole tree;
            // this is also what keeps a tree deeper than the path limit inside an excluded folder
            // from ending the walk with an error.
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        // lstat describes a link itself rather than what it points to, so a dangling link still
        // gets an entry and a changed target shows through the text added below.
        lstat(it->path().c_str(), &st);
        // A folder by its mode alone: its size and link count change with what it holds.
        std::string d = std::to_string(st.st_mode);
        // Size and link count are part of every other item's description: giving a file a second
        // name, as a hard link does, raises st_nlink and counts as a change.
        if (!S_ISDIR(st.st_mode)) d += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_nlink);
        if (S_ISLNK(st.st_mode)) d += " -> " + fs::read_symlink(it->path()).string();
        // Regular files add a hash of their whole content, so a rewrite that keeps the same size
        // still shows as changed.
        if (S_ISREG(st.st_mode)) d += " #" + std::to_string(std::hash<std::string>()(Read(it->path())));
        items[mac] = d;
    }
    // A walk that stopped early leaves a "<walk>" key; when only one of two snapshots has it, the
    // comparison reports it as gone or new, so a partial walk cannot pass unnoticed.
    if (ec) items["<walk>"] = ec.message();
    return items;
}

void ExpectSameSnapshot(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after, const std::string& label) {
    // First pass: each path of the earlier snapshot must still exist with the same description;
    // every missing or changed path adds its own non-fatal failure, so one run lists all
    // differences.
    for (const auto& [path, d] : before) {
        auto found = after.find(path);
        if (found == after.end())
            ADD_FAILURE() << label << ": gone: " << path;
        else if (found->second != d)
            ADD_FAILURE() << label << ": changed: " << path << " (" << d << " -> " << found->second << ")";
    }
    // Second pass: paths present only in the later snapshot are reported as new, with their
    // description.
    for (const auto& [path, d] : after)
        if (!before.count(path)) ADD_FAILURE() << label << ": new: " << path << " " << d;
}

// A chain of `depth` folders named "d" below `host`, a file in each, made through descriptors:
// its whole path is far longer than the system's path limit.
void MakeDeepChain(const std::string& host, int depth) {
    fs::create_directories(host);
    // The chain is made relative to an open descriptor, one component at a time, so no call passes
    // a long path; the depth adds two bytes a level, 2100 levels giving 4200 bytes below host.
    int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        // An ASSERT in a void function returns from it at once, leaving the chain as deep as it
        // got.
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        // Each level gets a read-only file "f" beside the folder "d", so the tree holds files at
        // every depth and not only folders.
        int f = openat(fd, "f", O_WRONLY | O_CREAT, 0444);
        close(f);
        // The next level is opened before the current descriptor is closed, so no more than two
        // descriptors are held at once.
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
}

// The earlier installation: a few files of several modes.
fs::path MakeOld() {
    // Removed first, so a second call starts from nothing.
    const fs::path old = fs::path(testkit::ScratchHost()) / "old";
    fs::remove_all(old);
    Write(old / "readme.txt", "old readme\n");
    // An executable script reached through a relative link: the old installation holds a plain
    // file, an executable and a link, each of which must come back as it was.
    Write(old / "bin/tool", "#!/bin/sh\necho old\n", fs::perms(0755));
    fs::create_symlink("bin/tool", old / "tool-link");
    return old;
}

void PutOld(const fs::path& old, const fs::path& target) {
    // Whatever is at the target is removed before the copy, so every row starts from the same
    // earlier installation.
    fs::remove_all(target);
    // copy_symlinks copies tool-link as a link rather than as a second copy of the script it
    // points to.
    fs::copy(old, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

std::string Chain(int depth) {
    // Gives depth copies of "d/", e.g. Chain(3) is "d/d/d/" and Chain(0) is empty: the relative
    // path of the folder at that depth.
    std::string p;
    for (int i = 0; i < depth; ++i) p += "d/";
    return p;
}

}  // namespace

TEST(HostileSetupE2E, DamagedPayloadsInstallNothingSayWhyAndKeepTheOldInstallation) {
    const std::string text = "the publisher's bytes";
    // Every file entry here holds the same 21-byte text, the length the size and byte-count
    // reasons below are built on.
    auto file = [&](const std::string& name) { return ZipEntry::File("MyApp/" + name, text); };
    // The entry is taken by value, so a base entry stays unchanged and each row gets its own
    // altered copy.
    auto with = [](ZipEntry e, const std::function<void(ZipEntry&)>& change) {
        change(e);
        return e;
    };
    std::vector<ZipEntry> deep = {ZipEntry::Folder("MyApp/")};
    // As deep as a name may go (4094 bytes), far deeper than the path limit below the target.
    for (int i = 1; i <= 2040; ++i) deep.push_back(ZipEntry::Folder("MyApp/" + Chain(i)));
    // Chain(2040) is 4080 bytes; with "MyApp/" and "late.txt" the name is 4094 bytes. The row's
    // reason matches only the start of the message, the damaged entry's path below four levels of
    // "d".
    deep.push_back(with(file(Chain(2040) + "late.txt"), [](ZipEntry& e) { e.crc = 5; }));
    struct Row {
        std::string label;
        std::vector<ZipEntry> entries;
        std::string reason;   // in the message, below "Installation Failed"
        bool damaged = true;  // the plain words for a damaged setup come between the two
        // The archive's bytes as the entries make them, changed: a directory or end record that
        // does not tell the truth.
        std::function<std::string(const std::string&)> lie = {};
    };
    // Three files under one folder, the base of the rows whose lie rewrites the directory or end
    // record; record numbers given to the helpers count from 0 at the folder, so 2 is hidden.txt
    // and 3 is c.txt.
    const std::vector<ZipEntry> three = {ZipEntry::Folder("MyApp/"), file("a.txt"), file("hidden.txt"), file("c.txt")};
    // The local header and data of "MyApp/hidden.txt": 30 bytes, its name, its data.
    const std::string hiddenBytes = std::to_string(30 + std::string("MyApp/hidden.txt").size() + text.size());
    // A comment of 20 << 10 = 20480 bytes, so the end record lies that far before the archive's
    // end.
    const std::string longComment(20 << 10, 'c');
    const std::vector<Row> rows = {
        {"wrong CRC after good entries",
         {ZipEntry::Folder("MyApp/"), file("a.txt"), file("b.txt"), with(file("c.bin"), [](ZipEntry& e) { e.crc = 1; })},
         "damaged entry \"MyApp/c.bin\": ZIP bad CRC"},
        {"data shorter than declared",
         {ZipEntry::Folder("MyApp/"), with(file("c.bin"), [&](ZipEntry& e) { e.declaredSize = e.declaredPackedSize = text.size() + 7; }),
          file("after.txt")},
         "damaged entry \"MyApp/c.bin\""},
        {"size off by 4 GiB",
         {ZipEntry::Folder("MyApp/"), with(file("c.bin"), [&](ZipEntry& e) { e.declaredSize = text.size() + (1ull << 32), e.deflate = true; })},
         "damaged entry \"MyApp/c.bin\": it holds 21 bytes, its header says 4294967317"},
        {"name leaving the folder", {file("a.txt"), ZipEntry::File("MyApp/../evil.txt", "x")}, "entry name with \"..\" refused"},
        {"damaged below a tree deeper than the path limit", deep, "damaged entry \"MyApp/d/d/d/d/"},
        // Archives that hold something else than their directory lists. Read as it lists them
        // today, the first would install an empty folder over the earlier installation.
        {"zip64 locator pointing past the end", three,
         "damaged archive: its zip64 end of central directory locator points to no record", true,
         [](const std::string& z) { return testkit::ZipWithZip64Locator(z, z.size() + 4096); }},
        {"directory listing fewer entries than the archive holds", three,
         "damaged entry \"MyApp/a.txt\": " + hiddenBytes + " bytes after it belong to no entry the central directory lists",
         true, [](const std::string& z) { return testkit::ZipWithoutRecord(z, 2); }},
        {"directory leaving out the last entry", three,
         "damaged entry \"MyApp/hidden.txt\": " + std::to_string(30 + 11 + text.size()) +
             " bytes after it belong to no entry the central directory lists",
         true, [](const std::string& z) { return testkit::ZipWithoutRecord(z, 3); }},
        {"directory listing an entry twice", three, "damaged archive: its central directory lists two entries at one place",
         true, [](const std::string& z) { return testkit::ZipWithRecordTwice(z, 1); }},
        {"end record counting an entry more than its directory holds", three,
         "damaged archive: its central directory holds fewer entries than its end record counts", true,
         [](const std::string& z) { return testkit::ZipCountingMore(z, 1); }},
        {"link chain leading out", {ZipEntry::Folder("MyApp/"), file("a.txt"), ZipEntry::Link("MyApp/l1", "."),
                                    ZipEntry::Link("MyApp/l2", "l1/..")},
         "link pointing outside the folder refused: MyApp/l2"},
        {"link chain leading out through a folder", {ZipEntry::Folder("MyApp/"), ZipEntry::Folder("MyApp/sub/"),
                                                     ZipEntry::Link("MyApp/sub/up", ".."), ZipEntry::Link("MyApp/l", "sub/up/..")},
         "link pointing outside the folder refused: MyApp/l"},
        {"end record in the comment saying the archive is empty", three,
         "damaged archive: ", true,
         [](const std::string& z) { return testkit::ZipWithComment(z, testkit::EndRecord(0, 0, static_cast<std::uint32_t>(z.size()))); }},
        {"end record in the comment pointing at the directory", three,
         "damaged archive: its central directory does not lie where its end record says", true,
         [](const std::string& z) {
             // The real end record is the last place its signature appears; the central
             // directory's size and offset are read from it little-endian at offsets 12 and 16,
             // only their three low bytes, which holds for archives under 16 MiB.
             const std::size_t end = z.rfind(std::string("PK\x05\x06", 4));
             const auto at = [&](std::size_t i) { return static_cast<unsigned char>(z[end + i]); };
             const std::uint32_t size = at(12) | at(13) << 8 | at(14) << 16, offset = at(16) | at(17) << 8 | at(18) << 16;
             // A second end record, inside the comment, repeats four entries (the folder and three
             // files) and the real directory size and offset; the installer is expected to refuse
             // it with the row's reason.
             return testkit::ZipWithComment(z, testkit::EndRecord(4, size, offset));
         }},
        {"end record beyond a long comment, an entry missing from its directory", three,
         "damaged entry \"MyApp/a.txt\": " + hiddenBytes + " bytes after it belong to no entry the central directory lists",
         true, [&](const std::string& z) { return testkit::ZipWithComment(testkit::ZipWithoutRecord(z, 2), longComment); }},
    };
    // Names the system reads only up to their first NUL byte: "..\0" is "..", "a\0b" is "a". The
    // expansion happens two folders below /Applications, so three such parts reach the mac root and
    // a fourth leaves the emulated Mac.
    using namespace std::string_literals;
    const std::string up3 = "..\0/..\0/..\0/"s, up4 = up3 + "..\0/"s;
    // Builds the expected reason; the name is shown with each NUL byte written as "?", so up3 +
    // "x" appears as "..?/..?/..?/x".
    auto nul = [](std::string shown) { return "damaged entry \"" + shown + "\": a name holds a NUL byte"; };
    // One good file comes before each hostile entry, so refusing the hostile one must leave
    // nothing of the good one either, which the snapshot checks.
    const ZipEntry appFile = file("a.txt");
    const std::vector<Row> hostileNames = {
        {"NUL in a folder part", {ZipEntry::Folder("MyApp/"), appFile, ZipEntry::Folder(up3 + "made-by-payload/")},
         nul("..?/..?/..?/made-by-payload/")},
        {"NUL in a file part over a file of the user's",
         {ZipEntry::Folder("MyApp/"), appFile, ZipEntry::File(up3 + "Users/Shared/keep.txt", "overwritten")},
         nul("..?/..?/..?/Users/Shared/keep.txt")},
        {"NUL in the last part", {ZipEntry::Folder("MyApp/"), appFile, ZipEntry::File("MyApp/..\0"s, "x")},
         nul("MyApp/..?")},
        {"NUL leaving the emulated Mac", {ZipEntry::Folder("MyApp/"), appFile, ZipEntry::File(up4 + "outside-the-mac.txt", "x")},
         nul("..?/..?/..?/..?/outside-the-mac.txt")},
        {"NUL through the Unicode path field",
         {ZipEntry::Folder("MyApp/"), appFile,
          with(file("plain.txt"), [](ZipEntry& e) { e.unicodePath = "..\0/..\0/evil.txt"s; })},
         nul("..?/..?/evil.txt")},
        {"NUL in a link's text", {ZipEntry::Folder("MyApp/"), appFile, ZipEntry::Link("MyApp/up", "..\0/..\0/..\0/..\0"s)},
         "damaged entry \"MyApp/up\": a link's text holds a NUL byte"},
        {"two names alike up to a NUL", {ZipEntry::Folder("MyApp/"), file("a\0b"s), file("a\0c"s)}, nul("MyApp/a?b")},
        // Nothing to install: the earlier installation is not replaced by an empty folder.
        {"no entries", {}, "damaged archive: it holds nothing to install"},
        {"only Finder metadata",
         {ZipEntry::Folder("__MACOSX/"), ZipEntry::File("__MACOSX/MyApp/._a.txt", testkit::AppleDoubleBytes())},
         "damaged archive: it holds nothing to install"},
        {"only the folder itself", {ZipEntry::Folder("./")}, "damaged archive: it holds nothing to install"},
    };
    // The damaged rows and the hostile-name rows run in one loop with one set of checks.
    std::vector<Row> all = rows;
    all.insert(all.end(), hostileNames.begin(), hostileNames.end());
    // A file of the user's where up3 + "Users/Shared/keep.txt" would land; the snapshot shows
    // whether it was overwritten.
    testkit::WriteFile("/Users/Shared/keep.txt", "the user's own", 0644);
    // A host path beside the mac root, where the four-part NUL name would write if it escaped; it
    // must not exist after any row.
    const fs::path outsideTheMac = fs::path(testkit::RootHost()).parent_path() / "outside-the-mac.txt";
    const fs::path old = MakeOld();
    const fs::path target = testkit::Host("/Applications/MyApp");
    for (const Row& r : all) {
        // The earlier installation is put back first, so one row's outcome cannot carry into the
        // next.
        PutOld(old, target);
        // The archive as the entries make it, passed through the row's lie where it has one; trunc
        // keeps no bytes of a longer earlier archive past the new end.
        const std::string bytes = testkit::ZipBytes(r.entries);
        std::ofstream(testkit::ScratchHost() + "/bad.zip", std::ios::binary | std::ios::trunc)
            << (r.lie ? r.lie(bytes) : bytes);
        // Installs into the Applications folder without asking before replacing; the archive is
        // the scrambled Data2 resource, and a completion URL is set so that opening it after a
        // failure would show in the journal.
        auto b = testkit::BuildSetup(Json(R"("data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                          R"("text":{"targetFolder":"MyApp","completionURL":"https://example.com/done"},)"
                                          R"("resources":[{"name":"Data2","file":"bad.zip","scramble":true}])"));
        // Taken once the old installation is back, with nothing excluded, so afterwards the whole
        // root, the target included, must match item by item.
        const auto before = Snapshot({});
        auto run = RunSetup(b, "press InstallBtn\nexpect Installation Failed; accept\n");
        EXPECT_EQ(run.exitCode, 0) << r.label << run.output << run.transcript;
        // The label text, the plain words for a damaged setup, then the reason below them (the
        // transcript writes quotes and line breaks escaped).
        std::string shown = "MessageLabel \"Installation Failed\\n\\n";
        if (r.damaged)
            shown += "The setup's data is damaged or incomplete. Nothing was changed on this computer.\\n"
                     "Download or copy the setup again, then run the new copy.\\n\\n";
        // Only quotes are escaped, as the transcript writes them; none of the reasons holds a line
        // break.
        for (char c : r.reason) shown += c == '"' ? std::string("\\\"") : std::string(1, c);
        EXPECT_NE(run.transcript.find(shown), std::string::npos) << r.label << run.transcript;
        // No "open " line in the journal: after a failure nothing, the completion URL included, is
        // opened.
        EXPECT_EQ(run.journal.find("open "), std::string::npos) << r.label;
        // The old installation is back as it was, and nothing else in the whole root changed.
        ExpectSameSnapshot(before, Snapshot({}), r.label);
        EXPECT_EQ(Read(target / "readme.txt"), "old readme\n") << r.label;
        // Checked for every row, though only the four-part NUL row aims there.
        EXPECT_FALSE(fs::exists(outsideTheMac)) << r.label;
    }
}

// A plain payload folder replaces an earlier installation that holds a second name of an outside
// file, a folder without write permission and a 2100-level chain.
TEST(HostileSetupE2E, ReplacingAnEarlierInstallationRemovesItWholeAndTouchesNoOtherName) {
    // Payload names in several scripts, made by the setup builder.
    const fs::path payload = fs::path(testkit::ScratchHost()) / "payload";
    Write(payload / "Résumé.txt", "accented");
    Write(payload / "日本語/ファイル.txt", "japanese");
    Write(payload / "Ελληνικά/файл.txt", "greek and cyrillic");
    // The earlier installation holds a second name of a file outside it, and a tree deeper than
    // the path limit.
    const std::string outside = testkit::WriteFile("/Users/Shared/keep.txt", "keep", 0600);
    const fs::path target = testkit::Host("/Applications/MyApp");
    PutOld(MakeOld(), target);
    // A hard link inside the old installation to the user's file: removing the old tree must drop
    // that name only, not the file or its mode.
    ASSERT_EQ(link(outside.c_str(), (target / "hard.txt").c_str()), 0);
    // A folder with no write permission among what the replacement must remove.
    chmod((target / "bin").c_str(), 0555);
    // 2100 levels of "d/" are 4200 bytes below the target, longer than a whole path may be, so
    // this tree cannot be removed by full paths alone.
    MakeDeepChain((target / "deep").string(), 2100);

    auto b = testkit::BuildSetup(Json(R"("data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                      R"("text":{"targetFolder":"MyApp"},"payload":"payload")"));
    // The installed folder is excluded, which also keeps the walk out of the deep chain that would
    // otherwise end it with an error.
    const auto before = Snapshot({"/Applications/MyApp"});
    auto run = RunSetup(b, "press InstallBtn\n");
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    EXPECT_EQ(Read(target / "Résumé.txt"), "accented");
    EXPECT_EQ(Read(target / "日本語/ファイル.txt"), "japanese");
    EXPECT_EQ(Read(target / "Ελληνικά/файл.txt"), "greek and cyrillic");
    // The old readme is gone: the earlier installation is replaced, not merged with the new one.
    EXPECT_FALSE(fs::exists(target / "readme.txt"));
    // The set-aside installation went completely; the outside file kept its mode and lost only
    // its second name.
    std::vector<std::string> apps;
    // Listing the folder catches a leftover under any name, not only one the test could predict.
    for (auto& e : fs::directory_iterator(testkit::Host("/Applications"))) apps.push_back(e.path().filename().string());
    EXPECT_EQ(apps, std::vector<std::string>{"MyApp"});
    auto after = Snapshot({"/Applications/MyApp"});
    struct stat st {};
    // ASSERT ends the test if the file itself is gone, before its mode and link count are read.
    ASSERT_EQ(stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);
    // Its link count is the one change expected outside the installed folder.
    after.erase("/Users/Shared/keep.txt");
    // The file is dropped from both snapshots; its one change, a link count from 2 to 1, is
    // checked above.
    auto expected = before;
    expected.erase("/Users/Shared/keep.txt");
    ExpectSameSnapshot(expected, after, "replace");
}

// The payload holds links leading up: "up" to the installed folder's parent and Docs/other to a
// sibling application; choices, options and post-install copies aimed through them must fail,
// while the links themselves install.
TEST(HostileSetupE2E, ALinkInThePayloadCarriesNoMergeOrCopyOutOfTheInstalledFolder) {
    const fs::path scratch = testkit::ScratchHost();
    const fs::path payload = scratch / "payload";
    Write(payload / "readme.txt", "readme");
    fs::create_symlink("..", payload / "up");
    Write(payload / "Docs/guide.txt", "guide");
    fs::create_symlink("../../Other", payload / "Docs/other");
    Write(scratch / "plug/plugin.txt", "plug-in");
    Write(scratch / "plug/secret.txt", "overwritten");
    // Another application's file that a copy through "up/Other" would read or overwrite.
    testkit::WriteFile("/Applications/Other/secret.txt", "the other application's own", 0600);
    const std::string home = platform::MacPaths::HomeFolder();   // ends with "/"

    // Choice "Plug" and options "Extra" and "New" put plug.zip through up/Other and up/Made; the
    // post copies take a file through "up", the Docs folder holding an outward link, and a plain
    // readme to the user's folder.
    auto b = testkit::BuildSetup(Json(
        R"("data":{"applicationFolder":"1"},)"
        R"("text":{"targetFolder":"MyApp","choices":"Plug,plug.zip,up/Other","options":"Extra,plug.zip,up/Other,tip|New,plug.zip,up/Made,tip",)"
        R"("postCopy":"up/Other/secret.txt=UserAccount/stolen.txt|Docs=UserAccount/Docs|readme.txt=UserAccount/readme-copy.txt"},)"
        R"("payload":"payload","resources":[{"name":"plug.zip","folder":"plug"}])"));
    // Excludes the installed folder and the one copy expected to appear, readme-copy.txt in the
    // home folder; everything else must stay the same.
    const auto before = Snapshot({"/Applications/MyApp", home + "readme-copy.txt"});
    // Lists the five failures the run must show: the two refused copies, the choice and each
    // option.
    const std::string script =
        "press InstallBtn\n"
        "select ChoiceRadio 0; press ContinueBtn\n"
        "tick OptionCheckBox 0; tick OptionCheckBox 1; press ContinueBtn\n"
        "expect Copy Failed: secret.txt; accept\n"
        "expect Copy Failed: Docs; accept\n"
        "expect Install failed for selected choice; accept\n"
        "expect Install failed for option Extra; accept\n"
        "expect Install failed for option New; accept\n";
    auto run = RunSetup(b, script);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    const fs::path app = testkit::Host("/Applications/MyApp");
    EXPECT_EQ(Read(app / "readme.txt"), "readme");
    EXPECT_TRUE(fs::is_symlink(app / "up"));   // the publisher's link itself installs
    // The copy that goes through no link still succeeds.
    EXPECT_EQ(testkit::ReadFile(home + "readme-copy.txt"), "readme");
    EXPECT_EQ(testkit::ReadFile("/Applications/Other/secret.txt"), "the other application's own");
    ExpectSameSnapshot(before, Snapshot({"/Applications/MyApp", home + "readme-copy.txt"}), "link");
}

// A choice and an option both come from an archive with a good entry followed by one with a wrong
// CRC: each fails with ditto's line and leaves nothing of the archive, not even its good entry.
TEST(HostileSetupE2E, DamagedChoiceAndOptionArchivesSayWhyAndLeaveNothingOfThem) {
    const fs::path scratch = testkit::ScratchHost();
    const fs::path payload = scratch / "payload";
    Write(payload / "readme.txt", "readme");
    Write(payload / "data/kept.txt", "kept");
    ZipEntry bad = ZipEntry::File("half.bin", "damaged data");
    bad.crc = 3;
    // good.txt comes first, so it may already be expanded when the damage is met.
    testkit::WriteZip((scratch / "bad.zip").string(), {ZipEntry::File("good.txt", "good"), bad});

    auto b = testkit::BuildSetup(Json(
        R"("data":{"applicationFolder":"1"},)"
        R"("text":{"targetFolder":"MyApp","choices":"Plug,bad.zip,Plugins","options":"Extra,bad.zip,data,tip"},)"
        R"("payload":"payload","resources":[{"name":"bad.zip","file":"bad.zip"}])"));
    const std::string script =
        "press InstallBtn\n"
        "select ChoiceRadio 0; press ContinueBtn\n"
        "tick OptionCheckBox 0; press ContinueBtn\n"
        "expect Install failed for selected choice; accept\n"
        "expect Install failed for option Extra; accept\n";
    auto run = RunSetup(b, script);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    // The title, a blank line, then the tool's line prefixed "ditto: ", escaped as the transcript
    // writes it.
    for (const char* message : {"Install failed for selected choice", "Install failed for option Extra"})
        EXPECT_NE(run.transcript.find(std::string(message) + "\\n\\nditto: damaged entry \\\"half.bin\\\": ZIP bad CRC"),
                  std::string::npos)
            << message << run.transcript;
    // The installed folder holds the payload and nothing of the damaged archive.
    std::vector<std::string> items;
    const fs::path app = testkit::Host("/Applications/MyApp");
    for (auto& e : fs::recursive_directory_iterator(app)) items.push_back(e.path().lexically_relative(app).string());
    // The walk's order is unspecified, so the names are sorted before the comparison.
    std::sort(items.begin(), items.end());
    // No Plugins folder and no good.txt in data: the choice's folder is not left behind and the
    // option's target holds only the payload.
    EXPECT_EQ(items, (std::vector<std::string>{"data", "data/kept.txt", "readme.txt"}));
    std::vector<std::string> apps;
    for (auto& e : fs::directory_iterator(testkit::Host("/Applications"))) apps.push_back(e.path().filename().string());
    EXPECT_EQ(apps, std::vector<std::string>{"MyApp"});
}

// Names flagged as UTF-8, UTF-8 without the flag, code page 437 and from the Unicode path field
// all install under their right names; AppleDouble "._" files and the __MACOSX tree do not.
TEST(HostileSetupE2E, NamesInEveryEncodingInstallAndFinderMetadataDoesNot) {
    ZipEntry flagged = ZipEntry::File("MyApp/Flagged café.txt", "flagged");
    flagged.utf8Flag = true;
    // The stored name is not the one expected; the Unicode path field must win, so "_____.txt"
    // must not appear.
    ZipEntry unicodePath = ZipEntry::File("MyApp/_____.txt", "unicode field");
    unicodePath.unicodePath = "MyApp/日本語 ü.txt";
    ZipEntry appleDouble = ZipEntry::File("MyApp/._Flagged café.txt", testkit::AppleDoubleBytes());
    appleDouble.utf8Flag = true;
    const std::vector<ZipEntry> entries = {
        ZipEntry::Folder("MyApp/"),
        flagged,
        ZipEntry::File("MyApp/Plain naïve.txt", "utf-8 without the flag"),
        ZipEntry::File("MyApp/Legacy caf\x82.txt", "code page 437"),
        unicodePath,
        appleDouble,
        ZipEntry::Folder("__MACOSX/"),
        ZipEntry::Folder("__MACOSX/MyApp/"),
        ZipEntry::File("__MACOSX/MyApp/._Plain naïve.txt", testkit::AppleDoubleBytes()),
        // A name listed twice: its last entry is the one installed.
        ZipEntry::File("MyApp/Twice.txt", "the first"),
        ZipEntry::File("MyApp/Twice.txt", "the last"),
    };
    testkit::WriteZip(testkit::ScratchHost() + "/names.zip", entries);
    auto b = testkit::BuildSetup(Json(R"("data":{"applicationFolder":"1"},"text":{"targetFolder":"MyApp"},)"
                                      R"("resources":[{"name":"Data2","file":"names.zip","scramble":true}])"));
    const auto before = Snapshot({"/Applications/MyApp"});
    auto run = RunSetup(b, "press InstallBtn\n");
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    // Any "Failed" in the transcript would mean a failure message was shown; none may appear.
    EXPECT_EQ(run.transcript.find("Failed"), std::string::npos) << run.transcript;
    const fs::path app = testkit::Host("/Applications/MyApp");
    std::map<std::string, std::string> installed;
    // Not recursive: every expected entry is a file at the top of MyApp, and the map keeps them in
    // name order for the comparison.
    for (auto& e : fs::directory_iterator(app)) installed[e.path().filename().string()] = Read(e.path());
    // The legacy byte is read as code page 437, giving "Legacy café.txt"; for Twice.txt the later
    // entry's content is the one kept.
    EXPECT_EQ(installed, (std::map<std::string, std::string>{{"Flagged café.txt", "flagged"},
                                                             {"Legacy café.txt", "code page 437"},
                                                             {"Plain naïve.txt", "utf-8 without the flag"},
                                                             {"Twice.txt", "the last"},
                                                             {"日本語 ü.txt", "unicode field"}}));
    ExpectSameSnapshot(before, Snapshot({"/Applications/MyApp"}), "names");
}

// Option archives with NUL names, a NUL link or nothing to install: ditto refuses each, the
// payload still installs, and the option's folder keeps only what the payload put there.
TEST(HostileSetupE2E, HostileAndEmptyOptionArchivesAreRefusedByDittoAndLeaveNothingOfThem) {
    using namespace std::string_literals;
    const fs::path scratch = testkit::ScratchHost();
    const fs::path payload = scratch / "payload";
    Write(payload / "readme.txt", "readme");
    Write(payload / "data/kept.txt", "kept");
    testkit::WriteFile("/Users/Shared/keep.txt", "the user's own", 0644);
    const std::string up3 = "..\0/..\0/..\0/"s;
    struct Row {
        std::string label;
        std::vector<ZipEntry> entries;
        std::string reason;   // ditto's line, below the message
    };
    const std::vector<Row> rows = {
        {"NUL in a folder part",
         {ZipEntry::File("good.txt", "good"), ZipEntry::Folder(up3 + "made-by-option/")},
         "damaged entry \\\"..?/..?/..?/made-by-option/\\\": a name holds a NUL byte"},
        {"NUL in a file part over a file of the user's",
         {ZipEntry::File("good.txt", "good"), ZipEntry::File(up3 + "Users/Shared/keep.txt", "overwritten")},
         "damaged entry \\\"..?/..?/..?/Users/Shared/keep.txt\\\": a name holds a NUL byte"},
        {"NUL in a link's text", {ZipEntry::File("good.txt", "good"), ZipEntry::Link("up", "..\0/..\0/..\0"s)},
         "damaged entry \\\"up\\\": a link's text holds a NUL byte"},
        {"no entries", {}, "damaged archive: it holds nothing to install"},
        {"only Finder metadata", {ZipEntry::Folder("__MACOSX/"), ZipEntry::File("__MACOSX/._good.txt", testkit::AppleDoubleBytes())},
         "damaged archive: it holds nothing to install"},
        {"only the folder itself", {ZipEntry::Folder("./")}, "damaged archive: it holds nothing to install"},
    };
    const fs::path app = testkit::Host("/Applications/MyApp");
    for (const Row& r : rows) {
        // The installed folder is removed before each row, so each run installs the payload fresh
        // and the checks see only this run.
        fs::remove_all(app);
        testkit::WriteZip((scratch / "opt.zip").string(), r.entries);
        auto b = testkit::BuildSetup(Json(
            R"("data":{"applicationFolder":"1","promptToReplace":"0"},)"
            R"("text":{"targetFolder":"MyApp","options":"Extra,opt.zip,data,tip","completionURL":"https://example.com/done"},)"
            R"("payload":"payload","resources":[{"name":"opt.zip","file":"opt.zip"}])"));
        // Taken after the archive and setup are built and before the run, excluding the folder the
        // run installs.
        const auto before = Snapshot({"/Applications/MyApp"});
        auto run = RunSetup(b, "press InstallBtn\ntick OptionCheckBox 0; press ContinueBtn\n"
                               "expect Install failed for option Extra; accept\n");
        EXPECT_EQ(run.exitCode, 0) << r.label << run.output << run.transcript;
        // The reasons in the rows are written already escaped, as the transcript shows them.
        EXPECT_NE(run.transcript.find("Install failed for option Extra\\n\\nditto: " + r.reason), std::string::npos)
            << r.label << run.transcript;
        // The payload installed; the folder the option was to go into holds what it held.
        std::vector<std::string> items;
        for (auto& e : fs::recursive_directory_iterator(app)) items.push_back(e.path().lexically_relative(app).string());
        std::sort(items.begin(), items.end());
        // data holds only kept.txt: no good.txt, no made-by-option folder and no "up" link from
        // the refused archive.
        EXPECT_EQ(items, (std::vector<std::string>{"data", "data/kept.txt", "readme.txt"})) << r.label;
        EXPECT_EQ(Read(app / "data/kept.txt"), "kept") << r.label;
        ExpectSameSnapshot(before, Snapshot({"/Applications/MyApp"}), r.label);
    }
}
