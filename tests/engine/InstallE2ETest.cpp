// End-to-end installs: the real installer binary in bundles made by the setup builder, each in a
// mac root of its own, driven by a window script; the disk is checked file by file afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/mac/MacPaths.h"
#include "platform/mac/Shell.h"
#include "tests/common/InstallerRun.h"
#include "tests/common/LocalHttpServer.h"
#include "tests/common/OrdinaryUser.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"
#include "tests/engine/EngineFixture.h"

namespace fs = std::filesystem;
using enginetest::Read;
using enginetest::Write;

namespace {

// A tree with files of several modes and sizes, an empty folder and symbolic links.
fs::path MakeTree(const std::string& name, const std::string& flavour) {
    fs::path root = fs::path(testkit::ScratchHost()) / name;
    fs::remove_all(root);
    Write(root / "readme.txt", "read me " + flavour + "\n", fs::perms(0644));
    Write(root / "bin/tool", "#!/bin/sh\necho " + flavour + "\n", fs::perms(0755));
    Write(root / "private/secret.dat", "s" + flavour, fs::perms(0600));
    std::string big;
    for (int i = 0; i < 200000; ++i) big += static_cast<char>((i * 7919 + flavour.size()) % 251);
    Write(root / "data/deep/er/big.bin", big, fs::perms(0644));
    fs::create_directories(root / "empty");
    fs::create_symlink("bin/tool", root / "tool-link");
    fs::create_symlink("../readme.txt", root / "data/readme-link");
    return root;
}

// Every item of `expected` is in `actual` with the same kind, bytes, mode and link target, and
// `actual` holds nothing more.
void ExpectSameTree(const fs::path& expected, const fs::path& actual) {
    // ASSERT_TRUE in a void helper only returns from this helper, so the calling test goes on to
    // its later checks.
    ASSERT_TRUE(fs::is_directory(actual)) << actual;
    std::size_t count = 0;
    // The walk uses default options, so it does not descend through directory symlinks.
    // "tool-link" and "data/readme-link" are each visited once, as links.
    for (auto it = fs::recursive_directory_iterator(expected); it != fs::recursive_directory_iterator(); ++it) {
        ++count;
        const fs::path rel = it->path().lexically_relative(expected);
        const fs::path other = actual / rel;
        // symlink_status describes the link itself rather than its target. A path missing from
        // `actual` reports not_found and so fails the kind check on the next line.
        auto es = fs::symlink_status(it->path());
        auto as = fs::symlink_status(other);
        // ASSERT stops at the first kind mismatch, because comparing bytes or link targets of
        // items of different kinds would only add noise.
        ASSERT_EQ(as.type(), es.type()) << rel;
        if (fs::is_symlink(es)) {
            EXPECT_EQ(fs::read_symlink(other), fs::read_symlink(it->path())) << rel;
        } else if (fs::is_regular_file(es)) {
            EXPECT_TRUE(Read(other) == Read(it->path())) << rel;
            // Modes are compared for regular files only. Directory and symlink modes are not
            // checked.
            EXPECT_EQ(as.permissions() & fs::perms::mask, es.permissions() & fs::perms::mask) << rel;
        }
    }
    // Every expected item was found above, so an equal count of items under `actual` proves it
    // holds nothing extra. For example, a replaced installation that still had "only-in-old.txt"
    // would count one more.
    std::size_t actualCount = 0;
    for (auto it = fs::recursive_directory_iterator(actual); it != fs::recursive_directory_iterator(); ++it) ++actualCount;
    EXPECT_EQ(actualCount, count) << "extra items in " << actual;
}

// Names in a host folder that an installation must not leave behind.
std::vector<std::string> Leftovers(const fs::path& folder) {
    std::vector<std::string> found;
    // A folder that does not exist yields an empty list, which the callers treat as no leftovers.
    if (!fs::exists(folder)) return found;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string n = it->path().filename().string();
        // Matches are by file name anywhere in the tree. Any ".zip", or any name containing
        // "_Choice", "_Option" or ".previous-", counts as left behind.
        if (n.ends_with(".zip") || n.find("_Choice") != std::string::npos ||
            n.find("_Option") != std::string::npos || n.find(".previous-") != std::string::npos)
            found.push_back(it->path().string());
        // Contents of real ".app" directories are not searched, so names inside an application
        // bundle are not reported. A symlink named ".app" is still matched by name but never
        // entered.
        if (it->is_directory() && !it->is_symlink() && n.ends_with(".app")) it.disable_recursion_pending();
    }
    return found;
}

