// The real installer touches only what it made: a record that is stale, damaged or another's
// acts on nothing; a folder another program puts at the target, and foreign items under the
// installer's own hidden names, are left alone; a second installer for the same folder changes
// nothing; a quit at any moment after the expansion puts back everything the run replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <thread>

#include "engine/ItemIdentity.h"
#include "platform/files/FileTree.h"
#include "platform/files/RecordFile.h"
#include "platform/mac/MacPaths.h"
#include "tests/common/InstallerRun.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;

namespace {

// Gives the host path that stands for the Mac's /Applications under the test root; callers turn
// the string into an fs::path where they need to join names to it.
std::string Apps() { return testkit::Host("/Applications"); }

// Incompressible bytes, so that copying and expanding take a while.
std::string Noise(std::size_t size, unsigned seed) {
    // The seed is passed in, so each file gets different bytes and every run of the test writes
    // the same ones.
    std::mt19937_64 rng(seed);
    std::string bytes(size, '\0');
    // Fills 8 bytes per step from one 64-bit draw; a size that is not a multiple of 8 leaves its
    // last bytes zero. For 4 << 20 = 4194304 bytes, the loop runs 524288 times and fills all of
    // them.
    for (std::size_t j = 0; j + 8 <= bytes.size(); j += 8) {
        const std::uint64_t v = rng();
        std::memcpy(&bytes[j], &v, 8);
    }
    return bytes;
}

// The remove_all first makes every row start from the same earlier installation, whatever the
// previous row left at the target.
void PlaceEarlier(const fs::path& target) {
    fs::remove_all(target);
    // Twenty files under old/ give the earlier installation some depth; EarlierIntact reads f19,
    // the last of them.
    for (int i = 0; i < 20; ++i) testkit::WriteHostFile(target / ("old/f" + std::to_string(i) + ".txt"), "old");
    testkit::WriteHostFile(target / "version.txt", "old");
    // Stands for a file the user added inside the installed folder; a rollback must bring it back
    // along with the installer's own files.
    testkit::WriteHostFile(target / "user.txt", "the user's own file");
}
// Checks the version file, the user's file and the last of the twenty old files; a partial
// rollback that missed any of them fails here.
bool EarlierIntact(const fs::path& target) {
    return testkit::ReadHostFile(target / "version.txt") == "old" && testkit::ReadHostFile(target / "user.txt") == "the user's own file" &&
           testkit::ReadHostFile(target / "old/f19.txt") == "old";
}

// promptToReplace "1" makes a standing target bring the "Destination folder already exists."
// question, which the script must answer.
const char* kAsk = R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"1"},)"
                   R"("text":{"targetFolder":"MyApp"},"payload":"payload"})";
// promptToReplace "0" replaces a standing target without a question, so "press InstallBtn" alone
// is a whole run.
const char* kNoAsk = R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                     R"("text":{"targetFolder":"MyApp"},"payload":"payload"})";

void SmallPayload() {
    // Every test that calls this writes the same two files; the remove_all keeps a larger payload
    // from an earlier test out of it.
    const fs::path p = fs::path(testkit::ScratchHost()) / "payload";
    fs::remove_all(p);
    testkit::WriteHostFile(p / "version.txt", "new");
    // Docs/Guide.txt is the source the post-install copy tests take to the user's Documents
    // folder.
    testkit::WriteHostFile(p / "Docs/Guide.txt", "new guide");
}

// Installs through `standins`, whose zip handler leaves `expanded` when it has finished, and asks
// the installer to end (SIGTERM) `delay` after that.
testkit::InstallerRun RunEndedAfterTheExpansion(const std::string& executable, const std::string& standins,
                                                const fs::path& expanded, std::chrono::microseconds delay) {
    testkit::InstallerRunOptions o;
    o.script = "press InstallBtn\n";
    o.env["VARNO_STANDIN_DIR"] = standins;
    // The lambda holds `expanded` and `delay` by reference; that is sound only because
    // RunInstaller below runs it before this function returns.
    o.whileRunning = [&](testkit::RunningInstaller& child) {
        // Waits for the handler's marker, or for the child to end on its own. If the wait gives
        // up, no signal is sent and the run goes to its end.
        if (testkit::WaitUntil([&] { return fs::exists(expanded) || !child.Running(); })) {
            // Sweeping this delay moves the SIGTERM across the steps that follow the expansion,
            // such as setting aside, placing and copying.
            std::this_thread::sleep_for(delay);
            child.Terminate();
        }
    };
    return testkit::RunInstaller(executable, o);
}

}  // namespace

