// The setup builder as the tests and the demo use it: what it writes is what the installer
// reads, field overrides reach the records, and a failed build leaves nothing behind.
#include <filesystem>
#include <fstream>

#include "installer/VarnoStubWindow.h"
#include "platform/Shell.h"
#include "tests/common/SetupBundle.h"
#include "tests/installer/InstallerFixture.h"

using namespace installer_test;
namespace fs = std::filesystem;

namespace {

TEST_F(InstallerTest, BuilderOutputIsReadBack) {
    testkit::SetupBundle b = testkit::BuildSetup(R"({
      "name": "Fields",
      "data": {"timeStamp": "T1", "applicationFolder": true, "promptToReplace": false, "encryptionLen": 77,
               "logo": {"pixels": "FF0000", "width": 1, "height": 1}},
      "text": {"message": "M", "targetFolder": "Product", "labels": ["a", "b"], "patch": true,
               "info": {"text": "Caf\u00e9 \u4e2d", "form": "hex"}, "agreement": "one\ntwo"},
      "fields": {"data": {"8": "Before.app"}, "text": {"9": "Raw title", "35": "ignored"}},
      "resources": [{"name": "extra.txt", "text": "hello"}]
    })");
    platform::Process::SetExecutableForTests(b.executable);
    VarnoStubWindow w;
    ASSERT_TRUE(w.ReadData());
    EXPECT_EQ(w.fTimeStamp, "T1");
    EXPECT_TRUE(w.fApplicationFolder);
    EXPECT_FALSE(w.fPromptToReplace);
    EXPECT_EQ(w.fEncryptionLen, 77);
    EXPECT_EQ(w.fLogoPixelStr, "FF0000");
    EXPECT_EQ(w.fLogoWidth, 1);
    EXPECT_EQ(w.fExecuteBeforeName, "Before.app");
    EXPECT_EQ(w.fMessage, "M");
    EXPECT_EQ(w.fTargetFolder, "Product");
    EXPECT_EQ(w.fLabels, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(w.fInstallationPatch);
    EXPECT_EQ(w.fInfo, "Caf\xC3\xA9 \xE4\xB8\xAD");
    EXPECT_EQ(w.fAgreement, "one\ntwo");
    EXPECT_EQ(w.fWindowTitle, "Raw title");
    EXPECT_EQ(testkit::ReadFile(b.resources + "extra.txt"), "hello");
    EXPECT_FALSE(fs::exists(testkit::Host(b.resources + "Data2")));
}

TEST_F(InstallerTest, BuilderFlagsEveryNameThatIsNotAsciiAsUtf8) {
    const fs::path folder = fs::path(testkit::ScratchHost()) / "names";
    fs::create_directories(folder / "Dossier été");
    for (const char* name : {"plain.txt", "café.txt", "Dossier été/日本語.txt"}) {
        std::ofstream(folder / name) << name;
    }
    fs::create_symlink("café.txt", folder / "link-é");
    testkit::SetupBundle b = testkit::BuildSetup(
        R"({"name": "Names", "resources": [{"name": "names.zip", "folder": "names"}]})");
    // Python's reader shows each name as stored and its general purpose flags.
    const std::string script =
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(i.filename, 'utf8' if i.flag_bits & 0x800 else 'plain')\n";
    auto r = platform::Shell::RunArgs({"python3", "-c", script, testkit::Host(b.resources + "names.zip")});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    for (const char* line : {"plain.txt plain\n", "café.txt utf8\n", "Dossier été/ utf8\n",
                             "Dossier été/日本語.txt utf8\n", "link-é utf8\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
}

TEST_F(InstallerTest, FailedBuildsLeaveNothingBehind) {
    testkit::SetupBundle first = testkit::BuildSetup(R"({"name": "Keep", "text": {"targetFolder": "P"}})");
    ASSERT_FALSE(first.bundle.empty());
    struct Case {
        const char* what;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"not JSON", "{"},
        {"no name", R"({"text": {}})"},
        {"name with a slash", R"({"name": "../Keep"})"},
        {"missing payload folder", R"({"name": "Keep", "payload": "no-such-folder"})"},
        {"missing picture", R"({"name": "Keep", "data": {"logo": {"png": "none.png"}}})"},
        {"bad field index", R"({"name": "Keep", "fields": {"text": {"x": "1"}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        EXPECT_NE(testkit::RunBuilder(c.json, "/Users/Shared/Setup", output), 0) << output;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(testkit::Host("/Users/Shared/Setup"))) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"Keep.app"});
    }
    // The earlier bundle is intact.
    platform::Process::SetExecutableForTests(first.executable);
    VarnoStubWindow w;
    ASSERT_TRUE(w.ReadData());
    EXPECT_EQ(w.fTargetFolder, "P");
}

}  // namespace
