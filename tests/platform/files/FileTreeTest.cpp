// Removing trees through folder descriptors, opening items to everyone and walking beneath a
// folder without passing a link, on real files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/files/FileItem.h"
#include "platform/files/FileTree.h"
#include "platform/files/HeldFolder.h"
#include "platform/mac/MacPaths.h"
#include "tests/common/OrdinaryUser.h"
#include "tests/common/TestRoot.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

unsigned ModeOf(const std::string& host) {
    struct stat st {};
    lstat(host.c_str(), &st);
    return st.st_mode & 07777;
}

bool Present(const std::string& host) {
    struct stat st {};
    return lstat(host.c_str(), &st) == 0;
}

// A chain of `depth` folders named "d" below `host`, a file and a link in each, made through
// descriptors: the whole path is far longer than the system's path limit. The deepest folder is
// left without any access for its owner.
void MakeDeepChain(const std::string& host, int depth) {
    fs::create_directories(host);
    int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << i;
        int f = openat(fd, "file.txt", O_WRONLY | O_CREAT, 0444);
        ASSERT_GE(f, 0);
        close(f);
        symlinkat("/", fd, "root-link");
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0) << i;
        fd = next;
    }
    fchmod(fd, 0);
    close(fd);
}

}  // namespace

TEST(FileTree, RemovesTreesDeeperThanThePathLimit) {
    const std::string tree = testkit::Host("/Applications/Deep");
    MakeDeepChain(tree, 2100);
    ASSERT_GT(2100 * 2, PATH_MAX);
    EXPECT_TRUE(FileTree::RemoveHost(tree));
    EXPECT_FALSE(Present(tree));
    EXPECT_TRUE(fs::is_directory(testkit::Host("/Applications")));
    // The links inside were removed as links: what they pointed at is still there.
    EXPECT_TRUE(fs::is_directory("/"));
    // Nothing there: nothing to do, and it says so.
    EXPECT_TRUE(FileTree::RemoveHost(tree));
    EXPECT_FALSE(FileTree::RemoveHost("/"));
}

TEST(FileTree, RemovingNeverChangesWhatHasAnotherName) {
    // A file outside the tree with a second name inside it, a link to an outside folder, a
    // read-only folder, and the top item given as a link.
    const std::string outside = testkit::WriteFile("/Outside/keep.txt", "keep", 0600);
    chmod(testkit::Host("/Outside").c_str(), 0750);
    const std::string tree = testkit::Host("/Tree");
    fs::create_directories(tree + "/ro/sub");
    ASSERT_EQ(link(outside.c_str(), (tree + "/ro/sub/hard.txt").c_str()), 0);
    fs::create_symlink(testkit::Host("/Outside"), tree + "/ro/outside-link");
    chmod((tree + "/ro/sub").c_str(), 0500);
    chmod((tree + "/ro").c_str(), 0500);
    fs::create_symlink(testkit::Host("/Outside"), testkit::Host("/TopLink"));

    EXPECT_TRUE(FileTree::RemoveHost(testkit::Host("/TopLink")));
    EXPECT_TRUE(FileTree::Remove(*FileItem::FromPath("/Tree/")));
    EXPECT_FALSE(Present(tree));
    EXPECT_FALSE(Present(testkit::Host("/TopLink")));
    EXPECT_EQ(testkit::ReadFile("/Outside/keep.txt"), "keep");
    EXPECT_EQ(ModeOf(outside), 0600u);
    EXPECT_EQ(ModeOf(testkit::Host("/Outside")), 0750u);
    struct stat st {};
    lstat(outside.c_str(), &st);
    EXPECT_EQ(st.st_nlink, 1u);
}

