// Laying a patch folder over an installed folder: in the test process on a hand-made patch tree,
// and end to end with a patch setup from the setup builder run by the real installer.
#include <filesystem>
#include <fstream>

#include "platform/files/FileItem.h"
#include "platform/mac/MacPaths.h"
#include "platform/mac/Shell.h"
#include "tests/common/InstallerRun.h"
#include "tests/engine/EngineFixture.h"

namespace fs = std::filesystem;
using namespace enginetest;

namespace {

// Creates the host-side folder for a mac path, parents included; used for marked folders that must
// exist while empty, which a file write cannot produce.
void MakeFolder(const std::string& macPath) { fs::create_directories(testkit::Host(macPath)); }

}  // namespace

TEST_F(EngineTest, PatchReplacesAddsAndDeletesInsideTheInstalledFolderOnly) {
    const std::string app = "/Applications/MyApp", patch = "/Applications/MyAppPatch";
    // The installed folder, and a folder elsewhere that a link inside it points to.
    testkit::WriteFile(app + "/readme.txt", "old readme");
    testkit::WriteFile(app + "/old.dat", "old");
    testkit::WriteFile(app + "/gone.dat", "gone");
    testkit::WriteFile(app + "/Plugins/a/b.txt", "plugin");
    testkit::WriteFile(app + "/Contents/Legacy/x.txt", "legacy");
    testkit::WriteFile(app + "/Contents/keep.txt", "keep");
    testkit::WriteFile(app + "/.hidden", "hidden stays");
    testkit::WriteFile("/Applications/Other/victim.txt", "not ours");
    testkit::WriteFile("/Users/Shared/Outside/victim.txt", "not ours either");
    // The link makes app/Linked lead into a folder outside the installed one, so writing or
    // deleting through it would reach files that are not the application's.
    fs::create_symlink(testkit::Host("/Users/Shared/Outside"), testkit::Host(app + "/Linked"));

    // The patch tree.
    testkit::WriteFile(patch + "/readme.txt", "new readme");
    testkit::WriteFile(patch + "/Contents/Resources/new.png", "png");
    // A "*Delete*" marker works as a suffix or a prefix and in any letter case, as the
    // expectations below show; the marked folder's contents ("not looked at") are not copied
    // either.
    testkit::WriteFile(patch + "/old.dat*Delete*", "");
    testkit::WriteFile(patch + "/*DELETE*gone.dat", "");
    testkit::WriteFile(patch + "/Plugins*Delete*/ignored.txt", "not looked at");
    MakeFolder(patch + "/Contents/Legacy*delete*");
    // Although this name carries a marker, the expectations show .hidden surviving with its old
    // text.
    testkit::WriteFile(patch + "/*Delete*.hidden", "");
    // Neither .DS_Store nor a file set invisible is carried over; both appear in the list of names
    // expected to be absent.
    testkit::WriteFile(patch + "/.DS_Store", "finder");
    testkit::WriteFile(patch + "/invisible.txt", "unseen");
    ASSERT_TRUE(platform::FileItem::FromPath(patch + "/invisible.txt")->SetVisible(false));
    testkit::WriteFile(patch + "/Tools.app/info.txt", "inside a new bundle");
    // Marked names that would reach the installed folder itself or the folder holding it.
    MakeFolder(patch + "/*Delete*");
    MakeFolder(patch + "/..*Delete*");
    MakeFolder(patch + "/Contents/.*Delete*");
    // Writing and deleting behind a link in the installed folder.
    testkit::WriteFile(patch + "/Linked/evil.txt", "evil");
    testkit::WriteFile(patch + "/Linked/victim.txt*Delete*", "");

    VarnoStubWindow w;
    w.fTargetFolder = patch;
    std::vector<std::string> messages;
    platform::TestHooks::PushAnswer(RecordMessage(messages));
    w.ApplyInstallationPatch();

    // Exactly one message is shown, naming the write behind the link, while the rest of the patch
    // is still applied.
    EXPECT_EQ(messages, std::vector<std::string>{"Patch Failed: " + app + "/Linked/evil.txt"});
    EXPECT_EQ(w.fTargetFolder, patch);
    // The patch folder is removed after it has been applied, which is also why the second run
    // below finds nothing.
    EXPECT_FALSE(Exists(patch));
    EXPECT_EQ(testkit::ReadFile(app + "/readme.txt"), "new readme");
    EXPECT_EQ(testkit::ReadFile(app + "/Contents/Resources/new.png"), "png");
    EXPECT_EQ(testkit::ReadFile(app + "/Contents/keep.txt"), "keep");
    EXPECT_EQ(testkit::ReadFile(app + "/Tools.app/info.txt"), "inside a new bundle");
    EXPECT_EQ(testkit::ReadFile(app + "/.hidden"), "hidden stays");
    // The list also holds the marked names themselves and the content of a marked folder, so no
    // marker or ignored item is copied as an ordinary item.
    for (const std::string& gone : {"/old.dat", "/gone.dat", "/Plugins", "/Contents/Legacy", "/.DS_Store", "/invisible.txt",
                                    "/Plugins*Delete*", "/Contents/Legacy*delete*", "/ignored.txt"})
        EXPECT_FALSE(Exists(app + gone)) << gone;
    EXPECT_TRUE(fs::is_symlink(testkit::Host(app + "/Linked")));
    EXPECT_EQ(testkit::ReadFile("/Users/Shared/Outside/victim.txt"), "not ours either");
    EXPECT_FALSE(Exists("/Users/Shared/Outside/evil.txt"));
    EXPECT_EQ(testkit::ReadFile("/Applications/Other/victim.txt"), "not ours");

    // No patch folder: said so, nothing touched.
    w.fTargetFolder = patch;
    messages.clear();
    platform::TestHooks::PushAnswer(RecordMessage(messages));
    w.ApplyInstallationPatch();
    EXPECT_EQ(messages, std::vector<std::string>{"Patch Not Found\n\nPatch folder not created at specified location."});
    EXPECT_EQ(testkit::ReadFile(app + "/readme.txt"), "new readme");
}