TEST(OwnItems, AStaleOrDamagedRecordBesideAStandingInstallationActsOnNothing) {
    SmallPayload();
    auto b = testkit::BuildSetup(kAsk);
    const fs::path apps = Apps(), target = apps / "MyApp";
    struct Row {
        std::string what;
        std::function<std::string()> record;
        bool damaged;
    };
    // Turns a Mac path into the text form of the identity of the item there, as a record stores
    // it.
    auto id = [](const std::string& mac) {
        return ItemIdentity::Text(platform::FileTree::IdentityOf(mac));
    };
    const std::vector<Row> rows = {
        {"state placed inside garbage", [] { return std::string("\x01\x02garbage\nstate placed\nwork .MyApp.install-work\n"); }, true},
        {"the plain format of earlier versions", [] { return std::string("target MyApp\nstate placed\n"); }, true},
        {"a whole record of a run killed before its rename, the user having put the application back",
         [&] {
             // The folder is made only to learn an identity and is then removed, so the record
             // names an item that no longer stands anywhere.
             testkit::WriteHostFile(apps / "Gone/x", "x");
             const std::string gone = id("/Applications/Gone");
             fs::remove_all(apps / "Gone");
             // Version 3 framed record for this very target, in state placed, naming a work folder
             // of 32 'a's; it is whole and ours, so the run settles it and it goes.
             return platform::RecordFile::Framed("varno-install-record 3\ntarget /Applications/MyApp\nplaced " + gone + " .varno-install-" +
                    std::string(32, 'a') + "\nstate placed\nend\n");
         },
         false},
        {"a record for another target", [&] {
             // Whole and framed, but its target is another folder while it names MyApp's own
             // identity: the row expects it set aside as damaged, with MyApp untouched.
             return platform::RecordFile::Framed("varno-install-record 3\ntarget /Applications/Other\nplaced " + id("/Applications/MyApp") +
                    " .varno-install-" + std::string(32, 'a') + "\nstate placed\nend\n");
         },
         true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(apps);
        fs::create_directories(apps);
        PlaceEarlier(target);
        // Written before the run, so start-up meets the record at once, before any question is
        // asked.
        testkit::WriteHostFile(apps / ".MyApp.install-record", r.record());
        testkit::InstallerRunOptions o;
        // The question still comes, and the user keeps what they have.
        o.script = "press InstallBtn\nexpect Destination folder already exists.; press CancelBtn\n";
        auto run = testkit::RunInstaller(b.executable, o);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        EXPECT_EQ(run.transcript.find("script error"), std::string::npos) << run.transcript;
        // Whichever record stood, the earlier installation must be exactly as PlaceEarlier laid
        // it.
        EXPECT_TRUE(EarlierIntact(target));
        // A record that is not whole and ours is kept aside for whoever looks into it; a whole
        // one is settled (acting on nothing that is not its own) and goes.
        const auto others = testkit::OtherNames(apps, {"MyApp"});
        // A damaged record gets the suffix -1, because no earlier damaged record stands beside it
        // in this freshly emptied folder.
        EXPECT_EQ(others, r.damaged ? std::vector<std::string>{".MyApp.install-record.damaged-1"}
                                    : std::vector<std::string>{})
            << ::testing::PrintToString(others);
    }
}

TEST(OwnItems, AFolderAnotherProgramMakesAtTheTargetDuringTheExpansionSurvives) {
    SmallPayload();
    auto b = testkit::BuildSetup(kNoAsk);
    const fs::path apps = Apps();
    struct Row {
        std::string what;
        bool earlier;
    };
    // Runs once with nothing at the target and once over an earlier installation, since a replace
    // sets aside what stands there.
    for (const Row& r : std::vector<Row>{{"a first installation", false}, {"a replace", true}}) {
        SCOPED_TRACE(r.what);
        fs::remove_all(apps);
        fs::create_directories(apps);
        // The handler below takes the Applications folder as the grandparent of its first argument
        // and makes its own MyApp there while the archive is expanded.
        if (r.earlier) PlaceEarlier(apps / "MyApp");
        // The other program moves what stands at the target away first (the earlier installation
        // stays at its place while the archive is expanded).
        const std::string handler =
            "apps=$(dirname \"$(dirname \"$1\")\")\n"
            "if [ -d \"$apps/MyApp\" ]; then mv \"$apps/MyApp\" \"$apps/Moved by them\"; fi\n"
            "mkdir \"$apps/MyApp\" && echo theirs > \"$apps/MyApp/theirs.txt\"\n"
            "exec \"$REAL\" \"$@\"";
        testkit::InstallerRunOptions o;
        // The installer meets a target it did not make and reports Installation Failed; the script
        // accepts that, and the run still exits 0.
        o.script = "press InstallBtn\nexpect Installation Failed; accept\n";
        o.env["VARNO_STANDIN_DIR"] = testkit::StandInsWith(handler);
        auto run = testkit::RunInstaller(b.executable, o);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        // The other program's folder keeps its file, with the newline that echo wrote.
        EXPECT_EQ(testkit::ReadHostFile(apps / "MyApp/theirs.txt"), "theirs\n");
        std::vector<std::string> expected = {"MyApp"};
        // The earlier installation, moved by the other program, is left where it put it.
        if (r.earlier) {
            // The earlier installation must be left whole under the name the other program gave
            // it, not moved back or removed.
            EXPECT_TRUE(EarlierIntact(apps / "Moved by them"));
            expected.push_back("Moved by them");
        }
        // Nothing the run made may be left beside the target, such as a work folder or a set-aside
        // copy.
        EXPECT_TRUE(testkit::OtherNames(apps, expected).empty()) << ::testing::PrintToString(testkit::OtherNames(apps, expected));
    }
}

TEST(OwnItems, ForeignItemsUnderTheInstallersHiddenNamesAreLeftAlone) {
    SmallPayload();
    auto b = testkit::BuildSetup(kNoAsk);
    const fs::path apps = Apps();
    struct Row {
        std::string what;
        std::string name;   // under which the foreign item stands
        bool link;          // a link to the folder "Other", else a folder of its own
        bool earlier;       // an earlier installation stands at the target
    };
    const std::vector<Row> rows = {
        {"a link under the set-aside name, nothing at the target", ".MyApp.previous-1", true, false},
        {"a folder under the set-aside name beside an installation", ".MyApp.previous-1", false, true},
        {"a folder under the work folder's name", ".MyApp.install-work", false, true},
        {"a link under the work folder's name", ".MyApp.install-work", true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(apps);
        fs::create_directories(apps);
        // The folder "Other" is what the links point to; it must come through both runs with its
        // file unchanged.
        testkit::WriteHostFile(apps / "Other/theirs.txt", "theirs");
        if (r.earlier) PlaceEarlier(apps / "MyApp");
        // The link is relative, so it resolves to apps/Other from inside apps.
        if (r.link)
            fs::create_directory_symlink("Other", apps / r.name);
        else
            testkit::WriteHostFile(apps / r.name / "theirs.txt", "foreign");
        // Start-up and quit: nothing is settled by name.
        testkit::InstallerRunOptions quit;
        quit.script = "quit 0\n";
        // A start-up that quits at once is where leftovers are settled; an item found only by its
        // hidden name must not be taken for one of them.
        auto first = testkit::RunInstaller(b.executable, quit);
        EXPECT_EQ(first.exitCode, 0) << first.output;
        // A link or folder under .MyApp.previous-1 must not be moved back to MyApp: MyApp exists
        // afterwards only where an earlier installation was laid.
        EXPECT_EQ(fs::exists(apps / "MyApp"), r.earlier);
        // A whole installation beside them.
        testkit::InstallerRunOptions o;
        o.script = "press InstallBtn\n";
        auto run = testkit::RunInstaller(b.executable, o);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        // The installation must succeed even though its hidden names are already taken.
        EXPECT_EQ(testkit::ReadHostFile(apps / "MyApp/version.txt"), "new");
        EXPECT_EQ(testkit::ReadHostFile(apps / "Other/theirs.txt"), "theirs");
        if (r.link) {
            EXPECT_TRUE(fs::is_symlink(apps / r.name));
            // The link must still point at "Other", so the run neither followed it nor replaced
            // it.
            EXPECT_EQ(fs::read_symlink(apps / r.name), "Other");
        } else {
            EXPECT_EQ(testkit::ReadHostFile(apps / r.name / "theirs.txt"), "foreign");
        }
        // No name may stand beyond the target, the other folder and the foreign item itself.
        EXPECT_TRUE(testkit::OtherNames(apps, {"MyApp", "Other", r.name}).empty())
            << ::testing::PrintToString(testkit::OtherNames(apps, {"MyApp", "Other", r.name}));
    }
}

TEST(OwnItems, ASecondPatchInstallerChangesNothingWhileTheFirstRuns) {
    const fs::path scratch = testkit::ScratchHost(), apps = Apps(), app = apps / "MyApp";
    constexpr int kFiles = 400;
    // Each of the 400 files stands as v1 in the installed folder and as v2 in the patch.
    for (int i = 0; i < kFiles; ++i) {
        testkit::WriteHostFile(app / ("f/" + std::to_string(i) + ".txt"), "v1");
        testkit::WriteHostFile(scratch / ("patch/f/" + std::to_string(i) + ".txt"), "v2");
    }
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1"},)"
                                 R"("text":{"targetFolder":"MyApp","patch":"1"},"payload":"patch"})");
    // The first installer's handler waits for a word from the test before it expands.
    const fs::path started = scratch / "started", go = scratch / "go";
    testkit::InstallerRunOptions first;
    first.script = "press InstallBtn\n";
    // This handler marks that the first installer has reached it, then polls every 0.05 s for the
    // go file before running the real handler.
    first.env["VARNO_STANDIN_DIR"] = testkit::StandInsWith(
        "touch '" + started.string() + "'\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.05; done\nexec \"$REAL\" \"$@\"");
    testkit::InstallerRun second;
    // The second installer runs from start to end inside this callback, while the first is held at
    // its handler, and only then is go written.
    first.whileRunning = [&](testkit::RunningInstaller& child) {
        // The ASSERT leaves only this lambda, not the test.
        ASSERT_TRUE(testkit::WaitUntil([&] { return fs::exists(started) || !child.Running(); }));
        // A leftover patch folder of the first one's making is beside the target now: the second
        // installer must neither delete it nor patch.
        testkit::InstallerRunOptions o;
        // The second installer must meet the running first one and say so; the script expects that
        // message and accepts it.
        o.script = "press InstallBtn\nexpect Another installation is running; accept\n";
        second = testkit::RunInstaller(b.executable, o);
        testkit::WriteHostFile(go, "");
    };
    auto run = testkit::RunInstaller(b.executable, first);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    EXPECT_EQ(second.exitCode, 0) << second.output << second.transcript;
    // The message must have been shown, so the second installer did find the first one running.
    EXPECT_NE(second.transcript.find("Another installation is running"), std::string::npos) << second.transcript;
    EXPECT_EQ(second.transcript.find("script error"), std::string::npos) << second.transcript;
    // No "Patch Failed" shows that the second installer did not start patching the shared folder.
    EXPECT_EQ(second.transcript.find("Patch Failed"), std::string::npos) << second.transcript;
    int patched = 0;
    // Counts the files that hold v2; all 400 must hold it, so the first installer's patch went
    // through whole after the second had come and gone.
    for (int i = 0; i < kFiles; ++i) patched += testkit::ReadHostFile(app / ("f/" + std::to_string(i) + ".txt")) == "v2";
    EXPECT_EQ(patched, kFiles);
    // A patch folder deleted by the second installer, or left behind by either, would show here as
    // a stray name or as missing v2 files.
    EXPECT_TRUE(testkit::OtherNames(apps, {"MyApp"}).empty()) << ::testing::PrintToString(testkit::OtherNames(apps, {"MyApp"}));
}

TEST(OwnItems, AQuitJustAfterTheExpansionPutsBackTheFileAPostInstallCopyReplaced) {
    SmallPayload();
    const std::string home = platform::MacPaths::HomeFolder();
    // The user's Documents folder, mapped into the test root, is where the post-install copy lands
    // on Guide.txt.
    const fs::path apps = Apps(), target = apps / "MyApp", docs = testkit::Host(home + "Documents");
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                 R"("text":{"targetFolder":"MyApp","postCopy":"Docs/Guide.txt=UserAccount/Documents/Guide.txt"},)"
                                 R"("payload":"payload"})");
    const fs::path expanded = fs::path(testkit::ScratchHost()) / "expanded";
    // The handler runs the real one, touches the marker only after it has finished, and passes on
    // its exit code, so the marker means the expansion is complete.
    const std::string standins =
        testkit::StandInsWith("\"$REAL\" \"$@\"; rc=$?; touch '" + expanded.string() + "'; exit $rc");
    int rolledBack = 0, kept = 0;
    // Fourteen delays from 0 to 300000 µs, so that SIGTERM lands on different steps between the
    // end of the expansion and the end of the run.
    for (int delayUs : {0, 200, 500, 1000, 2000, 3000, 5000, 8000, 12000, 20000, 40000, 80000, 150000, 300000}) {
        SCOPED_TRACE("SIGTERM " + std::to_string(delayUs) + " us after the expansion");
        fs::remove_all(apps);
        fs::create_directories(apps);
        PlaceEarlier(target);
        fs::remove_all(docs);
        // The user's own Guide.txt stands where the copy goes, so a rolled-back run must bring it
        // back unchanged.
        testkit::WriteHostFile(docs / "Guide.txt", "the user's guide");
        fs::remove(expanded);
        auto run = RunEndedAfterTheExpansion(b.executable, standins, expanded, std::chrono::microseconds(delayUs));
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        // The version file decides which way the run went; the guide must then agree with it, so
        // no run may pair the new installation with the user's old guide, or the reverse.
        if (testkit::ReadHostFile(target / "version.txt") == "new") {
            ++kept;
            EXPECT_EQ(testkit::ReadHostFile(docs / "Guide.txt"), "new guide");
        } else {
            ++rolledBack;
            EXPECT_TRUE(EarlierIntact(target));
            EXPECT_EQ(testkit::ReadHostFile(docs / "Guide.txt"), "the user's guide");
        }
        // Neither outcome may leave a set-aside copy or a work folder in Applications.
        EXPECT_TRUE(testkit::OtherNames(apps, {"MyApp"}).empty()) << ::testing::PrintToString(testkit::OtherNames(apps, {"MyApp"}));
        EXPECT_TRUE(testkit::OtherNames(docs, {"Guide.txt"}).empty()) << ::testing::PrintToString(testkit::OtherNames(docs, {"Guide.txt"}));
    }
    // Only the tally is printed; either count may be zero, since how the delays fall depends on
    // the machine's speed.
    std::cout << "rolled back " << rolledBack << ", kept " << kept << "\n";
}

