/*
 * Exercises MacPaths' mapping between Mac-style paths and host paths under an emulated root, the
 * folders and volumes the test root lays out, the system version read from the root's
 * SystemVersion.plist, and the private temporary folder. All tests share the process-wide root.
 * IdentityWithoutRoot clears both the environment variable and the process root, and restores both
 * at its end so the tests after it see the root again. PreparedLayout rewrites the plist and then
 * deletes it, so its version checks depend on that order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/files/FileItem.h"
#include "platform/mac/MacPaths.h"
#include "platform/mac/Shell.h"
#include "platform/mac/SystemInfo.h"
#include "tests/common/TestRoot.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(MacPaths, MapsUnderTheRootAndBack) {
    std::string root = testkit::RootHost();
    ASSERT_EQ(MacPaths::Root(), fs::canonical(root).string());
    // Root() is the canonical form, so the expected host paths are built from it and not from the
    // path as given.
    root = MacPaths::Root();
    struct Case {
        std::string mac, host;
    };
    // "." and repeated slashes are dropped and ".." is resolved on the Mac path and stopped at
    // "/", so "/Applications/../../../etc/passwd" gives root + "/etc/passwd". A trailing slash is
    // kept, and relative or empty paths pass through unchanged.
    std::vector<Case> cases = {
        {"/", root + "/"},
        {"/Applications/X", root + "/Applications/X"},
        {"/Applications/", root + "/Applications/"},
        {"/Volumes/Disc/Data#2", root + "/Volumes/Disc/Data#2"},
        {"/Applications/../../../etc/passwd", root + "/etc/passwd"},  // never above the root
        {"//a/./b", root + "/a/b"},
        {"relative/x", "relative/x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MacPaths::ToHost(c.mac), c.host) << c.mac;
    EXPECT_EQ(MacPaths::FromHost(root), "/");
    EXPECT_EQ(MacPaths::FromHost(root + "/Users/x"), "/Users/x");
    // root + "x/y" shares the root's text but is not below it, since no separator follows the
    // root, so it stays as it is.
    EXPECT_EQ(MacPaths::FromHost(root + "x/y"), root + "x/y");  // a sibling, not inside
    EXPECT_EQ(MacPaths::FromHost("/etc/passwd"), "/etc/passwd");
    EXPECT_TRUE(MacPaths::IsEmulated());
}

TEST(MacPaths, IdentityWithoutRoot) {
    std::string saved = testkit::RootHost();
    unsetenv("VARNO_MAC_ROOT");
    // Clearing only the environment variable is not enough, because the root in use is held by the
    // process as well.
    MacPaths::SetRootForProcess("");
    EXPECT_FALSE(MacPaths::IsEmulated());
    EXPECT_EQ(MacPaths::ToHost("/Applications/X"), "/Applications/X");
    EXPECT_EQ(MacPaths::FromHost("/usr/bin"), "/usr/bin");
    EXPECT_EQ(FileItem::FromPath("/")->HostPath(), "/");
    std::string home = MacPaths::HomeFolder();
    EXPECT_EQ(home.back(), '/');
    EXPECT_EQ(MacPaths::DesktopFolder(), home + "Desktop/");
    std::string temp = MacPaths::TemporaryFolder();
    struct stat st {};
    ASSERT_EQ(lstat(temp.c_str(), &st), 0) << temp;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Even without a root, the temporary folder is a real directory with mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Both are restored, because the tests that follow expect the emulated root.
    setenv("VARNO_MAC_ROOT", saved.c_str(), 1);
    MacPaths::SetRootForProcess(saved);
}

TEST(MacPaths, PreparedLayout) {
    std::string root = MacPaths::Root();
    std::string login = MacPaths::LoginName();
    EXPECT_EQ(MacPaths::HomeFolder(), "/Users/" + login + "/");
    EXPECT_EQ(MacPaths::DesktopFolder(), "/Users/" + login + "/Desktop/");
    for (const char* mac : {"/Applications", "/System/Library/CoreServices", "/Volumes"})
        EXPECT_TRUE(fs::is_directory(MacPaths::ToHost(mac))) << mac;
    EXPECT_TRUE(fs::is_directory(MacPaths::ToHost(MacPaths::DesktopFolder())));
    // The boot volume leads back to the root.
    auto viaVolume = FileItem::FromPath("/Volumes/Macintosh HD/Applications");
    EXPECT_TRUE(viaVolume->IsFolder());
    // Both sides are made canonical, so any link on the way through the boot volume does not
    // change the comparison.
    EXPECT_EQ(fs::canonical(viaVolume->HostPath()), fs::canonical(root + "/Applications"));
    EXPECT_EQ(FileItem::Volume(0)->Name(), "Macintosh HD");
    // The volume list is read on each call: index 1 is null until a folder appears under /Volumes.
    EXPECT_EQ(FileItem::Volume(1), nullptr);
    fs::create_directories(root + "/Volumes/Disc");
    ASSERT_NE(FileItem::Volume(1), nullptr);
    EXPECT_EQ(FileItem::Volume(1)->Path(), "/Volumes/Disc");
    // The system version comes from the root's SystemVersion.plist.
    EXPECT_EQ(SystemInfo::ProductVersion(), "10.15.7");
    // "10.15.7" gives sys1 = 10 and sys2 = 15; an unknown selector such as "what" gives 0.
    EXPECT_EQ(SystemInfo::Gestalt("sys1"), 10);
    EXPECT_EQ(SystemInfo::Gestalt("sys2"), 15);
    EXPECT_GT(SystemInfo::Gestalt("ramm"), 0);
    EXPECT_EQ(SystemInfo::Gestalt("what"), 0);
    // The version string is found even with a line break and blanks between the key and its
    // string; "11.2.3" gives sys1 = 11 and sys2 = 2.
    testkit::WriteFile("/System/Library/CoreServices/SystemVersion.plist",
                       "<plist><dict><key>ProductName</key><string>macOS</string>"
                       "<key>ProductVersion</key>\n  <string>11.2.3</string></dict></plist>");
    EXPECT_EQ(SystemInfo::Gestalt("sys1"), 11);
    EXPECT_EQ(SystemInfo::Gestalt("sys2"), 2);
    fs::remove(root + "/System/Library/CoreServices/SystemVersion.plist");
    // With the plist gone, ProductVersion falls back to "10.15".
    EXPECT_EQ(SystemInfo::ProductVersion(), "10.15");
}

TEST(MacPaths, TemporaryFolderIsPrivateAndStable) {
    std::string temp = MacPaths::TemporaryFolder();
    EXPECT_EQ(temp.back(), '/');
    // Repeated calls return the same Mac path, ending in '/'.
    EXPECT_EQ(MacPaths::TemporaryFolder(), temp);
    std::string host = MacPaths::ToHost(temp);
    // The trailing slash is removed so that lstat looks at the entry itself and, if it is a link,
    // reports the link and not its target.
    host.pop_back();
    struct stat st {};
    ASSERT_EQ(lstat(host.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());

    // Loosened permissions are tightened again.
    chmod(host.c_str(), 0777);
    // The next call tightens the mode back to 0700.
    EXPECT_EQ(MacPaths::TemporaryFolder(), temp);
    ASSERT_EQ(lstat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted in its place is not followed: the folder is made afresh.
    std::string elsewhere = testkit::ScratchHost() + "/elsewhere";
    fs::create_directories(elsewhere);
    fs::remove_all(host);
    ASSERT_EQ(symlink(elsewhere.c_str(), host.c_str()), 0);
    // The planted link is replaced by a real directory, not followed to the other folder.
    EXPECT_EQ(MacPaths::TemporaryFolder(), temp);
    ASSERT_EQ(lstat(host.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A child process under the same root sees the same folder.
    auto r = Shell::Run("echo \"$VARNO_MAC_ROOT\"");
    // Shell::Run passes VARNO_MAC_ROOT on, so a child maps paths against the same root.
    EXPECT_EQ(r.output, MacPaths::Root() + "\n");

    auto tmp = FileItem::NewTemporaryFile();
    ASSERT_NE(tmp, nullptr);
    // NewTemporaryFile only chooses a name inside the temporary folder: nothing is created, and
    // each call gives a different path.
    EXPECT_FALSE(tmp->Exists());
    EXPECT_EQ(tmp->Path().rfind(temp, 0), 0u);
    EXPECT_NE(FileItem::NewTemporaryFile()->Path(), tmp->Path());
}