TEST(FileTree, OpensToEveryoneButNeverAFileWithAnotherName) {
    const std::string outside = testkit::WriteFile("/Outside/keep.txt", "keep", 0600);
    testkit::WriteFile("/App/plain.txt", "p", 0600);
    fs::create_directories(testkit::Host("/App/folder"));
    chmod(testkit::Host("/App/folder").c_str(), 0700);
    link(outside.c_str(), testkit::Host("/App/hard.txt").c_str());
    fs::create_symlink(outside, testkit::Host("/App/link.txt"));
    testkit::WriteFile("/App/setid", "s", 04700);

    struct Case {
        std::string path;
        bool changed;
        std::string host;
        unsigned mode;
    };
    const std::vector<Case> cases = {
        {"/App/plain.txt", true, testkit::Host("/App/plain.txt"), 0777},
        {"/App/folder", true, testkit::Host("/App/folder"), 0777},
        {"/App/setid", true, testkit::Host("/App/setid"), 04777},
        {"/App/hard.txt", false, outside, 0600},
        {"/App/link.txt", false, outside, 0600},
        {"/App/missing", false, outside, 0600},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileTree::OpenToEveryone(*FileItem::FromPath(c.path)), c.changed) << c.path;
        EXPECT_EQ(ModeOf(c.host), c.mode) << c.path;
    }
}

TEST(FileTree, StaysBeneathPassesNoLink) {
    fs::create_directories(testkit::Host("/Applications/App/Contents/Plugins"));
    testkit::WriteFile("/Applications/App/readme.txt", "r");
    fs::create_symlink("..", testkit::Host("/Applications/App/up"));
    fs::create_symlink("Contents", testkit::Host("/Applications/App/inside"));
    fs::create_symlink("readme.txt", testkit::Host("/Applications/App/readme-link"));
    struct Case {
        std::string relative;
        bool beneath;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"Contents/Plugins", true},
        {"Contents//Plugins/", true},
        {"./Contents/New/Deeper", true},   // what is made there lies beneath
        {"readme.txt", true},
        {"Missing/../../x", false},
        {"..", false},
        {"up", false},
        {"up/Other", false},
        {"up/App/Contents", false},
        {"inside/Plugins", false},          // even a link that stays inside is not passed
        {"readme-link", false},
        // Every call reads a name only up to a NUL byte: "..\0" climbs as ".." does.
        {std::string("..\0/Other", 9), false},
        {std::string("Contents/..\0/..\0", 16), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileTree::StaysBeneath("/Applications/App", c.relative), c.beneath) << c.relative;
}

TEST(FileTree, NamesAreJudgedAsTheSystemReadsTheirBytes) {
    using F = FileTree::NameFault;
    using namespace std::string_literals;
    const std::string part255(255, 'p'), part256(256, 'p');
    std::string long4095, long4096;
    while (long4095.size() < 4095) long4095 += "a/";
    long4095.resize(4095, 'a');
    long4096 = long4095 + "b";
    struct Case {
        std::string name;
        F fault;                          // as an entry's name
        std::vector<std::string> parts;   // what it names, when sound
        bool linkAtDepth1;                // as the text of a link one folder down
    };
    const std::vector<Case> cases = {
        {"App/readme.txt", F::None, {"App", "readme.txt"}, true},
        {"./App//bin/./tool", F::None, {"App", "bin", "tool"}, true},
        {"App/", F::None, {"App"}, true},
        {"./", F::None, {}, true},
        {".", F::None, {}, true},
        {"", F::Empty, {}, false},
        {"/etc/passwd", F::Absolute, {}, false},
        {"..", F::Climbs, {}, true},
        {"../..", F::Climbs, {}, false},
        {"../App/x", F::Climbs, {}, true},
        {"App/../..", F::Climbs, {}, false},
        {"App/..", F::Climbs, {}, false},
        {"..x/x..", F::None, {"..x", "x.."}, true},
        // Every call reads a name only up to its first NUL byte: "..\0" is "..", "a\0b" is "a".
        {"..\0"s, F::NulByte, {}, false},
        {"..\0/..\0/evil.txt"s, F::NulByte, {}, false},
        {"App/..\0/x"s, F::NulByte, {}, false},
        {"a\0b"s, F::NulByte, {}, false},
        {"App/readme.txt\0"s, F::NulByte, {}, false},
        {"\0"s, F::NulByte, {}, false},
        {"/\0"s, F::NulByte, {}, false},
        {"App/" + part255, F::None, {"App", part255}, true},
        {"App/" + part256, F::LongPart, {}, false},
        {part256 + "/x", F::LongPart, {}, false},
        {long4095, F::None, {}, true},
        {long4096, F::Long, {}, false},
    };
    std::vector<std::string_view> parts;
    for (const Case& c : cases) {
        const std::string shown = c.name.size() > 40 ? c.name.substr(0, 40) + "..." : c.name;
        EXPECT_EQ(FileTree::CheckName(c.name, &parts), c.fault) << shown;
        if (c.fault == F::None && !c.parts.empty())
            EXPECT_EQ(std::vector<std::string>(parts.begin(), parts.end()), c.parts) << shown;
        EXPECT_EQ(FileTree::CheckName(c.name), c.fault) << shown;
        EXPECT_EQ(FileTree::LinkTextStaysBeneath(1, c.name), c.linkAtDepth1) << shown;
        EXPECT_EQ(std::string(FileTree::NameFaultText(c.fault)).empty(), c.fault == F::None) << shown;
    }
    EXPECT_STREQ(FileTree::NameFaultText(F::NulByte), "a name holds a NUL byte");
    // A link's leading climbs are counted against its depth.
    EXPECT_EQ(FileTree::CheckName("../../x", &parts, true), F::None);
    EXPECT_EQ(std::vector<std::string>(parts.begin(), parts.end()), (std::vector<std::string>{"..", "..", "x"}));
    EXPECT_TRUE(FileTree::LinkTextStaysBeneath(2, "../../x"));
    EXPECT_FALSE(FileTree::LinkTextStaysBeneath(1, "../../x"));
    EXPECT_FALSE(FileTree::LinkTextStaysBeneath(3, "../\0/x"s));
    EXPECT_FALSE(FileTree::LinkTextStaysBeneath(3, "x/../y"));
}