TEST(OwnItems, AQuitDuringAChoiceExpansionLeavesNoChoiceFolder) {
    const fs::path scratch = testkit::ScratchHost(), apps = Apps(), target = apps / "MyApp";
    SmallPayload();
    // Twelve files of 4 MiB incompressible noise, 48 MiB in all, so the Pro choice takes long
    // enough to expand that the quit can land during it.
    for (int i = 0; i < 12; ++i) testkit::WriteHostFile(scratch / ("pro/big" + std::to_string(i) + ".bin"), Noise(4 << 20, i));
    auto b = testkit::BuildSetup(
        R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
        R"("text":{"targetFolder":"MyApp","choices":"Basic,basic.zip,Basic|Pro,pro.zip,MyApp"},)"
        R"("payload":"payload","resources":[{"name":"pro.zip","folder":"pro"}]})");
    PlaceEarlier(target);
    testkit::InstallerRunOptions o;
    // Radio 1 is Pro, whose pro.zip expands into MyApp.
    o.script = "press InstallBtn\nselect ChoiceRadio 1; press ContinueBtn\n";
    bool signalled = false;
    o.whileRunning = [&](testkit::RunningInstaller& child) {
        // Looks for MyApp_Choice either straight under Applications or one level down inside any
        // entry there, such as a hidden work folder.
        auto choiceFolderStands = [&] {
            std::error_code ec;
            for (auto& e : fs::directory_iterator(apps, ec))
                if (fs::exists(e.path() / "MyApp_Choice")) return true;
            return fs::exists(apps / "MyApp_Choice");
        };
        if (testkit::WaitUntil([&] { return choiceFolderStands() || !child.Running(); })) {
            // Records whether the child was still running when the signal went, so the test can
            // show that the quit came during the expansion and not after the run.
            signalled = child.Running();
            child.Terminate();
        }
    };
    auto run = testkit::RunInstaller(b.executable, o);
    // Without this check, an expansion that ended before the folder was seen would let the test
    // pass without a quit midway.
    EXPECT_TRUE(signalled) << run.transcript;
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    EXPECT_TRUE(EarlierIntact(target));
    // big0.bin is one of Pro's files; it must not have reached the installed folder.
    EXPECT_FALSE(fs::exists(target / "big0.bin"));
    // The choice folder must be gone too, wherever it was made.
    EXPECT_TRUE(testkit::OtherNames(apps, {"MyApp"}).empty()) << ::testing::PrintToString(testkit::OtherNames(apps, {"MyApp"}));
}


