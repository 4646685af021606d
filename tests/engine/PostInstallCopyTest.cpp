// Post-install copies: the list's rules entry by entry in the test process, and end to end with
// a setup from the setup builder run by the real installer.
#include <filesystem>
#include <fstream>

#include "platform/mac/MacPaths.h"
#include "tests/common/InstallerRun.h"
#include "tests/engine/EngineFixture.h"

namespace fs = std::filesystem;
using namespace enginetest;

namespace {

// Puts "|" only between entries, so an empty last entry yields a trailing separator: {"a", "b",
// ""} gives "a|b|", which is how the last row below makes the list end in "|".
std::string Join(const std::vector<std::string>& entries) {
    std::string list;
    for (std::size_t i = 0; i < entries.size(); ++i) list += (i ? "|" : "") + entries[i];
    return list;
}

}  // namespace

// All rows go through one PostInstallCopy call, and every expected message must appear, so a
// failing entry does not stop the entries after it from being read.
TEST_F(EngineTest, PostInstallCopyFollowsEachEntrysRule) {
    const std::string app = "/Applications/MyApp";
    const std::string home = platform::MacPaths::HomeFolder();   // ends with "/"
    testkit::WriteFile(app + "/Docs/Guide.pdf", "guide");
    testkit::WriteFile(app + "/Plug.bundle/Contents/code", "plug");
    testkit::WriteFile(app + "/a.txt", "a");
    fs::create_directories(testkit::Host(app + "/sub"));
    fs::create_directories(testkit::Host(app + "/Loop"));
    fs::create_symlink(".", testkit::Host(app + "/Loop/again"));   // a folder that cannot be copied
    fs::create_directories(testkit::Host("/Library/Host"));
    // This earlier copy must be overwritten by the row with the lowercase "useraccount" prefix, as
    // checked after the run.
    testkit::WriteFile(home + "Notes/a.txt", "earlier copy");
    // The "Loop" row's folder copy fails onto this path, and this file must keep its text
    // afterwards.
    testkit::WriteFile("/Users/Shared/keep/Loop", "the user's own file");
    // This file is the source of the row that climbs out of the install folder with "../"; it must
    // stay as it is, and no "stolen.txt" may appear in the home folder.
    testkit::WriteFile("/Users/Shared/secret.txt", "secret");

    // Each entry is source=destination, optionally with a bracketed folder before the destination;
    // a row whose bracketed folder is not met is skipped without a message, and an empty message
    // means no dialog is expected.
    struct Row { std::string entry; std::string message; };
    const std::vector<Row> rows = {
        {"Docs/Guide.pdf=UserAccount/Documents/Guide.pdf", ""},
        {"Plug.bundle=[/Library/Host/]/Library/Host/Plug-ins/Plug.bundle", ""},
        {"a.txt=[/Library/Missing]/Users/Shared/skipped/a.txt", ""},
        {"missing.txt=[/Library/Missing]/Users/Shared/skipped/m.txt", ""},
        {"a.txt=[UserAccount/Documents]/Users/Shared/skipped/b.txt", ""},
        {"a.txt=/Users/Shared/out/a.txt=/Users/Shared/ignored/c.txt", ""},
        {"a.txt=useraccount/Notes/a.txt", ""},
        {"Docs/Guide.pdf=/Users/Shared/App.app/Guide.pdf", ""},
        {"noequals", "Contact Publisher"},
        {"=/Users/Shared/x", "Contact Publisher"},
        {"sub/missing.txt=/Users/Shared/newdir/m.txt", "Missing File: missing.txt"},
        {"a.txt=[/Library]", "Copy Failed: a.txt"},
        {"a.txt=InstallFolder/a.txt", "Copy Failed: a.txt"},
        {"Docs=/Applications/MyApp/Docs/inner/Docs", "Copy Failed: Docs"},
        {"Loop=/Users/Shared/keep/Loop", "Copy Failed: Loop"},
        {"../../../Users/Shared/secret.txt=UserAccount/stolen.txt", "Contact Publisher"},
        {"a.txt=UserAccount/../../Applications/evil.txt", "Contact Publisher"},
        {"", "Contact Publisher"},   // the list ends in "|"
    };
    // Entries keep row order, and only rows with a message add to `expected`, so the dialogs must
    // come in exactly the order of those rows.
    std::vector<std::string> entries, expected;
    for (const Row& r : rows) {
        entries.push_back(r.entry);
        if (!r.message.empty()) expected.push_back("Install Error\n\n" + r.message);
    }
    std::vector<std::string> messages;
    // Queues exactly one recording answer per expected message, each storing the dialog's text in
    // `messages`.
    for (std::size_t i = 0; i < expected.size(); ++i) platform::TestHooks::PushAnswer(RecordMessage(messages));

    VarnoStubWindow w;
    w.fTargetFolder = app;
    // The whole list reaches the window as a single "|"-separated string, as the setup's text
    // would give it.
    w.fPostCopy = Join(entries);
    w.PostInstallCopy();

    EXPECT_EQ(messages, expected);
    EXPECT_EQ(testkit::ReadFile(home + "Documents/Guide.pdf"), "guide");
    EXPECT_EQ(testkit::ReadFile("/Library/Host/Plug-ins/Plug.bundle/Contents/code"), "plug");
    EXPECT_EQ(testkit::ReadFile("/Users/Shared/out/a.txt"), "a");
    EXPECT_EQ(testkit::ReadFile(home + "Notes/a.txt"), "a");
    EXPECT_EQ(testkit::ReadFile("/Users/Shared/App.app/Guide.pdf"), "guide");
    EXPECT_EQ(testkit::ReadFile("/Users/Shared/keep/Loop"), "the user's own file");
    EXPECT_EQ(testkit::ReadFile("/Users/Shared/secret.txt"), "secret");
    // These are the places that skipped, failing or rejected rows would have created; none may
    // exist, not even the folder "newdir" for a source that is missing.
    for (const std::string& absent : {"/Users/Shared/skipped", "/Users/Shared/ignored", "/Users/Shared/newdir",
                                      "/Applications/MyApp/Docs/inner", "/Applications/evil.txt", "/Users/Shared/x"})
        EXPECT_FALSE(Exists(absent)) << absent;
    EXPECT_FALSE(Exists(home + "stolen.txt"));

    // An empty list does nothing and says nothing (strict answers: any message would throw).
    w.fPostCopy.clear();
    w.PostInstallCopy();
}

