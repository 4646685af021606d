// Setups split over discs: joining the pieces (in the test process, with discs swapped by the
// answers to the "next disc" question) and the whole road of the real binary from a disc folder,
// through its copy in the temporary folder, to the installed files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "engine/SplitPayload.h"
#include "platform/app/Clipboard.h"
#include "platform/mac/MacPaths.h"
#include "platform/mac/Shell.h"
#include "platform/files/Streams.h"
#include "support/ViewConst.h"
#include "tests/common/InstallerRun.h"
#include "tests/engine/EngineFixture.h"

namespace fs = std::filesystem;
using namespace enginetest;

namespace {

// A payload large enough to be cut into several pieces.
fs::path MakePayload(const std::string& flavour) {
    fs::path root = fs::path(testkit::ScratchHost()) / ("payload-" + flavour);
    fs::remove_all(root);
    Write(root / "readme.txt", "read me " + flavour + "\n");
    Write(root / "bin/tool", "#!/bin/sh\necho " + flavour + "\n", fs::perms(0755));
    std::string big;
    for (std::size_t i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919 + flavour.size()) % 251);
    Write(root / "data/big.bin", big);
    return root;
}

// A setup into /Applications/MyApp whose payload is cut into `pieces`; `text` adds to its texts,
// `top` to the description itself.
std::string SplitJson(int pieces, const std::string& payload, const std::string& text = "", const std::string& top = "") {
    return R"({"name":"Setup",)" + top + R"("data":{"applicationFolder":"1","promptToReplace":"0"},"text":{"targetFolder":"MyApp")" +
           text + R"(},"payload":{"folder":")" + payload + R"(","split":{"pieces":)" + std::to_string(pieces) + "}}}";
}

// Every regular file of `expected` is in `actual` with the same bytes and mode.
void ExpectFilesOf(const fs::path& expected, const fs::path& actual) {
    for (auto& e : fs::recursive_directory_iterator(expected)) {
        if (!e.is_regular_file()) continue;
        const fs::path other = actual / e.path().lexically_relative(expected);
        EXPECT_TRUE(fs::is_regular_file(other)) << other;
        EXPECT_TRUE(Read(other) == Read(e.path())) << other;
        EXPECT_EQ(fs::status(other).permissions() & fs::perms::mask, e.status().permissions() & fs::perms::mask) << other;
    }
}