TEST(OwnItems, AReplaceEndsWhenTheNewInstallationStands) {
    SmallPayload();
    const fs::path apps = Apps(), target = apps / "MyApp";
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                 R"("text":{"targetFolder":"MyApp","postInstallNotes":"Thanks"},"payload":"payload"})");
    struct Row {
        std::string what;
        bool killRemoval;   // the process finishing the removal is killed; the next run finishes it
    };
    // Runs once letting the background removal of the earlier installation finish and once killing
    // that removal, which the next run must then finish.
    for (const Row& r : std::vector<Row>{{"the removal ends by itself", false}, {"the removal is killed", true}}) {
        SCOPED_TRACE(r.what);
        fs::remove_all(apps);
        // An earlier installation large enough that its removal outlasts the run.
        for (int i = 0; i < 30000; ++i) testkit::WriteHostFile(target / ("d" + std::to_string(i % 300)) / ("f" + std::to_string(i)), "old");
        testkit::InstallerRunOptions o;
        // postInstallNotes shows Release Notes at the end; accepting them ends the installer.
        o.script = "press InstallBtn\nexpect Release Notes; accept\n";
        bool killed = false;
        const auto start = std::chrono::steady_clock::now();
        double ended = 0;
        // Runs once the installer has exited; `ended` then holds how long the installer itself
        // took, before any waiting for the removal.
        o.afterExit = [&] {
            ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!r.killRemoval) return;
            // HandedOverRemoval gives 0 when no removal process is running; if the removal has
            // already finished, nothing is killed, `killed` stays false, and the row checks the
            // plain outcome.
            if (const int pid = testkit::HandedOverRemoval()) killed = ::kill(pid, SIGKILL) == 0;
            // Waits for the killed process to be gone, so the checks that follow do not race with
            // it.
            testkit::WaitUntil([] { return testkit::HandedOverRemoval() == 0; }, 10);
        };
        auto run = testkit::RunInstaller(b.executable, o);
        // Taken after RunInstaller returns, which includes afterExit's wait, so it covers the
        // removal as well as the run.
        const double removed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << "the installer ended after " << ended << " s, the earlier installation was gone after " << removed
                  << " s\n";
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        EXPECT_EQ(testkit::ReadHostFile(target / "version.txt"), "new");
        // Only a removal that was actually killed leaves its record behind; that record is what
        // lets a later run finish the work.
        if (killed) {
            // Its record stays, naming the set-aside copy: the next run of the setup finishes.
            EXPECT_TRUE(fs::exists(apps / ".MyApp.install-record"));
            testkit::InstallerRunOptions again;
            again.script = "quit 0\n";
            // Only a start-up and a quit: settling the record must not wait for an installation.
            auto second = testkit::RunInstaller(b.executable, again);
            EXPECT_EQ(second.exitCode, 0) << second.output;
            // It finishes in the background, as at the end of an installation.
            testkit::WaitUntil([] { return testkit::HandedOverRemoval() == 0; }, 60);
        }
        EXPECT_EQ(testkit::ReadHostFile(target / "version.txt"), "new");
        EXPECT_TRUE(testkit::OtherNames(apps, {"MyApp"}).empty()) << ::testing::PrintToString(testkit::OtherNames(apps, {"MyApp"}));
        // Printed so the log shows which path the kill row really took.
        std::cout << r.what << (killed ? ": killed" : ": not killed") << "\n";
    }
}