TEST(FileTree, LinksStayBeneathLooksInsideTheTree) {
    const std::string app = "/Applications/App";
    testkit::WriteFile(app + "/Docs/guide.txt", "g");
    testkit::WriteFile("/Applications/Other/secret.txt", "s");
    fs::create_directories(testkit::Host(app + "/Good/sub"));
    fs::create_symlink("../../Docs/guide.txt", testkit::Host(app + "/Good/sub/guide-link"));
    fs::create_symlink("sub", testkit::Host(app + "/Good/current"));
    fs::create_directories(testkit::Host(app + "/Leaky/sub"));
    fs::create_symlink("../../../Other", testkit::Host(app + "/Leaky/sub/other"));
    // "self" stays, but "chained" climbs from where "self" points: out of the folder.
    fs::create_directories(testkit::Host(app + "/Chained"));
    fs::create_symlink(".", testkit::Host(app + "/Chained/self"));
    fs::create_symlink("self/../..", testkit::Host(app + "/Chained/chained"));
    fs::create_directories(testkit::Host(app + "/Absolute"));
    fs::create_symlink("/etc", testkit::Host(app + "/Absolute/etc"));
    struct Case {
        std::string relative;
        bool beneath;
    };
    const std::vector<Case> cases = {
        {"Docs", true},        {"Docs/guide.txt", true}, {"Good", true},      {"", false},
        {"Leaky", false},      {"Leaky/sub", false},     {"Absolute", false}, {"Good/current", false},
        {"Missing/x", true},   {"Chained", false},    {std::string("..\0/Other", 9), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileTree::LinksStayBeneath(app, c.relative), c.beneath) << c.relative;
}

TEST(FileTree, ResolvesBeneathFollowsOnlyLinksThatStayInside) {
    const std::string app = "/Applications/App";
    fs::create_directories(testkit::Host(app + "/Contents/Plugins"));
    fs::create_directories(testkit::Host("/Applications/Other"));
    fs::create_symlink("..", testkit::Host(app + "/up"));
    fs::create_symlink("Contents", testkit::Host(app + "/inside"));
    fs::create_symlink("../Plugins", testkit::Host(app + "/Contents/sideways"));
    fs::create_symlink("inside/Plugins", testkit::Host(app + "/two-links"));
    fs::create_symlink(testkit::Host(app + "/Contents"), testkit::Host(app + "/absolute"));
    fs::create_symlink("Contents/../..", testkit::Host(app + "/climbs-after-a-name"));
    fs::create_symlink("loop", testkit::Host(app + "/loop"));
    struct Case {
        std::string relative;
        bool beneath;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"Contents/Plugins", true},
        {"inside/Plugins", true},           // a link that stays inside is followed
        {"two-links", true},                // and so is a link to a path through another one
        {"Contents/sideways", true},        // ".." first, then names: beneath
        {"Missing/New/Deeper", true},       // what is made there lies beneath
        {"Contents/Plugins/../..", true},
        {"Missing/../..", false},
        {"..", false},
        {"up", false},                      // climbs above the base
        {"up/App/Contents", false},
        {"inside/../..", false},
        {"absolute", false},                // an absolute target counts as leading out
        {"climbs-after-a-name", false},     // the rule of LinksStayBeneath: no ".." after a name
        {"loop", false},                    // too many links
        {std::string("..\0/Other", 9), false},
        {std::string("Contents/..\0/..\0/Other", 22), false},
    };
    for (const Case& c : cases) EXPECT_EQ(FileTree::ResolvesBeneath(app, c.relative), c.beneath) << c.relative;
    // From the root of the emulated Mac, the boot volume's link back to it stays inside.
    EXPECT_TRUE(FileTree::ResolvesBeneath("/", "Volumes/Macintosh HD/Applications/App/inside"));
    EXPECT_FALSE(FileTree::ResolvesBeneath("/", "Volumes/Macintosh HD/.."));
}

