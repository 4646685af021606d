// The messages of installations that fail for a reason the installer knows, from the real
// installer: a full disk and a folder that cannot be written to. The message puts the label
// table's title first, then plain words (what happened, that nothing was changed, what to do),
// then the technical reason on its own line; the earlier installation is left as it was.
// (The damaged payload's message: HostileSetupE2E.)
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <regex>

#include "engine/FailureReason.h"

#include "tests/common/InstallerRun.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"
#include "tests/common/ZipBytes.h"
#include "tests/engine/EngineFixture.h"

namespace fs = std::filesystem;
using enginetest::Read;
using enginetest::Write;

namespace {

std::string Json(const std::string& fields) { return "{\"name\":\"Setup\"," + fields + "}"; }

// The transcript writes a control's text with quotes and line breaks escaped.
std::string Shown(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '"' ? std::string("\\\"") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// A small disk of its own, mounted at a host folder for the life of the object (root only).
class SmallDisk {
public:
    SmallDisk(const fs::path& at, const std::string& size) : at_(at) {
        fs::create_directories(at);
        mounted_ = geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

std::string Bytes(std::size_t n, bool random) {
    std::string s(n, '\0');
    if (random) {
        std::mt19937 gen(18);
        for (char& c : s) c = static_cast<char>(gen());
    }
    return s;
}

}  // namespace

// On a disk too small for the installation (a 2 MiB tmpfs when we may mount one, else a limit on
// the size of the files the installer writes) the message says there is not enough space and,
// where it is measured, how much more is needed; the earlier installation stays.
TEST(FailureMessagesE2E, AFullDiskSaysHowMuchSpaceIsMissing) {
    const fs::path small = testkit::Host("/Volumes/Small");
    SmallDisk disk(small, "2m");
    struct Row {
        std::string what;
        bool random;           // incompressible: the payload archive itself does not fit
    };
    std::vector<Row> rows = {{"the expanded payload does not fit", false}};
    if (disk.Mounted()) rows.push_back({"the payload archive does not fit", true});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path payload = fs::path(testkit::ScratchHost()) / "payload";
        fs::remove_all(payload);
        Write(payload / "big.bin", Bytes(3 * 1024 * 1024, r.random));
        fs::remove_all(small / "MyApp");
        Write(small / "MyApp/readme.txt", "old readme\n");
        auto b = testkit::BuildSetup(Json(R"("data":{"applicationFolder":"0","promptToReplace":"0"},)"
                                          R"("text":{"targetFolder":"MyApp"},)"
                                          R"("payload":{"folder":")" + payload.string() + R"("})"));
        testkit::InstallerRunOptions o;
        o.script = "press InstallBtn\nfolder /Volumes/Small\nexpect Installation Failed; accept\n";
        if (!disk.Mounted()) o.fileSizeLimit = 1024 * 1024;
        auto run = testkit::RunInstaller(b.executable, o);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        std::string plain = "Installation Failed\n\nThere is not enough space on the disk of \"/Volumes/Small\"";
        EXPECT_NE(run.transcript.find(Shown(plain)), std::string::npos) << run.transcript;
        EXPECT_NE(run.transcript.find(Shown("Nothing was changed.\nMake room there, or install into a folder on another "
                                            "disk, then try again.\n\n")),
                  std::string::npos)
            << run.transcript;
        if (disk.Mounted()) {
            // The figure, and the measure it comes from as the technical line below.
            EXPECT_NE(run.transcript.find(" MB more is needed."), std::string::npos) << run.transcript;
            EXPECT_NE(run.transcript.find(" bytes free\""), std::string::npos) << run.transcript;
        } else {
            EXPECT_NE(run.transcript.find("File too large\""), std::string::npos) << run.transcript;
        }
        // The earlier installation is as it was, and nothing of the run is left beside it.
        EXPECT_EQ(Read(small / "MyApp/readme.txt"), "old readme\n");
        std::vector<std::string> left;
        for (auto& e : fs::directory_iterator(small)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"MyApp"});
    }
}

// A disk with room for the payload archive's copy but not for the expansion beside it: the whole
// need (the copy and the expansion) is counted before anything is written and told once, with
// that figure. Another disk is suggested only where the user picks the folder; into the
// Applications folder (whose payload is copied ahead while the window is up) making room is the
// way. The earlier installation stays, and nothing of the run is left.
TEST(FailureMessagesE2E, ADiskWithRoomForTheCopyButNotTheExpansionIsToldOnceWithTheWholeNeed) {
    struct Row {
        std::string what;
        std::string disk;        // the mac folder the small disk is mounted at
        bool picked;             // the user picks the folder (else the Applications folder)
    };
    for (const Row& r : {Row{"a picked folder", "/Volumes/Small", true},
                         Row{"the Applications folder", "/Applications", false}}) {
        SCOPED_TRACE(r.what);
        const fs::path small = testkit::Host(r.disk);
        SmallDisk disk(small, "5m");
        if (!disk.Mounted()) GTEST_SKIP() << "a small disk of its own needs root";
        // 3 MiB that do not compress: an archive of about 3 MiB that expands to 3 MiB.
        const fs::path payload = fs::path(testkit::ScratchHost()) / "payload";
        fs::remove_all(payload);
        Write(payload / "big.bin", Bytes(3 * 1024 * 1024, true));
        Write(small / "MyApp/readme.txt", "old readme\n");
        auto b = testkit::BuildSetup(Json(std::string(R"("data":{"applicationFolder":")") + (r.picked ? "0" : "1") +
                                          R"(","promptToReplace":"0"},)"
                                          R"("text":{"targetFolder":"MyApp"},)"
                                          R"("payload":{"folder":")" + payload.string() + R"("})"));
        testkit::InstallerRunOptions o;
        o.script = r.picked ? "press InstallBtn\nfolder /Volumes/Small\nexpect Installation Failed; accept\n"
                            : "press InstallBtn\nexpect Installation Failed; accept\n";
        auto run = testkit::RunInstaller(b.executable, o);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;