TEST(OwnItems, AKilledInstallationInAPickedFolderIsSettledByTheNextRunOfAnySetup) {
    const fs::path scratch = testkit::ScratchHost();
    // A folder the user picks instead of Applications, so settling the killed run cannot rely on
    // the standard location.
    const fs::path picked = testkit::Host("/Users/Shared/Tools"), target = picked / "MyApp";
    // Eight files of 4 MiB noise, 32 MiB in all, give the kill time to land while the handler is
    // expanding.
    for (int i = 0; i < 8; ++i) testkit::WriteHostFile(scratch / ("payload/big" + std::to_string(i) + ".bin"), Noise(4 << 20, i));
    testkit::WriteHostFile(scratch / "payload/version.txt", "new");
    testkit::WriteHostFile(scratch / "other/version.txt", "other");
    fs::create_directories(picked);
    PlaceEarlier(target);
    // applicationFolder "0" lets the script name the folder, and "folder /Users/Shared/Tools"
    // picks it.
    auto first = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"0","promptToReplace":"0"},)"
                                     R"("text":{"targetFolder":"MyApp"},"payload":"payload"})");
    auto other = testkit::BuildSetup(R"({"name":"Other","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                     R"("text":{"targetFolder":"OtherApp"},"payload":"other"})",
                                     "/Users/Shared/OtherSetup");
    const fs::path started = scratch / "handler-started";
    testkit::InstallerRunOptions o;
    o.script = "press InstallBtn\nfolder /Users/Shared/Tools\n";
    // The marker is touched before the real handler starts, so the kill comes as the expansion
    // begins.
    o.env["VARNO_STANDIN_DIR"] = testkit::StandInsWith("touch '" + started.string() + "'\nexec \"$REAL\" \"$@\"");
    bool killed = false;
    o.whileRunning = [&](testkit::RunningInstaller& child) {
        if (testkit::WaitUntil([&] { return fs::exists(started) || !child.Running(); })) {
            // `killed` is true only if the child was still running when SIGKILL went.
            killed = child.Running();
            child.Kill();
        }
    };
    auto run = testkit::RunInstaller(first.executable, o);
    // Without a kill midway the rest of the test would check nothing, so it stops here.
    ASSERT_TRUE(killed) << run.transcript;
    // Killed while the handler expands: the earlier installation is still at its place, as it was.
    EXPECT_TRUE(EarlierIntact(target));
    // Another setup, which installs elsewhere and is quit at its main window.
    testkit::InstallerRunOptions again;
    again.script = "quit 0\n";
    // A different setup, built in another place and installing OtherApp into Applications, starts
    // up and quits; it must settle what the killed run left in the picked folder.
    auto second = testkit::RunInstaller(other.executable, again);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    // Settling must leave the earlier installation as it was, since the killed run had not yet
    // replaced it.
    EXPECT_TRUE(EarlierIntact(target));
    // Anything the killed run made beside the target, such as a work folder or a record, must be
    // gone.
    EXPECT_TRUE(testkit::OtherNames(picked, {"MyApp"}).empty()) << ::testing::PrintToString(testkit::OtherNames(picked, {"MyApp"}));
}