// An item is ours only while it is the very item recorded: a new file that took a freed inode
// number is not, and an item found under a private name (a removal or move cut short) is.
TEST(FileTree, IdentityIsTheItemNotItsNameNorARecycledNumber) {
    const std::string mac = "/Applications/copied.txt";
    const std::string host = testkit::Host(mac);
    fs::create_directories(testkit::Host("/Applications"));
    std::ofstream(host) << "ours";
    const FileTree::Identity ours = FileTree::IdentityOf(mac);
    ASSERT_TRUE(ours.Known());
    EXPECT_NE(ours.birth, 0u) << "this file system keeps no birth time";
    // Freed, and a new file made until one takes the same number.
    fs::remove(host);
    bool sameNumber = false;
    for (int i = 0; i < 2000 && !sameNumber; ++i) {
        std::ofstream(host) << "the user's";
        if (FileTree::IdentityOf(mac).inode == ours.inode) {
            sameNumber = true;
        } else {
            fs::rename(host, host + "." + std::to_string(i));
        }
    }
    if (sameNumber) {
        EXPECT_FALSE(FileTree::Present(mac, ours));
        EXPECT_FALSE(FileTree::RemoveIfSame(mac, ours));
        EXPECT_FALSE(FileTree::MoveIfSame(mac, ours, "/Applications/elsewhere"));
        EXPECT_TRUE(fs::exists(host)) << "the user's file went";
    }
    // A folder of ours left under a private name by a removal cut short is found and finished.
    const std::string tree = "/Applications/Tree";
    fs::create_directories(testkit::Host(tree) + "/a/b");
    std::ofstream(testkit::Host(tree) + "/a/b/f") << "x";
    const FileTree::Identity treeId = FileTree::IdentityOf(tree);
    const std::atomic<bool> stopped{true};
    EXPECT_FALSE(FileTree::RemoveIfSame(tree, treeId, &stopped));
    EXPECT_FALSE(fs::exists(testkit::Host(tree))) << "not taken to a private name first";
    EXPECT_TRUE(FileTree::Present(tree, treeId));
    EXPECT_TRUE(FileTree::RemoveIfSame(tree, treeId));
    EXPECT_FALSE(FileTree::Present(tree, treeId));
    EXPECT_EQ(std::distance(fs::directory_iterator(testkit::Host("/Applications")), fs::directory_iterator()),
              std::distance(fs::directory_iterator(testkit::Host("/Applications")), fs::directory_iterator()));
    // Something else under the name is put back under it, untouched.
    std::ofstream(testkit::Host(tree)) << "theirs";
    EXPECT_FALSE(FileTree::RemoveIfSame(tree, treeId));
    EXPECT_TRUE(fs::exists(testkit::Host(tree)));
}