TEST(PatchE2E, PatchSetupLaysItsPatchOverTheInstalledFolder) {
    const fs::path scratch = testkit::ScratchHost();
    auto write = [](const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    };
    const fs::path patchTree = scratch / "patch";
    write(patchTree / "bin/tool", "tool v2");
    write(patchTree / "Contents/Resources/new.png", "png v2");
    write(patchTree / "old.txt*Delete*", "");
    fs::create_directories(patchTree / "Plugins*Delete*");
    write(patchTree / "Docs/Guide.txt", "guide v2");

    const fs::path apps = testkit::Host("/Applications");
    const fs::path app = apps / "MyApp";
    struct Row { bool installed; };
    // Two rows: a patch over an existing installation, and a patch with no installed folder at
    // all.
    for (const Row& r : std::vector<Row>{{true}, {false}}) {
        fs::remove_all(apps);
        fs::create_directories(apps);
        // Removes any Guide.txt from the home folder first, so a copy left by the earlier row
        // cannot satisfy the check below.
        fs::remove(testkit::Host(platform::MacPaths::HomeFolder() + "Guide.txt"));
        if (r.installed) {
            write(app / "bin/tool", "tool v1");
            write(app / "old.txt", "old");
            write(app / "Plugins/p.bin", "plugin");
            write(app / "keep.txt", "keep");
            // A patch folder left from an earlier run goes before the new one arrives.
            write(apps / "MyAppPatch/stale.txt", "stale");
        }
        const std::string home = platform::MacPaths::HomeFolder();
        // The postCopy entry sends Docs/Guide.txt to UserAccount/Guide.txt; the check further on
        // finds it in the home folder with the patched text.
        auto b = testkit::BuildSetup(
            R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"1"},)"
            R"("text":{"targetFolder":"MyApp","patch":"1","postCopy":"Docs/Guide.txt=UserAccount/Guide.txt",)"
            R"("completionURL":"https://example.com/done"},"payload":"patch"})");
        testkit::InstallerRunOptions o;
        // Without an installed folder, the script expects the failure message and accepts it; the
        // run must still exit with 0.
        o.script = r.installed ? "press InstallBtn\n" : "press InstallBtn\nexpect Patch Failed.  No installation folder exists.; accept\n";
        auto run = testkit::RunInstaller(b.executable, o);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        if (!r.installed) {
            EXPECT_FALSE(fs::exists(app));
            EXPECT_FALSE(fs::exists(apps / "MyAppPatch"));
            EXPECT_FALSE(fs::exists(testkit::Host(home + "Guide.txt")));
            // A failed patch opens no completion URL: the journal holds no "open " at all.
            EXPECT_EQ(run.journal.find("open "), std::string::npos) << run.journal;
            continue;
        }
        // No question about replacing: the installed folder is patched, not replaced.
        EXPECT_EQ(run.transcript.find("Destination folder already exists."), std::string::npos) << run.transcript;
        EXPECT_EQ(testkit::ReadFile("/Applications/MyApp/bin/tool"), "tool v2");
        EXPECT_EQ(testkit::ReadFile("/Applications/MyApp/Contents/Resources/new.png"), "png v2");
        EXPECT_EQ(testkit::ReadFile("/Applications/MyApp/Docs/Guide.txt"), "guide v2");
        EXPECT_EQ(testkit::ReadFile("/Applications/MyApp/keep.txt"), "keep");
        EXPECT_FALSE(fs::exists(app / "old.txt"));
        EXPECT_FALSE(fs::exists(app / "Plugins"));
        EXPECT_FALSE(fs::exists(app / "old.txt*Delete*"));
        EXPECT_FALSE(fs::exists(app / "stale.txt"));
        // The post-install copies take their sources from the patched folder.
        EXPECT_EQ(testkit::ReadFile(home + "Guide.txt"), "guide v2");
        std::vector<std::string> left;
        // The comparison is made against a one-entry vector, so the unspecified order of
        // directory_iterator does not matter; any extra entry makes it fail.
        for (auto& e : fs::directory_iterator(apps)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"MyApp"});   // no patch folder, no archive
        EXPECT_NE(run.journal.find("open https://example.com/done"), std::string::npos) << run.journal;
    }
}