// `fields` must be one or more JSON members without braces. For example, Json("\"a\":1") gives
// {"name":"Setup","a":1}.
std::string Json(const std::string& fields) { return "{\"name\":\"Setup\"," + fields + "}"; }

testkit::InstallerRun RunSetup(const testkit::SetupBundle& b, const std::string& script) {
    testkit::InstallerRunOptions o;
    o.script = script;
    // Only the window script is set; the other run options keep their defaults, unlike the
    // root-only test, which also sets asOrdinaryUser.
    return testkit::RunInstaller(b.executable, o);
}

// Host path of the mac "/Applications" inside the test's own root.
std::string Apps() { return testkit::Host("/Applications"); }

}  // namespace

TEST(InstallE2E, InstallsIntoApplicationsAndPickedFolder) {
    const fs::path payload = MakeTree("payload", "new");
    struct Row { bool applications; std::string picked; std::string installed; };
    // Because the home path ends with "/", home + "Tools" names a folder inside the home folder.
    const std::string home = platform::MacPaths::HomeFolder();   // ends with "/"
    const std::vector<Row> rows = {
        {true, "", "/Applications/MyApp"},
        {false, home + "Tools", home + "Tools/MyApp"},
    };
    for (const Row& r : rows) {
        // The picked folder is created beforehand so that the script's "folder" step can choose an
        // existing location.
        if (!r.picked.empty()) fs::create_directories(testkit::Host(r.picked));
        // applicationFolder "1" installs straight into /Applications. With "0" the script's
        // "folder" line supplies the location, and targetFolder "MyApp" is created inside it. For
        // example, home + "Tools" becomes home + "Tools/MyApp".
        auto b = testkit::BuildSetup(Json(std::string(R"("data":{"applicationFolder":")") + (r.applications ? "1" : "0") +
                                          R"("},"text":{"targetFolder":"MyApp"},"payload":"payload")"));
        std::string script = "press InstallBtn\n";
        if (!r.applications) script += "folder " + r.picked + "\n";
        auto run = RunSetup(b, script);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        ExpectSameTree(payload, testkit::Host(r.installed));
        // The folder that receives MyApp must hold no set-aside copies, archives or choice/option
        // folders after the install.
        EXPECT_TRUE(Leftovers(fs::path(testkit::Host(r.installed)).parent_path()).empty());
    }
}