TEST(OwnItems, AKilledRunsTemporaryFilesGoWithTheNextRun) {
    SmallPayload();
    auto b = testkit::BuildSetup(kNoAsk);
    // The temporary folder mapped into the test root, where the rows below plant files under the
    // installer's naming.
    const fs::path tmp = testkit::Host(platform::MacPaths::TemporaryFolder());
    fs::create_directories(tmp);
    // A process number that no process has now.
    int ended = 4000000;
    while (::kill(ended, 0) == 0 || errno != ESRCH) --ended;
    // The test's own process lives for the whole test, so files named with its number belong to a
    // running process and must stay.
    const std::string live = std::to_string(::getpid());
    struct Row {
        std::string name;
        bool stays;
    };
    const std::vector<Row> rows = {
        {"varno-" + std::to_string(ended) + "-3.tmp-option.zip", false},   // a killed run's download
        {"varno-" + std::to_string(ended) + "-0.tmp", false},
        // A killed download's half-written body, hidden beside its name.
        {".varno-" + std::to_string(ended) + "-0.tmp-option.zip.download-1", false},
        {".varno-" + live + "-0.tmp-option.zip.download-1", true},
        {"varno-" + live + "-7.tmp-option.zip", true},                      // a running process's
        {"varno-" + std::to_string(ended) + "-x.tmp", true},                // not of our making
        {"option.zip", true},
        {"1234", true},                                                     // a relocated copy's folder
    };
    // Each file holds "partial", as a download cut short would.
    for (const Row& r : rows) testkit::WriteHostFile(tmp / r.name, "partial");
    testkit::InstallerRunOptions o;
    o.script = "quit 0\n";
    auto run = testkit::RunInstaller(b.executable, o);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Each planted name must be gone or stand exactly as its row says; the message names the file
    // that broke that.
    for (const Row& r : rows) EXPECT_EQ(fs::exists(tmp / r.name), r.stays) << r.name;
    // A run that installs nothing leaves no list of pending installations behind either.
    EXPECT_FALSE(fs::exists(testkit::Host(platform::MacPaths::HomeFolder() + "/Library/Application Support/Varno Installer")));
}