// Runs a real built setup whose "postCopy" text carries the list, driven by a window script.
TEST(PostInstallCopyE2E, CopiesLandFileByFile) {
    const fs::path payload = fs::path(testkit::ScratchHost()) / "payload";
    auto write = [](const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    };
    write(payload / "Docs/Guide.pdf", "guide");
    write(payload / "Plug.bundle/Contents/code", "plug");
    write(payload / "Plug.bundle/Contents/Info.plist", "info");
    write(payload / "readme.txt", "readme");
    const std::string home = platform::MacPaths::HomeFolder();
    fs::create_directories(testkit::Host("/Library/Host"));
    // This older file must be replaced by the payload's "guide".
    testkit::WriteFile(home + "Documents/Guide.pdf", "an earlier copy");

    // Four entries: one into the home account, one guarded by an existing bracketed folder, one
    // guarded by a missing folder (skipped without a message), and one whose source is missing,
    // the only one that raises a message.
    const std::string list =
        "Docs/Guide.pdf=UserAccount/Documents/Guide.pdf|"
        "Plug.bundle=[/Library/Host]/Library/Host/Plug-ins/Plug.bundle|"
        "readme.txt=[/Library/NoSuchHost]/Library/NoSuchHost/readme.txt|"
        "missing.txt=/Users/Shared/missing.txt";
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1"},)"
                                 R"("text":{"targetFolder":"MyApp","postCopy":")" + list + R"("},"payload":"payload"})");
    testkit::InstallerRunOptions o;
    // The script answers exactly one dialog, the "Install Error" naming missing.txt; any further
    // dialog would find no scripted answer.
    o.script = "press InstallBtn\nexpect Install Error; expect Missing File: missing.txt; accept\n";
    auto run = testkit::RunInstaller(b.executable, o);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;

    EXPECT_EQ(testkit::ReadFile("/Applications/MyApp/Docs/Guide.pdf"), "guide");
    EXPECT_EQ(testkit::ReadFile(home + "Documents/Guide.pdf"), "guide");
    EXPECT_EQ(testkit::ReadFile("/Library/Host/Plug-ins/Plug.bundle/Contents/code"), "plug");
    EXPECT_EQ(testkit::ReadFile("/Library/Host/Plug-ins/Plug.bundle/Contents/Info.plist"), "info");
    std::size_t items = 0;
    // Counts every item under /Library/Host at every depth; `(void)e` only marks the loop variable
    // as used.
    for (auto& e : fs::recursive_directory_iterator(testkit::Host("/Library/Host"))) (void)e, ++items;
    EXPECT_EQ(items, 5u);   // Plug-ins, the bundle, Contents and its two files
    EXPECT_FALSE(fs::exists(testkit::Host("/Library/NoSuchHost")));
    EXPECT_FALSE(fs::exists(testkit::Host("/Users/Shared/missing.txt")));
    // No archive may be left beside the installed folder.
    EXPECT_FALSE(fs::exists(testkit::Host("/Applications/MyApp.zip")));
    // The message came once; nothing else was asked.
    EXPECT_EQ(run.transcript.find("Contact Publisher"), std::string::npos) << run.transcript;
}

// Installing again over an earlier installation: a folder copy lands on its older copy and
// replaces its files, with no "Copy Failed".
TEST_F(EngineTest, PostInstallCopyOfAFolderReplacesAnEarlierCopy) {
    const std::string app = "/Applications/MyApp";
    const std::string home = platform::MacPaths::HomeFolder();
    VarnoStubWindow w;
    w.fTargetFolder = app;
    w.fPostCopy = "Plug.bundle=UserAccount/Plug-ins/Plug.bundle";
    // The same window runs twice, so the second copy lands on the first one's folder and must
    // replace its files with v2.
    for (const std::string version : {"v1", "v2"}) {
        SCOPED_TRACE(version);
        testkit::WriteFile(app + "/Plug.bundle/Contents/code", "plug " + version);
        testkit::WriteFile(app + "/Plug.bundle/Contents/Info.plist", "info " + version);
        w.PostInstallCopy();   // strict answers: any message would throw
        EXPECT_EQ(testkit::ReadFile(home + "Plug-ins/Plug.bundle/Contents/code"), "plug " + version);
        EXPECT_EQ(testkit::ReadFile(home + "Plug-ins/Plug.bundle/Contents/Info.plist"), "info " + version);
    }
}