TEST(InstallE2E, ReplacesAnEarlierInstallationOnlyWhenAllowed) {
    const fs::path payload = MakeTree("payload", "new");
    const fs::path old = MakeTree("old", "old-version");
    // Only the old tree has this file, so ExpectSameTree against the payload fails if any part of
    // the old installation survives a replacement.
    Write(old / "only-in-old.txt", "old", fs::perms(0644));
    struct Row { std::string prompt; std::string answer; bool replaced; };
    // The rows cover three cases. With prompt "1" and OK, the old folder is replaced. With prompt
    // "1" and Cancel, it is kept. With prompt "0", no question is asked and the folder is
    // replaced.
    const std::vector<Row> rows = {
        {"1", "press OKBtn", true},
        {"1", "press CancelBtn", false},
        {"0", "", true},
    };
    for (const Row& r : rows) {
        const fs::path target = fs::path(Apps()) / "MyApp";
        // Each row starts again from the old tree, because an earlier row may have replaced it.
        fs::remove_all(target);
        fs::copy(old, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        auto b = testkit::BuildSetup(Json(R"("data":{"applicationFolder":"1","promptToReplace":")" + r.prompt +
                                          R"("},"text":{"targetFolder":"MyApp","postInstallNotes":"Thanks","completionURL":"https://example.com/done"},"payload":"payload")"));
        std::string script = "press InstallBtn\n";
        // The replace question is expected only when the row answers it; with prompt "0" the
        // script must not wait for a dialog.
        if (!r.answer.empty()) script += "expect Destination folder already exists.; expect /Applications/MyApp; " + r.answer + "\n";
        if (r.replaced) script += "expect Thanks; accept\n";
        auto run = RunSetup(b, script);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        ExpectSameTree(r.replaced ? payload : old, target);
        EXPECT_TRUE(Leftovers(Apps()).empty());
        // Nothing installed: no release notes, no completion address.
        EXPECT_EQ(run.journal.find("open https://example.com/done") != std::string::npos, r.replaced) << run.journal;
        // The release notes text appears in the transcript only when the install went ahead.
        EXPECT_EQ(run.transcript.find("Thanks") != std::string::npos, r.replaced);
    }
}