TEST(OwnItems, AQuitDuringAPatchLeavesTheFolderFullyPatchedOrAsItWas) {
    const fs::path scratch = testkit::ScratchHost(), apps = Apps(), app = apps / "MyApp";
    // 1100 files put more than 999 items in the set-aside list, so the rollback has to handle that
    // many.
    constexpr int kFiles = 1100;   // more than 999 items set aside
    for (int i = 0; i < kFiles; ++i) testkit::WriteHostFile(scratch / ("patch/f/" + std::to_string(i) + ".txt"), "v2");
    testkit::WriteHostFile(scratch / "patch/gone.txt*Delete*", "");
    testkit::WriteHostFile(scratch / "patch/added.txt", "added");
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1"},)"
                                 R"("text":{"targetFolder":"MyApp","patch":"1"},"payload":"patch"})");
    const fs::path expanded = scratch / "expanded";
    // The marker is touched only after the real handler ends, keeping its exit code.
    const std::string standins = testkit::StandInsWith("\"$REAL\" \"$@\"; rc=$?; touch '" + expanded.string() + "'; exit $rc");
    int rolledBack = 0, kept = 0;
    // Three delays spread the SIGTERM over the patch laying and its end.
    for (int delayMs : {0, 40, 640}) {
        SCOPED_TRACE("SIGTERM " + std::to_string(delayMs) + " ms after the expansion");
        fs::remove_all(apps);
        for (int i = 0; i < kFiles; ++i) testkit::WriteHostFile(app / ("f/" + std::to_string(i) + ".txt"), "v1");
        testkit::WriteHostFile(app / "gone.txt", "gone");
        fs::remove(expanded);
        auto run = RunEndedAfterTheExpansion(b.executable, standins, expanded, std::chrono::milliseconds(delayMs));
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        int v2 = 0;
        for (int i = 0; i < kFiles; ++i) v2 += testkit::ReadHostFile(app / ("f/" + std::to_string(i) + ".txt")) == "v2";
        // All 1100 at v2 is the kept outcome; anything else must be a full rollback.
        if (v2 == kFiles) {
            ++kept;
            EXPECT_FALSE(fs::exists(app / "gone.txt"));
            EXPECT_EQ(testkit::ReadHostFile(app / "added.txt"), "added");
        } else {
            ++rolledBack;
            // A rolled-back run must leave no file at v2 at all, with gone.txt back and added.txt
            // absent.
            EXPECT_EQ(v2, 0);
            EXPECT_EQ(testkit::ReadHostFile(app / "gone.txt"), "gone");
            EXPECT_FALSE(fs::exists(app / "added.txt"));
        }
        // No stash or work folder may be left in Applications after either outcome.
        EXPECT_TRUE(testkit::OtherNames(apps, {"MyApp"}).empty()) << ::testing::PrintToString(testkit::OtherNames(apps, {"MyApp"}));
    }
    std::cout << "rolled back " << rolledBack << ", kept " << kept << "\n";
}

// Every hidden name the installer makes beside a long name is shortened the same way: a target
// name and a copy's destination name at the file system's limit install, over an earlier
// installation and over a file of the user's, which go once the new ones stand.
TEST(OwnItems, NamesAtTheFileSystemsLimitInstallWhole) {
    SmallPayload();
    const std::string home = platform::MacPaths::HomeFolder();
    // A target name of 244 characters and a copy destination name of 250; the hidden names made
    // beside them have to be shortened to fit.
    const std::string name(244, 'N'), guide(250, 'G');
    const fs::path apps = Apps(), target = apps / name, docs = testkit::Host(home + "Documents");
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                                 R"("text":{"targetFolder":")" + name + R"(","postCopy":"Docs/Guide.txt=UserAccount/Documents/)" +
                                 guide + R"("},"payload":"payload"})");
    fs::create_directories(apps);
    PlaceEarlier(target);
    // A user's file with the long name stands where the copy goes, so it must be set aside under a
    // shortened hidden name.
    testkit::WriteHostFile(docs / guide, "the user's guide");
    testkit::InstallerRunOptions o;
    o.script = "press InstallBtn\n";
    auto run = testkit::RunInstaller(b.executable, o);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    EXPECT_EQ(testkit::ReadHostFile(target / "version.txt"), "new") << run.output << run.transcript;
    EXPECT_EQ(testkit::ReadHostFile(docs / guide), "new guide");
    // The earlier installation is removed in the background; the names are checked only after that
    // process has gone, or after the wait gives up.
    testkit::WaitUntil([] { return testkit::HandedOverRemoval() == 0; }, 30);
    // Only the long target name may stand; a hidden name made beside it that was left would show
    // here.
    EXPECT_TRUE(testkit::OtherNames(apps, {name}).empty()) << ::testing::PrintToString(testkit::OtherNames(apps, {name}));
    EXPECT_TRUE(testkit::OtherNames(docs, {guide}).empty()) << ::testing::PrintToString(testkit::OtherNames(docs, {guide}));
}