        // Told once.
        const std::string told = Shown("Installation Failed\n\nThere is not enough space on the disk of \"" + r.disk + "\": ");
        const std::size_t first = run.transcript.find(told);
        ASSERT_NE(first, std::string::npos) << run.transcript;
        EXPECT_EQ(run.transcript.find(told, first + 1), std::string::npos) << run.transcript;
        // With the whole need: the archive's copy (all of it, or what the copy made ahead has
        // still to write) and the expansion, 3 MiB of data, in one figure.
        std::smatch m;
        const std::string t = run.transcript;
        ASSERT_TRUE(std::regex_search(t, m, std::regex(R"(needed (\d+) bytes \((\d+) to copy, (\d+) to expand\), (\d+) bytes free)")))
            << run.transcript;
        const long long needed = std::stoll(m[1]), copy = std::stoll(m[2]), expand = std::stoll(m[3]),
                        free = std::stoll(m[4]);
        EXPECT_EQ(needed, copy + expand);
        EXPECT_GE(expand, 3 * 1024 * 1024);
        if (r.picked) EXPECT_GE(copy, 3 * 1024 * 1024);
        EXPECT_LT(free, needed);
        EXPECT_GE(free, copy) << "the disk takes the copy alone";
        EXPECT_NE(t.find(Shown(FailureReason::Size(needed - free) + " more is needed. Nothing was changed.\n" +
                               (r.picked ? "Make room there, or install into a folder on another disk, then try again."
                                         : "Make room there, then try again."))),
                  std::string::npos)
            << run.transcript;
        // The earlier installation is as it was, and nothing of the run is left beside it.
        EXPECT_EQ(Read(small / "MyApp/readme.txt"), "old readme\n");
        std::vector<std::string> left;
        for (auto& e : fs::directory_iterator(small)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"MyApp"});
    }
}

// A payload whose headers declare far more than it holds (an entry of 21 bytes said to be 4 GiB
// larger): the room check believes the headers, so a small disk is full for it before anything
// is expanded, and the earlier installation stays.
TEST(FailureMessagesE2E, HeadersDeclaringFarMoreThanTheArchiveHoldsFindTheDiskFull) {
    const fs::path small = testkit::Host("/Volumes/Small");
    SmallDisk disk(small, "2m");
    if (!disk.Mounted()) GTEST_SKIP() << "a small disk of its own needs root";
    testkit::ZipEntry big = testkit::ZipEntry::File("MyApp/c.bin", "the publisher's bytes");
    big.declaredSize = big.data.size() + (1ull << 32);
    big.deflate = true;
    testkit::WriteZip(testkit::ScratchHost() + "/declared.zip", {testkit::ZipEntry::Folder("MyApp/"), big});
    Write(small / "MyApp/readme.txt", "old readme\n");
    auto b = testkit::BuildSetup(Json(R"("data":{"applicationFolder":"0","promptToReplace":"0"},)"
                                      R"("text":{"targetFolder":"MyApp"},)"
                                      R"("resources":[{"name":"Data2","file":"declared.zip","scramble":true}])"));
    testkit::InstallerRunOptions o;
    o.script = "press InstallBtn\nfolder /Volumes/Small\nexpect Installation Failed; accept\n";
    auto run = testkit::RunInstaller(b.executable, o);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    EXPECT_NE(run.transcript.find(Shown("There is not enough space on the disk of \"/Volumes/Small\"")), std::string::npos)
        << run.transcript;
    EXPECT_NE(run.transcript.find(" GB more is needed."), std::string::npos) << run.transcript;
    EXPECT_EQ(Read(small / "MyApp/readme.txt"), "old readme\n");
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(small)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"MyApp"});
}

// A folder picked that this account cannot write to: the label table's message, then which
// folder in plain words. No warning of the toolkit's reaches the terminal.
TEST(FailureMessagesE2E, AFolderThatCannotBeWrittenIsNamed) {
    const fs::path payload = fs::path(testkit::ScratchHost()) / "payload";
    Write(payload / "readme.txt", "new\n");
    const fs::path locked = testkit::Host("/Users/Shared/Locked");
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms(0555));
    auto b = testkit::BuildSetup(Json(R"("data":{"applicationFolder":"0"},"text":{"targetFolder":"MyApp"},)"
                                      R"("payload":{"folder":")" + payload.string() + R"("})"));
    // The account may write to the Applications folder (the start-up asks), not to the folder picked.
    fs::permissions(testkit::Host("/Applications"), fs::perms(01777));
    testkit::InstallerRunOptions o;
    o.asOrdinaryUser = true;   // root may write anywhere
    o.script = "press InstallBtn\nfolder /Users/Shared/Locked\nexpect Cannot write to selected location.; accept\n";
    auto run = testkit::RunInstaller(b.executable, o);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
    EXPECT_NE(run.transcript.find("\"" + Shown("Cannot write to selected location.\n\nThe folder \"/Users/Shared/Locked\" "
                                        "cannot be written to. Nothing was changed.\nPick a folder you may write to")),
              std::string::npos)
        << run.transcript;
    EXPECT_TRUE(fs::is_empty(locked));
    // The run had no XDG_RUNTIME_DIR (RunInstaller takes it away for another user): the installer
    // gave the toolkit a folder of its own, and the terminal stayed quiet about it.
    EXPECT_EQ(run.output.find("XDG_RUNTIME_DIR"), std::string::npos) << run.output;
    fs::permissions(locked, fs::perms(0755));
}