// A patch setup whose patch folder arrives under another name: the patch step says "Patch Not
// Found", nothing of the installed folder changes, and the installation goes on to its end.
TEST(PatchE2E, AWronglyNamedPatchFolderIsPatchNotFound) {
    const fs::path scratch = testkit::ScratchHost();
    fs::create_directories(scratch / "patch/bin");
    std::ofstream(scratch / "patch/bin/tool", std::ios::binary) << "tool v2";
    testkit::WriteFile("/Applications/MyApp/bin/tool", "tool v1");
    // The payload root "MyApp Patch" differs from the MyAppPatch name used in the other tests, so
    // the patch step does not find its folder.
    auto b = testkit::BuildSetup(
        R"({"name":"Setup","data":{"applicationFolder":"1"},)"
        R"("text":{"targetFolder":"MyApp","patch":"1","completionURL":"https://example.com/done"},)"
        R"("payload":{"folder":"patch","root":"MyApp Patch"}})");
    testkit::InstallerRunOptions o;
    o.script = "press InstallBtn\nexpect Patch Not Found; expect Patch folder not created at specified location.; accept\n";
    auto run = testkit::RunInstaller(b.executable, o);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    // A missing patch folder is reported as "Patch Not Found" rather than as a failed
    // installation, and the run goes on to open the completion URL.
    EXPECT_EQ(run.transcript.find("Installation Failed"), std::string::npos) << run.transcript;
    EXPECT_EQ(testkit::ReadFile("/Applications/MyApp/bin/tool"), "tool v1");
    // No archive of the installed folder is left beside it.
    EXPECT_FALSE(fs::exists(testkit::Host("/Applications/MyApp.zip")));
    EXPECT_NE(run.journal.find("open https://example.com/done"), std::string::npos) << run.journal;
}