// What stands under the record's name and is no record an installer of this account wrote: never
// opened, read, obeyed or taken for another installation's lock. It is set aside unopened as a
// damaged record, and the installation goes on. A file of version heads each claiming the rest
// is set aside by its size, without a byte read.
TEST(OwnItems, ARecordThatIsNotOneOfOursIsSetAsideUnopenedAndObeyedInNothing) {
    SmallPayload();
    auto b = testkit::BuildSetup(kNoAsk);
    const fs::path apps = Apps(), target = apps / "MyApp", record = apps / ".MyApp.install-record";
    const fs::path damaged = apps / ".MyApp.install-record.damaged-1";
    // The user's file that the links and the foreign record below point at; it must hold the same
    // text after every row.
    const fs::path thesis = testkit::Host(platform::MacPaths::HomeFolder()) + "/Documents/thesis.txt";
    auto id = [](const std::string& mac) { return ItemIdentity::Text(platform::FileTree::IdentityOf(mac)); };
    struct Row {
        std::string what;
        std::function<bool()> plant;   // false: this account cannot make it (the row is skipped)
        bool install;                  // an installation after start-up, else a quit at once
    };
    const std::vector<Row> rows = {
        {"100 MiB of version heads, each claiming the rest of the file",
         [&] {
             std::string heads;
             // 100 MiB, 104857600 bytes, of heads.
             const std::size_t size = 100u << 20;
             // The last line may run past the size, so 64 bytes more are reserved.
             heads.reserve(size + 64);
             // Each line names its offset plus one and the bytes still left; the first is
             // "varno-record 1 104857600 0123456789abcdef", so each head claims all that follows
             // it.
             while (heads.size() < size)
                 heads += "varno-record " + std::to_string(heads.size() + 1) + " " + std::to_string(size - heads.size()) +
                          " 0123456789abcdef\n";
             // Only a quit follows this row, since reading it at all would take far longer than
             // the time bound at the end.
             testkit::WriteHostFile(record, heads);
             return true;
         },
         false},
        {"a FIFO", [&] { return ::mkfifo(record.c_str(), 0600) == 0; }, true},
        {"a link to a file of the user's",
         [&] {
             // Following the link would read, or write over, the user's thesis; the check on it
             // below catches either.
             fs::create_symlink(thesis, record);
             return true;
         },
         true},
        {"a device", [&] { return ::mknod(record.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }, true},
        {"a whole record another account wrote, naming a file of the user's as made by the run",
         [&] {
             // A whole version 4 record that names the user's thesis, by path and identity, as
             // something the run made; obeying it would remove the thesis.
             const std::string text = "varno-install-record 4\ntarget /Applications/MyApp\nboot -\nmade " +
                                      platform::MacPaths::HomeFolder() + "/Documents/thesis.txt " +
                                      id(platform::MacPaths::HomeFolder() + "/Documents/thesis.txt") +
                                      "\nstate placed\nend\n";
             testkit::WriteHostFile(record, platform::RecordFile::Framed(text));
             // Only root can give the file to another account, here user and group 65534;
             // otherwise plant returns false and the row is skipped.
             return ::geteuid() == 0 && ::chown(record.c_str(), 65534, 65534) == 0;
         },
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(apps);
        fs::create_directories(apps);
        PlaceEarlier(target);
        // Written fresh for each row, so a change made in an earlier row cannot hide one made in
        // this one.
        testkit::WriteHostFile(thesis, "the user's thesis");
        if (!r.plant()) {
            // A device needs the right to make one; another account's file, the right to give one.
            std::cout << "skipped, this account cannot make it: " << r.what << "\n";
            continue;
        }
        // symlink_status does not follow links, so a link is recorded as a link and not as the
        // type of the thesis it points to.
        const auto kind = fs::symlink_status(record).type();
        testkit::InstallerRunOptions o;
        o.script = r.install ? "press InstallBtn\n" : "quit 0\n";
        // The run is timed to show that an oversized record is set aside without being read.
        const auto started = std::chrono::steady_clock::now();
        auto run = testkit::RunInstaller(b.executable, o);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        // A foreign record must never be taken for the lock of another installation that is still
        // running.
        EXPECT_EQ(run.transcript.find("Another installation"), std::string::npos) << run.transcript;
        // Set aside as it was, unopened; the note says where.
        EXPECT_EQ(fs::symlink_status(damaged).type(), kind);
        // The run's output must name the damaged record, so the user can find where it was put.
        EXPECT_NE(run.output.find(".MyApp.install-record.damaged-1"), std::string::npos) << run.output;
        // The thesis is unchanged after every row, whether reached by a link or named in the
        // foreign record.
        EXPECT_EQ(testkit::ReadHostFile(thesis), "the user's thesis");
        // A row that installs must end with the new version; a row that only quits must leave the
        // earlier installation whole.
        if (r.install)
            EXPECT_EQ(testkit::ReadHostFile(target / "version.txt"), "new");
        else
            EXPECT_TRUE(EarlierIntact(target));
        // Start-up reads no byte of a record over the cap: far within the time a read of every
        // head would take (minutes), even on a loaded machine.
        EXPECT_LT(took, std::chrono::seconds(60));
    }
}
