// The publisher's second sample (tools/sample-full), the one the publishing guide quotes: it
// builds without a warning, installs with an edition, a local and a downloaded option, a
// run-before and a run-after program and post-install copies, and its patch is laid over it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/mac/MacPaths.h"
#include "tests/common/InstallerRun.h"
#include "tests/common/LocalHttpServer.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so the byte-exact comparisons below (such as "Pro
// edition\n") see line endings unchanged; a file that cannot be opened yields an empty string.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the builder on a description file in place; the bundle's host path, or "" after a
// failed test expectation.
std::string Build(const fs::path& description, const std::string& macFolder) {
    QProcess builder;
    builder.start(QString::fromStdString(testkit::BuilderBinary()),
                  {"--installer", QString::fromStdString(testkit::InstallerBinary()), "--out",
                   QString::fromStdString(testkit::Host(macFolder)), QString::fromStdString(description.string())});
    // A timeout of -1 waits without limit, so both output streams are read only once the builder
    // has ended and are complete.
    builder.waitForFinished(-1);
    std::string err = builder.readAllStandardError().toStdString();
    std::string out = builder.readAllStandardOutput().toStdString();
    EXPECT_EQ(builder.exitCode(), 0) << err;
    EXPECT_EQ(err, "") << "the sample builds without a warning";
    // The builder's first line of standard output is taken as the bundle's host path: output
    // "a\nb" gives "a", output with no newline is returned whole, and no output gives "".
    return out.substr(0, out.find('\n'));
}

// Maps the bundle's host path to its Mac path, then appends Contents/MacOS/ and the bundle's name
// without its last extension: a bundle ending in "Name.app" gives
// ".../Name.app/Contents/MacOS/Name".
std::string Executable(const std::string& hostBundle) {
    std::string mac = platform::MacPaths::FromHost(hostBundle);
    return mac + "/Contents/MacOS/" + fs::path(hostBundle).stem().string();
}

TEST(SampleSetup, FullSampleInstallsAndItsPatchFollows) {
    // The samples, copied so that the option's address can name this test's server.
    const fs::path tools = fs::path(testkit::ScratchHost()) / "tools";
    fs::create_directories(tools);
    for (const char* s : {"sample", "sample-full"})
        fs::copy(fs::path(testkit::SourceDir()) / "tools" / s, tools / s, fs::copy_options::recursive);
    testkit::LocalHttpServer server;
    std::string json = Slurp(tools / "sample-full" / "full.json");
    const std::string address = "http://127.0.0.1:8765/";
    // Asserting first keeps the replace below from being handed npos; only the first occurrence of
    // the address is rewritten.
    ASSERT_NE(json.find(address), std::string::npos);
    json.replace(json.find(address), address.size(), server.Url("/"));
    // The temporary stream is flushed and closed at the end of this statement, before Build reads
    // the file.
    std::ofstream(tools / "sample-full" / "full.json", std::ios::binary | std::ios::trunc) << json;

    const std::string disc = "/Users/Shared/Studio";
    // Both bundles go to the same Mac folder, so the patch and the downloaded option's archive end
    // up beside the full bundle.
    std::string full = Build(tools / "sample-full" / "full.json", disc);
    std::string patch = Build(tools / "sample-full" / "patch.json", disc);
    // Stops here rather than launching an empty executable path when either build printed nothing.
    ASSERT_FALSE(full.empty());
    ASSERT_FALSE(patch.empty());
    // The downloaded option's archive was written beside the bundles, for the server.
    server.ServeFile("/Manual.zip", testkit::Host(disc + "/Manual.zip"));

    testkit::InstallerRunOptions o;
    // Each script line is one page: its expected texts, then the action; edition 1 is what later
    // yields "Pro edition", and ticking boxes 0 and 1 selects both options.
    o.script =
        "expect Sample Studio can be installed.; accept\n"
        "expect Welcome to Sample Studio; expect Install Studio; press InstallBtn\n"
        "expect Pre-Installation Notes; expect Close other Sample Studio windows first.; accept\n"
        "expect License Agreement; accept\n"
        "expect Pick an Edition; select ChoiceRadio 1; press ContinueBtn\n"
        "expect Pick Options; tick OptionCheckBox 0; tick OptionCheckBox 1; press ContinueBtn\n"
        "expect Release Notes; accept\n";
    testkit::InstallerRun run = testkit::RunInstaller(Executable(full), o);
    // An assertion, so that a crashed run ends the test before its exit code and files are
    // examined.
    ASSERT_FALSE(run.crashed) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.transcript << run.output;

    const fs::path app = testkit::Host("/Applications/Sample Studio");
    EXPECT_EQ(Slurp(app / "Edition.txt"), "Pro edition\n");
    EXPECT_TRUE(fs::is_regular_file(app / "Plug-ins" / "Charts.plugin"));
    EXPECT_TRUE(fs::is_regular_file(app / "Samples" / "First Project.txt"));
    EXPECT_TRUE(fs::is_regular_file(app / "Docs" / "Manual.html"));
    EXPECT_TRUE(fs::is_regular_file(app / "Docs" / "Guide.txt"));
    // Masks the permissions down to the owner-execute bit, so other bits cannot affect the
    // comparison.
    EXPECT_EQ(fs::status(app / "Studio.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // The post-install copy in the user's Documents must match the installed guide byte for byte.
    EXPECT_EQ(Slurp(testkit::Host(platform::MacPaths::HomeFolder() + "Documents/Sample Studio Guide.txt")),
              Slurp(app / "Docs" / "Guide.txt"));
    EXPECT_TRUE(fs::is_regular_file(testkit::Host("/Users/Shared/Sample Studio Templates/Report.template")));
    // The journal names each launched program by its Mac path inside the full bundle's Resources
    // folder: check.sh runs before installing and welcome.sh after.
    EXPECT_NE(run.journal.find("launch " + platform::MacPaths::FromHost(full) + "/Contents/Resources/check.sh"), std::string::npos)
        << run.journal;
    EXPECT_NE(run.journal.find("launch " + platform::MacPaths::FromHost(full) + "/Contents/Resources/welcome.sh"), std::string::npos)
        << run.journal;
    EXPECT_NE(run.journal.find("open https://www.example.com/studio/welcome"), std::string::npos) << run.journal;

    testkit::InstallerRunOptions p;
    p.script = "expect This patch brings Sample Studio up to 1.0.1.; press InstallBtn\n"
               "expect Changes in 1.0.1; accept\n";
    // The patch runs against the installation the full run left, so these checks see the two laid
    // one over the other.
    testkit::InstallerRun patched = testkit::RunInstaller(Executable(patch), p);
    ASSERT_FALSE(patched.crashed) << patched.output;
    EXPECT_EQ(patched.exitCode, 0) << patched.transcript << patched.output;
    EXPECT_EQ(Slurp(app / "ReadMe.txt"), "Sample Studio 1.0.1\n\nOpen Studio.sh to start.\n");
    EXPECT_TRUE(fs::is_regular_file(app / "Docs" / "Changes.txt"));
    EXPECT_EQ(Slurp(app / "Templates" / "Report.template"), "Report (new layout): ...\n");
    EXPECT_FALSE(fs::exists(app / "Templates" / "Old Letter.template"));
    EXPECT_TRUE(fs::is_regular_file(app / "Edition.txt")) << "the patch keeps what it does not name";
    // The patch must not create a folder of its own name beside the installation.
    EXPECT_FALSE(fs::exists(testkit::Host("/Applications/Sample StudioPatch")));
}

}  // namespace