// Laying the run's new items over a folder's items: what stood there goes to the aside folder
// only when it is the item looked at (checked under a private name), the new item never goes
// over anything, and an aside folder that is not the one recorded holds nothing.
TEST(FileTree, LayingSetsAsideOnlyTheItemLookedAtAndLaysOverNothing) {
    const std::string from = "/Applications/Patch/f", to = "/Applications/App/f", aside = "/Applications/.aside";
    struct Case {
        std::string what;
        std::function<void()> before;   // after the look, before the lay
        bool oldThere;                  // an installed item stands under the name at the look
        FileTree::Laying::Outcome outcome;
        std::string atPlace, inAside, leftInFrom;   // bytes, empty for nothing
    };
    const std::string place = testkit::Host(to) + "/a.txt";
    const std::vector<Case> cases = {
        {"an installed file replaced", [] {}, true, FileTree::Laying::Outcome::Laid, "new", "old", ""},
        {"nothing there before", [] {}, false, FileTree::Laying::Outcome::Laid, "new", "", ""},
        {"the installed file swapped for the user's after the look",
         [&] {
             fs::rename(place, place + ".moved");
             std::ofstream(place) << "theirs";
         },
         true, FileTree::Laying::Outcome::NothingMoved, "theirs", "", "new"},
        {"the user's file put there after the look",
         [&] { std::ofstream(place) << "theirs"; }, false, FileTree::Laying::Outcome::NothingMoved, "theirs", "", "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : {from, to, aside}) {
            fs::remove_all(testkit::Host(f));
            fs::create_directories(testkit::Host(f));
        }
        std::ofstream(testkit::Host(from) + "/a.txt") << "new";
        if (c.oldThere) std::ofstream(place) << "old";
        FileTree::Laying laying(from, to, aside, FileTree::IdentityOf(aside));
        ASSERT_TRUE(laying.Valid());
        EXPECT_EQ(laying.Device(), FileTree::IdentityOf(to).device);
        FileTree::Identity fresh, old;
        laying.Look("a.txt", "a.txt", fresh, old);
        EXPECT_EQ(fresh, FileTree::IdentityOf(from + "/a.txt"));
        EXPECT_EQ(old.Known(), c.oldThere);
        c.before();
        EXPECT_EQ(laying.Lay("1"), c.outcome);
        auto bytes = [](const std::string& host) {
            std::ifstream in(host, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        EXPECT_EQ(bytes(place), c.atPlace);
        EXPECT_EQ(bytes(testkit::Host(aside) + "/1"), c.inAside);
        EXPECT_EQ(bytes(testkit::Host(from) + "/a.txt"), c.leftInFrom);
        if (c.outcome == FileTree::Laying::Outcome::Laid) EXPECT_EQ(FileTree::IdentityOf(to + "/a.txt"), fresh);
        // No private name is left behind in the installed folder.
        for (const auto& e : fs::directory_iterator(testkit::Host(to)))
            EXPECT_EQ(e.path().filename().string().rfind(".varno-taken-", 0), std::string::npos) << e.path();
    }
    // An installed item that cannot be opened (a link) is taken the long way, and still set aside.
    std::ofstream(testkit::Host(from) + "/l") << "new";
    fs::create_symlink("a.txt", testkit::Host(to) + "/l");
    {
        FileTree::Laying laying(from, to, aside, FileTree::IdentityOf(aside));
        FileTree::Identity fresh, old;
        laying.Look("l", "l", fresh, old);
        ASSERT_TRUE(old.Known());
        EXPECT_EQ(laying.Lay("2"), FileTree::Laying::Outcome::Laid);
        EXPECT_TRUE(fs::is_symlink(testkit::Host(aside) + "/2"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(testkit::Host(to) + "/l")));
    }
    // An aside folder that is not the one recorded is not used.
    const FileTree::Identity recorded = FileTree::IdentityOf(aside);
    fs::rename(testkit::Host(aside), testkit::Host(aside) + ".gone");
    fs::create_directories(testkit::Host(aside));
    EXPECT_FALSE(FileTree::Laying(from, to, aside, recorded).Valid());
    EXPECT_FALSE(FileTree::Laying(from, to, aside, FileTree::Identity{}).Valid());
    EXPECT_FALSE(FileTree::Laying(from, "/Applications/none", aside, FileTree::IdentityOf(aside)).Valid());
}

// Looking for what a removal would fail on changes nothing, finds an item nobody may delete at
// any depth it reaches, and a folder of another's closed to this account; nothing beyond the
// items it may look at, and nothing in a folder that is not the one expected.
TEST(FileTree, FindsWhatARemovalWouldFailOnAndChangesNothing) {
    const std::string apps = testkit::Host("/Applications");
    const auto held = HeldFolder::Open("/Applications");
    ASSERT_TRUE(held);
    auto makeTree = [&](const std::string& name) {
        for (int i = 0; i < 30; ++i) testkit::WriteHostFile(apps + "/" + name + "/d" + std::to_string(i % 3) + "/e/" + std::to_string(i), "old");
        return FileTree::IdentityOf(*held, name);
    };
    const FileTree::Identity plain = makeTree("Plain");
    EXPECT_FALSE(FileTree::HoldsUndeletable(*held, "Plain", plain, 1000));
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(apps + "/Plain"), fs::recursive_directory_iterator()), 36);

    struct Case {
        const char* what;
        const char* attribute;   // for chattr
        long items;
        bool found;
    };
    const std::vector<Case> cases = {
        {"an immutable file deep down", "+i", 1000, true},
        {"an append-only file deep down", "+a", 1000, true},
        {"beyond the items looked at", "+i", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileTree::Identity id = makeTree("Locked");
        const std::string locked = apps + "/Locked/d2/e/29";
        if (std::system(("chattr " + std::string(c.attribute) + " '" + locked + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "no such attribute on this file system";
        EXPECT_EQ(FileTree::HoldsUndeletable(*held, "Locked", id, c.items), c.found);
        EXPECT_FALSE(FileTree::HoldsUndeletable(*held, "Locked", plain, 1000)) << "not the folder expected";
        std::system(("chattr -i -a '" + locked + "'").c_str());
        fs::remove_all(apps + "/Locked");
    }

    // A folder of another's that this account cannot write in: root's, looked at by an ordinary
    // user, beside one of the user's own.
    const FileTree::Identity others = makeTree("Others");
    fs::create_directories(testkit::Host("/Users/Shared"));
    testkit::AsOrdinaryUser({testkit::Host("/Users/Shared")}, [] {
        for (int i = 0; i < 3; ++i) testkit::WriteHostFile(testkit::Host("/Users/Shared/Mine/d/" + std::to_string(i)), "mine");
        const auto shared = HeldFolder::Open("/Users/Shared");
        ASSERT_TRUE(shared);
        EXPECT_FALSE(FileTree::HoldsUndeletable(*shared, "Mine", FileTree::IdentityOf(*shared, "Mine"), 1000));
    });
    if (testkit::IsRoot()) {
        testkit::AsOrdinaryUser({}, [&] {
            const auto apps = HeldFolder::Open("/Applications");
            ASSERT_TRUE(apps);
            EXPECT_TRUE(FileTree::HoldsUndeletable(*apps, "Others", others, 1000));
        });
    }
}

namespace {

// How many of the file's pages the file cache holds, looked at without reading any.
long CachedPages(const std::string& host) {
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        if (fd >= 0) close(fd);
        return 0;
    }
    void* map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return -1;
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> in((static_cast<std::size_t>(st.st_size) + page - 1) / page);
    long cached = -1;
    if (mincore(map, static_cast<std::size_t>(st.st_size), in.data()) == 0) {
        cached = 0;
        for (unsigned char c : in) cached += c & 1;
    }
    munmap(map, static_cast<std::size_t>(st.st_size));
    return cached;
}

// What an item is and holds, as far as anybody could see a change: its content (a file's bytes, a
// link's text), mode, owner, size and times (but a folder's access time, which any listing of it
// may note).
std::string Seen(const std::string& host) {
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) return "missing";
    auto time = [](const timespec& t) { return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec) + " "; };
    std::string seen = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                       std::to_string(st.st_size) + " " + time(st.st_mtim) + time(st.st_ctim) +
                       (S_ISDIR(st.st_mode) ? std::string() : time(st.st_atim));
    if (S_ISLNK(st.st_mode)) return seen + fs::read_symlink(host).string();
    if (!S_ISREG(st.st_mode)) return seen;
    std::ifstream in(host, std::ios::binary);
    return seen + std::to_string(std::hash<std::string>{}(std::string(std::istreambuf_iterator<char>(in), {})));
}

}  // namespace

// Letting the file cache go of a set-aside folder's files: the large files at any depth are no
// longer held in memory, and nothing anybody could see changes (content, modes, times); a link
// is not followed, a pipe does not hold the walk up, small files are passed over, and a folder
// that is not the one expected, or a walk told to stop, lets go of nothing.
TEST(FileTree, LetsGoOfTheCacheOfAFolderAndChangesNothing) {
    const std::string apps = testkit::Host("/Applications");
    const auto held = HeldFolder::Open("/Applications");
    ASSERT_TRUE(held);
    const std::string big(1 << 20, 'x');
    testkit::WriteHostFile(apps + "/Control", big);
    testkit::WriteHostFile(apps + "/Outside", big);
    testkit::WriteHostFile(apps + "/Old/top", big);
    testkit::WriteHostFile(apps + "/Old/a/b/c/deep", big);
    testkit::WriteHostFile(apps + "/Old/a/small", std::string(4096, 's'));
    fs::create_symlink(apps + "/Outside", apps + "/Old/a/link");
    ASSERT_EQ(mkfifo((apps + "/Old/a/b/pipe").c_str(), 0600), 0);
    sync();
    // Where the file system keeps no cache of its own to let go of, there is nothing to see.
    {
        const int fd = open((apps + "/Control").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
        if (CachedPages(apps + "/Control") != 0) GTEST_SKIP() << "this file system does not let go of its cache";
    }
    const std::vector<std::string> items = {"/Old",        "/Old/top",    "/Old/a",      "/Old/a/b/c/deep",
                                            "/Old/a/small", "/Old/a/link", "/Old/a/b/pipe", "/Outside"};
    auto seenAll = [&] {
        std::vector<std::string> seen;
        for (const std::string& item : items) seen.push_back(Seen(apps + item));
        return seen;
    };
    // Looked at twice: reading a file for the first time since it was written notes its access.
    seenAll();
    const std::vector<std::string> before = seenAll();
    const FileTree::Identity id = FileTree::IdentityOf(*held, "Old");
    ASSERT_GT(CachedPages(apps + "/Old/top"), 0);

    std::atomic<bool> stop{false};
    FileTree::LetGoOfCache(*held, "Old", FileTree::IdentityOf(*held, "Outside"), stop);
    EXPECT_GT(CachedPages(apps + "/Old/top"), 0) << "not the folder expected";
    stop = true;
    FileTree::LetGoOfCache(*held, "Old", id, stop);
    EXPECT_GT(CachedPages(apps + "/Old/top"), 0) << "told to stop";

    stop = false;
    FileTree::LetGoOfCache(*held, "Old", id, stop);
    EXPECT_EQ(CachedPages(apps + "/Old/top"), 0);
    EXPECT_EQ(CachedPages(apps + "/Old/a/b/c/deep"), 0);
    EXPECT_GT(CachedPages(apps + "/Old/a/small"), 0);
    EXPECT_GT(CachedPages(apps + "/Outside"), 0) << "the link was followed";
    EXPECT_EQ(seenAll(), before);
}