// Sets an environment entry for the rest of a test and puts the old value back afterwards.
class EnvGuard {
public:
    EnvGuard(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvGuard() {
        if (had_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
    }
private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Stand-ins as built, except a drutil that logs each eject to `log`.
std::unique_ptr<EnvGuard> UseLoggingDrutil(const fs::path& log) {
    const fs::path folder = fs::path(testkit::ScratchHost()) / "standins";
    fs::create_directories(folder);
    for (auto& e : fs::directory_iterator(platform::Shell::StandInFolder()))
        if (e.path().filename() != "drutil") fs::create_symlink(e.path(), folder / e.path().filename());
    Write(folder / "drutil", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\n", fs::perms(0755));
    return std::make_unique<EnvGuard>("VARNO_STANDIN_DIR", folder.string());
}

int Lines(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(EngineTest, JoinsPiecesAcrossDiscsAndLeavesNoPartialArchive) {
    const fs::path scratch = testkit::ScratchHost();
    const fs::path ejects = scratch / "ejects.log";
    const auto standIns = UseLoggingDrutil(ejects);
    const EnvGuard clipboard("VARNO_CLIPBOARD_FILE", (scratch / "clipboard.txt").string());
    const fs::path payload = MakePayload("join");
    const std::string archive = "/Applications/MyApp.zip";
    const fs::path archiveHost = testkit::Host(archive);

    struct Row {
        std::string what;
        int pieces;
        std::string folder;                 // where the builder puts the bundle and the later pieces
        std::vector<std::string> away;      // pieces on "the next disc", brought in by a Yes
        std::vector<std::string> missing;   // pieces nobody has
        std::vector<std::string> answers;   // "Yes" (bringing the next disc) or "No", in order
        std::string clipboard;              // empty: the bundle's folder, as the hand-over gives it
        bool whole;                         // a complete archive is left
        int ejected;
        std::string message;                // part of the message shown, if any
        bool aside = false;                 // joined beside the archive and moved into place
    };
    const std::vector<Row> rows = {
        {"one disc", 4, "/Volumes/Disc/", {}, {}, {}, "", true, 1, ""},
        {"one disc, joined aside", 4, "/Volumes/Disc/", {}, {}, {}, "", true, 1, "", true},
        {"joined aside, stop", 5, "/Volumes/Disc/", {}, {"Data#2"}, {"No"}, "", false, 0, "", true},
        {"two-piece split", 2, "/Volumes/Disc/", {}, {}, {}, "", true, 1, ""},
        {"disc swap", 4, "/Volumes/Disc/", {"Data#3", "Data#End"}, {}, {"Yes"}, "", true, 2, ""},
        {"start-up volume", 3, "/Users/Shared/Setup/", {}, {}, {}, "", true, 0, ""},
        {"middle piece lost", 4, "/Volumes/Disc/", {}, {"Data#3"}, {}, "", false, 1, "a piece is missing or damaged"},
        {"gap asked for, stop", 5, "/Volumes/Disc/", {}, {"Data#3"}, {"No"}, "", false, 0, ""},
        {"lost hand-over", 3, "/Volumes/Disc/", {}, {}, {}, "Data#", false, 0, "is not known"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(testkit::Host("/Volumes/Disc"));
        fs::remove(ejects);
        fs::remove(archiveHost);
        if (!r.aside) Write(archiveHost, "left from an earlier run");
        auto b = UseBundle(SplitJson(r.pieces, payload.string()), r.folder.substr(0, r.folder.size() - 1));
        const fs::path source = testkit::Host(r.folder);
        std::string expected = Read(testkit::Host(b.resources + "Data#1"));
        for (int k = 2; k <= r.pieces; ++k)
            expected += Read(source / (k == r.pieces ? "Data#End" : "Data#" + std::to_string(k)));
        ViewConst::DecryptStr(expected);   // the pieces are unscrambled as they are joined
        const fs::path away = scratch / "next-disc";
        fs::remove_all(away);
        fs::create_directories(away);
        for (const auto& name : r.away) fs::rename(source / name, away / name);
        for (const auto& name : r.missing) fs::remove(source / name);
        platform::Clipboard::SetText(r.clipboard.empty() ? r.folder : r.clipboard);

        std::vector<std::string> questions, messages;
        for (const auto& answer : r.answers)
            platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
                [&, answer](platform::Window& w) {
                    questions.push_back(WindowText(w));
                    if (answer == "Yes")   // the user puts the next disc in
                        for (auto& e : fs::directory_iterator(away)) fs::rename(e.path(), source / e.path().filename());
                },
                platform::TestHooks::PressButton(answer)));
        if (!r.message.empty()) platform::TestHooks::PushAnswer(RecordMessage(messages));

        VarnoStubWindow w;
        if (r.aside) w.CombineSplitSetupX(b.resources + "Data#1", archive);
        else w.CombineSplitSetup(b.resources + "Data#1", archive);
        EXPECT_FALSE(fs::exists(archiveHost.string() + ".joining"));

        EXPECT_EQ(questions.size(), r.answers.size());
        for (const auto& q : questions) EXPECT_NE(q.find("Insert next CD.  When you see the CD icon"), std::string::npos) << q;
        if (r.whole) EXPECT_TRUE(Read(archiveHost) == expected);
        else EXPECT_FALSE(fs::exists(archiveHost));
        EXPECT_EQ(Lines(Read(ejects), "tray eject -drive internal"), r.ejected);
        if (!r.message.empty()) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find(r.message), std::string::npos) << messages[0];
        }
        EXPECT_EQ(platform::Application::QuitRequested(), !r.answers.empty() && r.answers.back() == "No");
        EXPECT_EQ(platform::TestHooks::Pending(), 0);
        platform::TestHooks::ClearAnswers();
        // The pieces on the discs are the user's: they all stay.
        for (int k = 2; k <= r.pieces; ++k) {
            const std::string name = k == r.pieces ? "Data#End" : "Data#" + std::to_string(k);
            if (std::find(r.missing.begin(), r.missing.end(), name) == r.missing.end())
                EXPECT_TRUE(fs::exists(source / name) || fs::exists(away / name)) << name;
        }
    }
}

TEST_F(EngineTest, PiecesOfAnyLengthJoinIntoThePlainArchive) {
    // One scrambled payload cut at even and odd places, pieces shorter and longer than one read:
    // joined, they give the plain bytes, whatever the parity of the position each piece starts at.
    const std::size_t piece = ViewConst::kFilePiece;
    std::string plain;
    for (std::size_t i = 0; i < 3 * piece + 11; ++i) plain += static_cast<char>((i * 131 + i / 7) % 256);
    const std::string scrambled = ViewConst::Encrypt(plain);
    const std::vector<std::vector<std::size_t>> cuts = {
        {}, {1}, {2}, {3, 4}, {piece - 1}, {piece + 1, 2 * piece}, {1, piece, 2 * piece + 1, 3 * piece + 10}};
    for (const auto& at : cuts) {
        SCOPED_TRACE(testing::Message() << at.size() << " cuts, first at " << (at.empty() ? 0 : at[0]));
        std::vector<std::string> paths;
        std::size_t from = 0;
        for (std::size_t k = 0; k <= at.size(); ++k) {
            const std::size_t to = k < at.size() ? at[k] : scrambled.size();
            paths.push_back("/pieces/Data#" + std::to_string(k + 1));
            testkit::WriteFile(paths.back(), scrambled.substr(from, to - from));
            from = to;
        }
        auto joined = GlobalsLu::MyGetFolderItem("/pieces/joined.zip");
        joined->Delete();
        {
            auto out = platform::BinaryStream::CreateExclusive(*joined, 0644);
            ASSERT_TRUE(out);
            for (const auto& path : paths) ASSERT_TRUE(SplitPayload::AppendPiece(*out, path)) << path;
            ASSERT_TRUE(out->Close());
        }
        EXPECT_TRUE(testkit::ReadFile("/pieces/joined.zip") == plain);
        for (const auto& path : paths) GlobalsLu::MyGetFolderItem(path)->Delete();
    }
}

TEST_F(EngineTest, OnlyACopyInTheTemporaryFolderCountsAsRelocated) {
    const fs::path payload = MakePayload("where");
    const std::string tmp = platform::MacPaths::TemporaryFolder();
    struct Row { std::string folder; int pieces; bool relocated; };
    const std::vector<Row> rows = {
        {tmp + "4321", 3, true},
        {tmp + "4322", 0, false},                              // an ordinary setup started from there
        {"/Volumes/Disc" + tmp + "4323", 3, false},            // the path only contains it
        {"/Volumes/Disc", 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.folder);
        const std::string json = r.pieces ? SplitJson(r.pieces, payload.string())
                                          : R"({"name":"Setup","text":{"targetFolder":"MyApp"},"payload":")" + payload.string() + "\"}";
        auto b = UseBundle(json, r.folder);
        VarnoStubWindow w;
        EXPECT_EQ(w.RunningRelocatedInstaller(), r.relocated);
        // A copy, or a setup that is not split, installs in its own process.
        if (r.relocated || !r.pieces) EXPECT_FALSE(w.RelocateInstaller(b.resources + "Data#1"));
    }
}

TEST_F(EngineTest, SourceFolderCountsAsDiscOnlyOnAVolumeOfItsOwn) {
    struct Row { std::string folder; bool disc; };
    const std::vector<Row> rows = {
        {"/Volumes/Disc/", true},
        {"/Volumes/Disc/Setup/", true},
        {"/volumes/Disc 2/", true},
        {"/Volumes/Macintosh HD/Users/Shared/", false},
        {"/Volumes/macintosh hd/", false},
        {"/Volumes/", false},
        {"/Volumes//x/", false},
        {"/Volumes/../Users/", false},
        {"/Users/Shared/Setup/", false},
        {"/Applications/", false},
        {"", false},
    };
    VarnoStubWindow w;
    for (const Row& r : rows) EXPECT_EQ(w.SourceFolderIsCD(r.folder), r.disc) << r.folder;
}

namespace {

// The relocated copy runs on after the first installer has quit: wait until no process runs an
// executable from inside the temporary folder.
void WaitForCopies() {
    const std::string tmp = fs::weakly_canonical(testkit::Host(platform::MacPaths::TemporaryFolder())).string();
    for (int pass = 0; pass < 3000; ++pass) {
        bool running = false;
        std::error_code ec;
        for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code linkError;
            const fs::path exe = fs::read_symlink(it->path() / "exe", linkError);
            if (!linkError && exe.string().rfind(tmp, 0) == 0) running = true;
        }
        if (!running) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the relocated copy did not end";
}

// Runs the installer of `b` and then its relocated copy, each answering from its own script: the
// first installer reads "script.txt" in its working folder, the copy (started, as Mac
// applications are, in "/") the one at the emulated Mac's root.
testkit::InstallerRun RunSplit(const testkit::SetupBundle& b, const std::string& firstScript,
                               const std::string& copyScript) {
    testkit::WriteFile("/script.txt", copyScript);
    testkit::InstallerRunOptions o;
    o.script = firstScript;
    o.env["VARNO_WINDOW_SCRIPT"] = "script.txt";
    o.afterExit = WaitForCopies;
    auto r = testkit::RunInstaller(b.executable, o);
    fs::remove(testkit::Host("/script.txt"));
    return r;
}

}  // namespace

TEST(SplitSetupE2E, InstallsFromDiscThroughItsCopyInTheTemporaryFolder) {
    const fs::path scratch = testkit::ScratchHost();
    const fs::path payload = MakePayload("disc");
    Write(scratch / "pro/pro.txt", "pro edition");
    Write(scratch / "samples/one.txt", "sample one");
    auto b = testkit::BuildSetup(
        SplitJson(4, payload.string(),
                  R"(,"agreement":"Licence text here","choices":"Basic,basic.zip,Basic|Pro,pro.zip,Pro",)"
                  R"("options":"Samples,samples.zip,Samples,tip","postInstallNotes":"Thanks for installing",)"
                  R"("completionURL":"https://example.com/done")",
                  R"("resources":[{"name":"pro.zip","folder":"pro"},{"name":"samples.zip","folder":"samples"}],)"),
        "/Volumes/Disc");
    const std::vector<std::string> pieces = {"Data#2", "Data#3", "Data#End", "Setup.app"};
    ASSERT_EQ(testkit::Names(testkit::Host("/Volumes/Disc")), pieces);

    auto r = RunSplit(b,
                      "press InstallBtn\n"
                      "expect Licence text here; press OKBtn\n"
                      "select ChoiceRadio 1; press ContinueBtn\n"
                      "tick OptionCheckBox 0; press ContinueBtn\n",
                      "expect Pick One Choice; select ChoiceRadio 1; press ContinueBtn\n"
                      "tick OptionCheckBox 0; press ContinueBtn\n"
                      "expect Thanks for installing; accept\n");
    EXPECT_EQ(r.exitCode, 0) << r.output << r.transcript;
    EXPECT_EQ(r.transcript.find("script "), std::string::npos) << r.transcript;

    // The hand-over: the disc folder on the clipboard, the copy in a private numbered folder.
    EXPECT_EQ(r.clipboard, "/Volumes/Disc/");
    const std::string tmp = platform::MacPaths::TemporaryFolder();
    const std::string launch = "launch " + tmp;
    const auto at = r.journal.find(launch);
    ASSERT_NE(at, std::string::npos) << r.journal;
    const std::string copy = r.journal.substr(at + 7, r.journal.find('\n', at) - at - 7);
    const std::string number = copy.substr(tmp.size(), copy.size() - tmp.size() - std::string("/Setup.app").size());
    EXPECT_EQ(copy, tmp + number + "/Setup.app");
    EXPECT_EQ(number.size(), 4u);
    EXPECT_GE(std::stoi(number), 1000);
    struct stat st {};
    ASSERT_EQ(::stat(testkit::Host(tmp + number).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(testkit::Host(copy + "/Contents/Resources/Data#1")));

    // The agreement was accepted once, before the hand-over; the pickers showed in both.
    EXPECT_EQ(Lines(r.transcript, "Licence text here\""), 1) << r.transcript;
    EXPECT_EQ(Lines(r.transcript, "\"Pick One Choice\""), 2) << r.transcript;
    EXPECT_EQ(Lines(r.journal, "open https://example.com/done"), 1) << r.journal;

    const fs::path app = testkit::Host("/Applications/MyApp");
    ExpectFilesOf(payload, app);
    EXPECT_EQ(Read(app / "Pro/pro.txt"), "pro edition");
    EXPECT_EQ(Read(app / "Samples/one.txt"), "sample one");
    EXPECT_FALSE(fs::exists(app / "Basic"));
    EXPECT_EQ(testkit::Names(testkit::Host("/Applications")), std::vector<std::string>{"MyApp"});
    EXPECT_EQ(testkit::Names(testkit::Host("/Volumes/Disc")), pieces);
}

TEST(SplitSetupE2E, AMissingPieceInstallsNothingAndKeepsTheOldFolder) {
    const fs::path payload = MakePayload("new");
    const fs::path old = MakePayload("old");
    struct Row { std::string what; int pieces; std::string copyScript; std::string shown; };
    const std::vector<Row> rows = {
        // Data#3 still on the disc shows that Data#2 is missing: the user is asked for it.
        {"asked for, stopped", 4, "expect Insert next CD.  When you see the CD icon; press No\n", "\"No\""},
        // Only "Data#End" follows: the joined pieces are no whole archive. The join's own message
        // says so; a second, generic one would exhaust the script.
        {"not a whole archive", 3, "expect Installation Failed; expect a piece is missing or damaged; accept\n",
         "a piece is missing or damaged"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path apps = testkit::Host("/Applications");
        fs::remove_all(apps);
        fs::create_directories(apps);
        fs::copy(old, apps / "MyApp", fs::copy_options::recursive);
        fs::remove_all(testkit::Host("/Volumes/Disc"));
        auto b = testkit::BuildSetup(SplitJson(row.pieces, payload.string(), R"(,"completionURL":"https://example.com/done")"),
                                     "/Volumes/Disc");
        fs::remove(testkit::Host("/Volumes/Disc/Data#2"));
        const std::vector<std::string> left = testkit::Names(testkit::Host("/Volumes/Disc"));

        auto r = RunSplit(b, "press InstallBtn\n", row.copyScript);
        EXPECT_EQ(r.exitCode, 0) << r.output << r.transcript;
        EXPECT_EQ(r.transcript.find("script "), std::string::npos) << r.transcript;
        EXPECT_NE(r.transcript.find(row.shown), std::string::npos) << r.transcript;
        EXPECT_NE(r.journal.find("launch " + platform::MacPaths::TemporaryFolder()), std::string::npos) << r.journal;
        EXPECT_EQ(r.journal.find("open "), std::string::npos) << r.journal;
        // The old installation is back as it was, and nothing is left beside it.
        EXPECT_EQ(testkit::Names(apps), std::vector<std::string>{"MyApp"});
        ExpectFilesOf(old, apps / "MyApp");
        EXPECT_EQ(Read(apps / "MyApp/readme.txt"), "read me old\n");
        EXPECT_EQ(testkit::Names(testkit::Host("/Volumes/Disc")), left);
    }
}