TEST(InstallE2E, DamagedOrMissingPayloadKeepsTheOldInstallation) {
    const fs::path old = MakeTree("old", "old-version");
    const fs::path payload = MakeTree("payload", "new");
    // Fifty thousand 'x' bytes that the "damaged" row puts in place of the resource named Data2.
    Write(fs::path(testkit::ScratchHost()) / "garbage.bin", std::string(50000, 'x'), fs::perms(0644));
    struct Row { std::string what; std::string payloadJson; std::string extra; };
    // The rows vary the payload. It is absent, overwritten by garbage, built unscrambled, or built
    // under the root name "Other". Each must end in "Installation Failed" with the old folder
    // untouched.
    const std::vector<Row> rows = {
        {"missing", "", ""},
        {"damaged", "", R"(,"resources":[{"name":"Data2","file":"garbage.bin"}])"},
        {"unscrambled", R"(,"payload":{"folder":"payload","scramble":false})", ""},
        {"wrong root", R"(,"payload":{"folder":"payload","root":"Other"})", ""},
    };
    for (const Row& r : rows) {
        const fs::path target = fs::path(Apps()) / "MyApp";
        // Applications is emptied completely so that the count of top-level items at the end is
        // exact.
        fs::remove_all(Apps());
        fs::create_directories(Apps());
        fs::copy(old, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // A user's file named like an option archive must survive a failed install. Leftovers is
        // not used in this test because it would report this file.
        Write(fs::path(Apps()) / "MyApp.zip", "the user's own file", fs::perms(0644));
        // A ticked option "Opt" and an executeAfter script are configured so the test can check
        // that neither takes effect when the payload fails.
        auto b = testkit::BuildSetup(Json(R"("data":{"applicationFolder":"1","promptToReplace":"0","executeAfter":"after.sh"},)"
                                          R"("text":{"targetFolder":"MyApp","options":"Opt,opt.zip,Extra","completionURL":"https://example.com/done"})" +
                                          r.payloadJson + r.extra));
        auto run = RunSetup(b, "press InstallBtn\ntick OptionCheckBox 0; press ContinueBtn\nexpect Installation Failed; accept\n");
        EXPECT_EQ(run.exitCode, 0) << r.what << run.output << run.transcript;
        ExpectSameTree(old, target);
        EXPECT_EQ(Read(fs::path(Apps()) / "MyApp.zip"), "the user's own file") << r.what;
        EXPECT_NE(run.transcript.find("Installation Failed"), std::string::npos) << r.what << run.transcript;
        EXPECT_EQ(run.journal.find("open "), std::string::npos) << r.what << run.journal;
        EXPECT_EQ(run.journal.find("after.sh"), std::string::npos) << r.what << run.journal;
        EXPECT_FALSE(fs::exists(target / "Extra")) << r.what;
        std::size_t items = 0;
        // Counts only the top-level entries of Applications; "(void)e" keeps the unused loop
        // variable from being warned about.
        for (auto& e : fs::directory_iterator(Apps())) (void)e, ++items;
        EXPECT_EQ(items, 2u) << r.what;   // MyApp and MyApp.zip, no set-aside copy
    }
}

TEST(InstallE2E, AnOldFolderThatCannotBeMovedAbortsTheInstall) {
    const fs::path old = MakeTree("old", "old-version");
    MakeTree("payload", "new");
    const fs::path target = fs::path(Apps()) / "MyApp";
    fs::copy(old, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The old folder belongs to root, in an Applications folder everybody may write to but
    // whose sticky bit keeps others' items in place (as /tmp does): the installer, run by an
    // ordinary user, can neither rename nor delete it.
    if (!testkit::IsRoot())
        GTEST_SKIP() << "an installed folder the installer cannot move must belong to another user: "
                        "this case needs to be run as root";
    // Mode 01777 lets everybody write in Applications, but the sticky bit keeps the ordinary user
    // from renaming or deleting root's "MyApp".
    fs::permissions(Apps(), fs::perms(01777));
    auto b = testkit::BuildSetup(Json(R"("data":{"applicationFolder":"1","promptToReplace":"0"},"text":{"targetFolder":"MyApp","completionURL":"https://example.com/done"},"payload":"payload")"));
    testkit::InstallerRunOptions o;
    // The abort dialog must name the failure to delete the existing installed folder.
    o.script = "press InstallBtn\nexpect Install Aborted; expect Unable to delete existing installed folder.; accept\n";
    o.asOrdinaryUser = true;
    auto run = testkit::RunInstaller(b.executable, o);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    EXPECT_NE(run.transcript.find("Install Aborted"), std::string::npos) << run.transcript;
    // Aborting must leave the old installation exactly as it was, and the completion address must
    // not be opened.
    ExpectSameTree(old, target);
    EXPECT_EQ(run.journal.find("open "), std::string::npos);
    EXPECT_TRUE(Leftovers(Apps()).empty());
}

namespace {

// A zip of `folder` (host) written to `zip` (host), entries relative to the folder.
void ZipFolder(const fs::path& folder, const fs::path& zip) {
    // bsdtar picks the zip format from the ".zip" suffix (-a) and stores entries uncompressed.
    // Running from inside the folder with "." gives entry names relative to it.
    auto r = platform::Shell::Run("cd " + platform::Shell::Quote(folder.string()) + " && bsdtar --options zip:compression=store -a -cf " +
                                  platform::Shell::Quote(zip.string()) + " .");
    ASSERT_EQ(r.exitStatus, 0) << r.output;
}

}  // namespace

TEST(InstallE2E, ChoiceAndOptionsLocalDownloadedAndMerged) {
    const fs::path scratch = testkit::ScratchHost();
    const fs::path payload = MakeTree("payload", "new");
    // The choice lands in the installed folder itself; its "data" folder merges with the payload's.
    Write(scratch / "pro/pro.txt", "pro edition", fs::perms(0644));
    // Mode 0600 is given so the check further down can prove the merge keeps file modes.
    Write(scratch / "pro/data/deep/pro-extra.txt", "extra", fs::perms(0600));
    // Same name as the payload's readme, so the test can see which one wins the merge: the
    // choice's file is expected.
    Write(scratch / "pro/readme.txt", "pro readme", fs::perms(0644));
    // A local option into a folder that does not exist yet, one into an existing folder.
    Write(scratch / "samples/one.txt", "sample one", fs::perms(0644));
    // This option goes into "data", a folder the payload already has, so its file must join the
    // existing tree rather than replace it.
    Write(scratch / "plug/new-plugin.bin", testkit::LocalHttpServer::PatternBytes(3000), fs::perms(0755));
    // Downloaded options.
    Write(scratch / "manual/Manual.pdf", testkit::LocalHttpServer::PatternBytes(40000), fs::perms(0644));
    ZipFolder(scratch / "manual", scratch / "Manual.zip");
    testkit::LocalHttpServer server;
    server.ServeFile("/dl/Manual.zip", (scratch / "Manual.zip").string());
    // "missing" answers 404. "short" answers 200 with 9999 bytes. The script expects each to fail
    // with a download message followed by an option failure message.
    server.ServeSize("/dl/missing.zip", 12000, 404);
    server.ServeSize("/dl/short.zip", 9999, 200);

    // Options are separated by "|", and each has four comma-separated fields: label, source,
    // destination folder and tip. The source is either a bundled resource name or a download
    // address. The sixth option, "Unticked", is never ticked, so "Nope" must not appear.
    const std::string options =
        "Samples,samples.zip,Samples,tip|Plugins,plug.zip,data,tip|Manual," + server.Url("/dl/Manual.zip") +
        ",Docs,tip|Missing," + server.Url("/dl/missing.zip") + ",Docs2,tip|Short," + server.Url("/dl/short.zip") +
        ",Docs3,tip|Unticked,samples.zip,Nope,tip";
    auto b = testkit::BuildSetup(Json(
        R"("data":{"applicationFolder":"1","executeAfter":"after.sh"},)"
        R"("text":{"targetFolder":"MyApp","choices":"Basic,basic.zip,Basic|Pro,pro.zip,myapp",)"
        R"("options":")" + options + R"(","postInstallNotes":"Thanks for installing","completionURL":"https://example.com/done"},)"
        R"("payload":"payload","resources":[{"name":"pro.zip","folder":"pro"},{"name":"samples.zip","folder":"samples"},)"
        R"({"name":"plug.zip","folder":"plug"},{"name":"after.sh","text":"#!/bin/sh\nexit 0\n","executable":true}])"));
    // Radio index 1 selects "Pro". Checkboxes 0 to 4 tick every option except "Unticked". Each
    // failing download produces two dialogs, first the download failure and then the failure for
    // that option.
    const std::string script =
        "press InstallBtn\n"
        "select ChoiceRadio 1; press ContinueBtn\n"
        "tick OptionCheckBox 0; tick OptionCheckBox 1; tick OptionCheckBox 2; tick OptionCheckBox 3; tick OptionCheckBox 4; press ContinueBtn\n"
        "expect Setup file download failed.; accept\n"
        "expect Install failed for option Missing; accept\n"
        "expect Setup file download failed.; accept\n"
        "expect Install failed for option Short; accept\n"
        "expect Release Notes; expect Thanks for installing; accept\n";
    auto run = RunSetup(b, script);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;

    const fs::path app = fs::path(Apps()) / "MyApp";
    EXPECT_EQ(Read(app / "pro.txt"), "pro edition");
    // The choice's readme replaced the payload's, while the payload's symlink and big file in the
    // same folders stay.
    EXPECT_EQ(Read(app / "readme.txt"), "pro readme");
    EXPECT_EQ(Read(app / "data/deep/pro-extra.txt"), "extra");
    EXPECT_EQ(fs::status(app / "data/deep/pro-extra.txt").permissions() & fs::perms::mask, fs::perms(0600));
    EXPECT_TRUE(Read(app / "data/deep/er/big.bin") == Read(payload / "data/deep/er/big.bin"));   // merged, not lost
    EXPECT_TRUE(fs::is_symlink(app / "data/readme-link"));
    EXPECT_EQ(Read(app / "Samples/one.txt"), "sample one");
    // The plugin merged into the payload's existing "data" folder beside its deep files.
    EXPECT_TRUE(Read(app / "data/new-plugin.bin") == testkit::LocalHttpServer::PatternBytes(3000));
    EXPECT_TRUE(Read(app / "Docs/Manual.pdf") == testkit::LocalHttpServer::PatternBytes(40000));
    EXPECT_FALSE(fs::exists(app / "Docs2"));
    EXPECT_FALSE(fs::exists(app / "Docs3"));
    EXPECT_FALSE(fs::exists(app / "Nope"));
    // Only the selected choice is installed; "Basic" was never chosen.
    EXPECT_FALSE(fs::exists(app / "Basic"));
    EXPECT_TRUE(Leftovers(Apps()).empty());
    // Exactly one request shows the manual archive was fetched once and not downloaded again.
    EXPECT_EQ(server.Hits("/dl/Manual.zip"), 1);
    // Downloads wait in the private temporary folder and are gone afterwards.
    const fs::path tmp = testkit::Host(platform::MacPaths::TemporaryFolder());
    // No path anywhere under the temporary folder may still contain "Manual.zip" once the
    // installer has finished.
    for (auto& e : fs::recursive_directory_iterator(tmp)) EXPECT_EQ(e.path().string().find("Manual.zip"), std::string::npos);
    // executeAfter "after.sh" names a bundled resource, so it is launched from the bundle's
    // resources path.
    EXPECT_NE(run.journal.find("launch " + b.resources + "after.sh"), std::string::npos) << run.journal;
    EXPECT_NE(run.journal.find("open https://example.com/done"), std::string::npos) << run.journal;
}

TEST(InstallE2E, ReleaseNotesRunAfterAndServerThatNeverAnswers) {
    MakeTree("payload", "new");
    const fs::path old = MakeTree("old", "old");
    fs::copy(old, fs::path(Apps()) / "MyApp", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    testkit::LocalHttpServer server;
    // This address accepts the request but never answers, so the installer has to give up on the
    // download by itself for the script to get past the failure dialogs.
    server.ServeSilence("/dl/never.zip");
    // "InstallFolder/" in executeAfter stands for the installed folder; the journal check below
    // expects "/Applications/MyApp/bin/tool". The notes are given to the builder in hex form and
    // must still be shown as their text.
    auto b = testkit::BuildSetup(Json(
        R"("data":{"applicationFolder":"1","executeAfter":"InstallFolder/bin/tool"},)"
        R"("text":{"targetFolder":"MyApp","options":"Never,)" + server.Url("/dl/never.zip") + R"(,Docs",)"
        R"("postInstallNotes":{"text":"<HTML><body>Done in HTML</body></HTML>","form":"hex"},"completionURL":"example.com/finished"},)"
        R"("payload":"payload")"));
    // With release notes in HTML, the script closes the notes with ContinueBtn instead of
    // "accept".
    auto run = RunSetup(b,
                        "press InstallBtn\n"
                        "tick OptionCheckBox 0; press ContinueBtn\n"
                        "expect Setup file download failed.; accept\n"
                        "expect Install failed for option Never; accept\n"
                        "expect Done in HTML; press ContinueBtn\n");
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    EXPECT_NE(run.journal.find("launch /Applications/MyApp/bin/tool"), std::string::npos) << run.journal;
    // A completion address without a scheme opens as a browser would load it, with "http://" in
    // front: the desktop's opener would take it as written for a file.
    EXPECT_NE(run.journal.find("open http://example.com/finished\n"), std::string::npos) << run.journal;
    // The journal must not contain "refused" anywhere, so no request by the installer was turned
    // down.
    EXPECT_EQ(run.journal.find("refused"), std::string::npos) << run.journal;
    EXPECT_EQ(run.journal.find("open example.com"), std::string::npos) << run.journal;
    // The failed download leaves no "Docs" folder behind in the installed tree.
    EXPECT_FALSE(fs::exists(fs::path(Apps()) / "MyApp/Docs"));
    EXPECT_TRUE(Leftovers(Apps()).empty());
}
