// The setup builder as the tests and the demo use it: what it writes is what the installer
// reads, field overrides reach the records, every mistake in a description is one line naming
// its key, and a failed build leaves nothing behind.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "installer/VarnoStubWindow.h"
#include "platform/mac/Shell.h"
#include "support/ViewConst.h"
#include "tests/common/SetupBundle.h"
#include "tests/installer/InstallerFixture.h"

using namespace installer_test;
namespace fs = std::filesystem;

namespace {

// Builds a bundle, then reads it back with the window's own ReadData, so each description key is
// checked in the field the installer fills from it.
TEST_F(InstallerTest, BuilderOutputIsReadBack) {
    // The "fields" overrides set record entries by number: data 8 comes back as fExecuteBeforeName
    // and text 9 as fWindowTitle; text 35 lies past the 29 fields of a text record (see TextRecord
    // in the fixture), yet the build still succeeds.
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
    // The description names no payload, and no Data2 file is written.
    EXPECT_FALSE(fs::exists(testkit::Host(b.resources + "Data2")));
}

TEST_F(InstallerTest, BuilderFlagsEveryNameThatIsNotAsciiAsUtf8) {
    const fs::path folder = fs::path(testkit::ScratchHost()) / "names";
    fs::create_directories(folder / "Dossier été");
    for (const char* name : {"plain.txt", "café.txt", "Dossier été/日本語.txt"}) {
        std::ofstream(folder / name) << name;
    }
    // A link with a non-ASCII name, so links are checked for the flag as well as files and
    // folders.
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
    // Searched with find, so the archive's entry order does not matter; the folder's own entry
    // "Dossier été/" must be flagged too.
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
        // Any non-zero exit is taken as a failure; the exact codes and messages are checked in
        // BuilderNamesEveryMistakeAndWritesNothing.
        EXPECT_NE(testkit::RunBuilder(c.json, "/Users/Shared/Setup", output), 0) << output;
        std::vector<std::string> names;
        // Only Keep.app may be in the output folder: a failed build neither leaves a new bundle
        // nor removes the one of the same name built before.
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

namespace {

// The lines the builder printed, without the description's path in front of each.
std::vector<std::string> Lines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t cut = line.find(".json: ");
        if (cut != std::string::npos) line = line.substr(cut + 7);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Puts the scratch folder's host path for every "{scratch}", so expected messages can name files
// made by WriteScratch.
std::string WithScratch(std::string s) {
    const std::string mark = "{scratch}";
    for (std::size_t at; (at = s.find(mark)) != std::string::npos;) s.replace(at, mark.size(), testkit::ScratchHost());
    return s;
}

// A sorted recursive listing of full paths, so two snapshots of the same folder compare equal
// whatever order the iterator walks in.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes bytes under the scratch folder, making the parent folders first, then sets the file's
// permission bits to mode (0644 unless given).
void WriteScratch(const std::string& name, const std::string& bytes, unsigned mode = 0644) {
    fs::path p = fs::path(testkit::ScratchHost()) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    fs::permissions(p, static_cast<fs::perms>(mode));
}

}  // namespace

TEST_F(InstallerTest, BuilderNamesEveryMistakeAndWritesNothing) {
    WriteScratch("app/Tool.txt", "tool");
    WriteScratch("notes.txt", "Read me");
    // A file named .png whose bytes are not a PNG, for the "a PNG that is not one" case.
    WriteScratch("not-a-png.png", "GIF89a, not a PNG");
    testkit::SetupBundle first = testkit::BuildSetup(R"({"name": "Keep", "text": {"targetFolder": "P"}, "payload": "app"})");
    ASSERT_FALSE(first.bundle.empty());
    const fs::path out = testkit::Host("/Users/Shared/Setup");
    // Snapshots taken before the failing builds: at the end no file may be added, and Data2 must
    // hold the same bytes.
    const std::vector<std::string> before = Listing(out);
    const std::string data2 = testkit::ReadFile(first.resources + "Data2");

    struct Case {
        const char* what;
        std::string json;
        std::vector<std::string> lines;   // exactly what the builder prints, in order
    };
    // A description fragment with a closing brace on "text"; ok.substr(0, ok.size() - 1) drops
    // that brace so more text keys can follow, e.g. `"text": {"targetFolder": "P"` + `,
    // "agreement": {...}}}`.
    const std::string ok = R"("name": "Keep", "text": {"targetFolder": "P"})";
    const std::vector<Case> cases = {
        {"not JSON", "{\"name\": \"Keep\",\n  \"text\": {\"targetFolder\": \"P\"}\n  \"data\": {}}",
         {"line 3, column 3: JSON syntax error: unterminated object"}},
        {"not an object", "[1]", {"expected an object ({...}) holding the description"}},
        {"no name", R"({"text": {"targetFolder": "P"}})", {"name: missing: the bundle's name"}},
        {"name with a slash", R"({"name": "../Keep", "text": {"targetFolder": "P"}})",
         {"name: expected a name without \"/\", not \"../Keep\""}},
        {"no target folder", R"({"name": "Keep", "text": {"message": "Hello"}})",
         {"text.targetFolder: missing: the name of the folder the installation creates"}},
        {"a file name for a picture", R"({"name": "Keep", "data": {"logo": "logo.png"}, "text": {"targetFolder": "P"}})",
         {"data.logo: expected an object with \"png\" or \"pixels\", not a text"}},
        {"a PNG that is not one", "{" + ok + R"(, "data": {"picture": {"png": "not-a-png.png"}}})",
         {"data.picture.png: {scratch}/not-a-png.png is not a PNG file"}},
        {"missing picture", "{" + ok + R"(, "data": {"logo": {"png": "none.png"}}})",
         {"data.logo.png: no such file: {scratch}/none.png"}},
        {"missing notes file", "{" + ok.substr(0, ok.size() - 1) + R"(, "agreement": {"file": "none.txt"}}})",
         {"text.agreement.file: no such file: {scratch}/none.txt"}},
        {"a typo in a key", R"({"name": "Keep", "text": {"targetFolder": "P", "preinstallNotes": "Hi"}})",
         {"text.preinstallNotes: unknown key; did you mean \"preInstallNotes\"?"}},
        {"licence for agreement", R"({"name": "Keep", "text": {"targetFolder": "P", "licence": {"file": "notes.txt"}}})",
         {"text.licence: unknown key; did you mean \"agreement\"?"}},
        {"an unknown key", "{" + ok + R"(, "colour": "red"})", {"colour: unknown key"}},
        {"a Boolean as a word", "{" + ok + R"(, "data": {"applicationFolder": "yes"}})",
         {"data.applicationFolder: expected true or false, not a text"}},
        {"a list for an object", "{" + ok + R"(, "data": [1, 2]})", {"data: expected an object, not a list"}},
        {"a payload without its folder", "{" + ok + R"(, "payload": {"dir": "app"}})",
         {"payload.dir: unknown key; did you mean \"folder\"?",
          "payload.folder: missing: the folder whose contents are installed"}},
        {"a missing payload folder", "{" + ok + R"(, "payload": "no-such-folder"})",
         {"payload.folder: no such folder: {scratch}/no-such-folder"}},
        {"a choice archive missing from resources",
         "{" + ok.substr(0, ok.size() - 1) + R"(, "choices": "Basic,basic.zip,P|Pro,pro.zip,P"}, "resources": [{"name": "basic.zip", "folder": "app"}]})",
         {"text.choices[1]: the archive \"pro.zip\" of \"Pro\" is not in \"resources\""}},
        {"an option archive that is not a zip",
         "{" + ok.substr(0, ok.size() - 1) + R"(, "options": [{"name": "Extra", "archive": "extra.zip"}]}, "resources": [{"name": "extra.zip", "file": "notes.txt"}]})",
         {"text.options[0]: the archive \"extra.zip\" of \"Extra\" is not a zip archive"}},
        {"a downloaded choice", "{" + ok.substr(0, ok.size() - 1) + R"(, "choices": "Pro,http://example.com/pro.zip"}})",
         {"text.choices[0]: a choice's archive is never downloaded: put it in \"resources\" and give its name"}},
        {"a run-after program not in the bundle", "{" + ok + R"(, "data": {"executeAfter": "after.sh"}})",
         {"data.executeAfter: \"after.sh\" is not in the bundle: add it to \"resources\" (or give a path prefix)"}},
        {"a run-before program that is a folder", "{" + ok + R"(, "data": {"executeBefore": "tool"}, "resources": [{"name": "tool", "folder": "app"}]})",
         {"data.executeBefore: \"tool\" is a folder zipped into the bundle, not a program"}},
        {"a fixed path that is not absolute", "{" + ok + R"(, "data": {"executeBefore": "FixedPath/Library/Tool"}})",
         {"data.executeBefore: \"FixedPath/\" is followed by the absolute path, as in \"FixedPath//Library/Tool\", not \"Library/Tool\""}},
        {"an unknown memory code", R"({"name": "Keep", "text": {"targetFolder": "P", "minRAM": "3GB"}})",
         {"text.minRAM: expected one of 250MB, 500MB, 1GB, 2GB, 4GB, 8GB, 16GB, 32GB, not \"3GB\""}},
        {"a copy destination without a prefix", R"({"name": "Keep", "text": {"targetFolder": "P", "postCopy": "Tool.txt=Documents/Tool.txt"}, "payload": "app"})",
         {"text.postCopy[0]: the destination must be an absolute path or begin with \"UserAccount/\", not \"Documents/Tool.txt\""}},
        {"a copy of something the payload lacks", R"({"name": "Keep", "text": {"targetFolder": "P", "postCopy": "Missing.txt=/Users/Shared/M.txt"}, "payload": "app"})",
         {"text.postCopy[0]: \"Missing.txt\" is not in the payload folder {scratch}/app"}},
        {"a hex form misspelt", "{" + ok.substr(0, ok.size() - 1) + R"(, "info": {"text": "Hi", "form": "html"}}})",
         {"text.info.form: expected \"plain\" or \"hex\", not \"html\""}},
        // Addresses the installer will not open: a last step or a link that would do nothing.
        {"a script as the completion address", "{" + ok.substr(0, ok.size() - 1) + R"(, "completionURL": "javascript:x"}})",
         {"text.completionURL: the installer opens only http and https addresses; \"javascript:x\" would be refused: only http and https addresses are opened, not \"javascript:\""}},
        {"a file as the completion address", "{" + ok.substr(0, ok.size() - 1) + R"(, "completionURL": "file:///etc/passwd"}})",
         {"text.completionURL: the installer opens only http and https addresses; \"file:///etc/passwd\" would be refused: only http and https addresses are opened, not \"file:\""}},
        {"a script for a link", "{" + ok.substr(0, ok.size() - 1) + R"x(, "url": "javascript:alert(1)", "urlDisplayed": "Our site"}})x",
         {"text.url: the installer opens only http and https addresses; \"javascript:alert(1)\" would be refused: only http and https addresses are opened, not \"javascript:\""}},
        {"a link that is no address", "{" + ok.substr(0, ok.size() - 1) + R"(, "url": "-https://example.com"}})",
         {"text.url: the installer opens only http and https addresses; \"-https://example.com\" would be refused: it begins with \"-\""}},
        {"a download of another scheme", "{" + ok.substr(0, ok.size() - 1) + R"(, "options": "Extra,httpx://example.com/extra.zip"}})",
         {"text.options[0]: \"httpx://example.com/extra.zip\" is no http or https address: the download of \"Extra\" would fail"}},
        {"a download by ftp", "{" + ok.substr(0, ok.size() - 1) + R"(, "options": "Extra,ftp://example.com/extra.zip"}})",
         {"text.options[0]: \"ftp://example.com/extra.zip\" is a \"ftp:\" address: the installer downloads only http and https addresses and would take this one for the name of a file in the bundle"}},
    };
    // Each case must exit with 1, print exactly its lines in order, and leave the output folder as
    // it was; the payload case shows that two mistakes give two lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        EXPECT_EQ(testkit::RunBuilder(c.json, "/Users/Shared/Setup", output), 1) << output;
        std::vector<std::string> expected;
        for (const std::string& l : c.lines) expected.push_back(WithScratch(l));
        EXPECT_EQ(Lines(output), expected);
        EXPECT_EQ(Listing(out), before);
    }
    // The first bundle's Data2 was not rewritten by any failed build.
    EXPECT_EQ(testkit::ReadFile(first.resources + "Data2"), data2);
}

// Each case builds with exit 0 and prints one warning before the bundle's path.
TEST_F(InstallerTest, BuilderWarnsAndBuildsAll) {
    WriteScratch("small/a.txt", "a few bytes");
    std::string options;
    for (int i = 0; i < 11; ++i) options += std::string(i ? "|" : "") + "O" + std::to_string(i) + ",http://example.com/o.zip";
    struct Case {
        const char* what;
        std::string text;   // the "text" object's keys besides the target folder
        std::string line;
        // The last three cases are errors without --lenient, as in the tests above; lenient turns
        // each into this warning.
        bool lenient = false;   // a refusal that --lenient turns into a warning
    };
    const std::vector<Case> cases = {
        {"eleven options", R"("options": ")" + options + "\"",
         "warning: text.options: 11 entries; the picker shows only the first 10, the rest are never installed"},
        {"a plain text beyond Mac Roman", R"("agreement": "Caf\u00e9 \u4e2d\u6587")",
         "warning: text.agreement: a plain text holds only Mac Roman characters; these would show as \"?\": \xE4\xB8\xAD\xE6\x96\x87 (use \"form\": \"hex\")"},
        {"a small option archive", R"("options": [{"name": "Extra", "archive": "http://example.com/extra.zip", "source": "small"}])",
         "warning: text.options[0]: the archive of \"Extra\" is smaller than 10,000 bytes: the installer takes a download that small for a failed one"},
        {"a completion address of another scheme", R"("completionURL": "javascript:x")",
         "warning: text.completionURL: the installer opens only http and https addresses; \"javascript:x\" would be refused: only http and https addresses are opened, not \"javascript:\"",
         true},
        {"a script for a link", R"x("url": "javascript:alert(1)", "urlDisplayed": "Our site")x",
         "warning: text.url: the installer opens only http and https addresses; \"javascript:alert(1)\" would be refused: only http and https addresses are opened, not \"javascript:\"",
         true},
        {"a download of another scheme", R"("options": "Extra,httpx://example.com/extra.zip")",
         "warning: text.options[0]: \"httpx://example.com/extra.zip\" is no http or https address: the download of \"Extra\" would fail",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        EXPECT_EQ(testkit::RunBuilder(R"({"name": "Warned", "text": {"targetFolder": "P", )" + c.text + "}}", "/Users/Shared/Setup",
                                      output, c.lenient),
                  0)
            << output;
        // The warning, once, and the bundle.
        std::vector<std::string> lines = Lines(output);
        // Exactly two lines: the warning once, then the built bundle's path.
        ASSERT_EQ(lines.size(), 2u) << output;
        EXPECT_EQ(lines[0], c.line);
        EXPECT_EQ(lines[1], testkit::Host("/Users/Shared/Setup/Warned.app"));
    }
    // The web option's archive was written beside the bundle, for the publisher's server.
    EXPECT_TRUE(fs::is_regular_file(testkit::Host("/Users/Shared/Setup/extra.zip")));
}

TEST_F(InstallerTest, BuilderMarksProgramsAndFlagsUtf8Names) {
    WriteScratch("app/Caf\xC3\xA9.txt", "coffee");
    WriteScratch("app/plain.txt", "plain");
    WriteScratch("before.sh", "#!/bin/sh\nexit 0\n");
    testkit::SetupBundle b = testkit::BuildSetup(R"({"name": "Marked", "data": {"executeBefore": "before.sh"},
      "text": {"targetFolder": "P"}, "payload": {"folder": "app"},
      "resources": [{"name": "before.sh", "file": "before.sh"}]})");
    ASSERT_FALSE(b.bundle.empty());
    // before.sh was written 0644 by WriteScratch, so the owner execute bit here comes from the
    // builder, which sets it on the program named by executeBefore.
    EXPECT_EQ(fs::status(testkit::Host(b.resources + "before.sh")).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    std::string zip = testkit::ReadFile(b.resources + "Data2");
    // Data2 is stored scrambled; it is unscrambled in place before its zip headers are read.
    ViewConst::DecryptStr(zip);
    // Each local header: general-purpose flags at offset 6, name length at 26, the name at 30.
    std::map<std::string, bool> utf8;
    // Walks every local header signature; stepping 4 past each match keeps the search from finding
    // the same header again.
    for (std::size_t at = 0; (at = zip.find("PK\x03\x04", at)) != std::string::npos; at += 4) {
        // Reads a little-endian 16-bit value at offset o from the header, through unsigned char so
        // bytes of 0x80 and above do not sign-extend; bytes 00 08 at offset 6 give 0x0800.
        auto u16 = [&](std::size_t o) { return static_cast<unsigned>(static_cast<unsigned char>(zip[at + o])) |
                                               static_cast<unsigned>(static_cast<unsigned char>(zip[at + o + 1])) << 8; };
        utf8[zip.substr(at + 30, u16(26))] = (u16(6) & 0x800) != 0;
    }
    // Entries sit under the target folder P/; the folder entry and the ASCII name are unflagged,
    // and only the name with é carries 0x800.
    EXPECT_EQ(utf8, (std::map<std::string, bool>{{"P/", false}, {"P/Caf\xC3\xA9.txt", true}, {"P/plain.txt", false}}));
}

// What the setup cannot store is refused at once, naming the key; an oversized description is
// refused before it is read; and everything taken from outside the description's folder is
// packaged with one warning line each.
TEST_F(InstallerTest, BuilderRefusesWhatCannotBeStoredAndTellsWhatLiesOutside) {
    WriteScratch("app/Tool.txt", "tool");
    struct Case {
        const char* what;
        std::string json;
        std::vector<std::string> lines;
    };
    // 17 << 20 is 17,825,792 bytes, more than the 16,777,216 a description may hold, so the size
    // alone is refused before the JSON is read.
    const std::string big(17u << 20, 'x');
    const std::string bigJson = R"({"name": "Big", "text": {"targetFolder": "P", "message": ")" + big + "\"}}";
    const std::vector<Case> refused = {
        {"a NUL in the name", R"({"name": "Ke\u0000ep", "text": {"targetFolder": "P"}})",
         {"name: cannot hold a NUL character (at byte 3)"}},
        {"a NUL in the target folder", R"({"name": "Keep", "text": {"targetFolder": "P\u0000/../x"}})",
         {"text.targetFolder: cannot hold a NUL character (at byte 2)"}},
        {"a line break in the title", R"({"name": "Keep", "text": {"targetFolder": "P", "windowTitle": "One\nTwo"}})",
         {"text.windowTitle: cannot hold the control character U+000A (at byte 4)"}},
        {"an escape in an option's name",
         R"({"name": "Keep", "text": {"targetFolder": "P", "options": [{"name": "A\u001b[31m", "archive": "http://example.com/a.zip"}]}})",
         {"text.options[0].name: cannot hold the control character U+001B (at byte 2)"}},
        {"a NUL in a label", R"({"name": "Keep", "text": {"targetFolder": "P", "labels": ["ok", "b\u0000"]}})",
         {"text.labels[1]: cannot hold a NUL character (at byte 2)"}},
        {"a NUL in a long text", R"({"name": "Keep", "text": {"targetFolder": "P", "agreement": "Terms\u0000"}})",
         {"text.agreement: cannot hold a NUL character (at byte 6)"}},
        {"a NUL in a payload path", R"({"name": "Keep", "text": {"targetFolder": "P"}, "payload": "app\u0000/../../etc"})",
         {"payload.folder: cannot hold a NUL character (at byte 4)"}},
        {"a description over 16 MiB", bigJson,
         {"the description is " + std::to_string(bigJson.size()) +
          " bytes, more than the 16 MiB (16777216 bytes) a description may hold"}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        std::string output;
        EXPECT_EQ(testkit::RunBuilder(c.json, "/Users/Shared/Refused", output), 1) << output;
        std::vector<std::string> expected;
        for (const std::string& l : c.lines) expected.push_back(WithScratch(l));
        EXPECT_EQ(Lines(output), expected);
        // A refused description leaves not even the output folder behind.
        EXPECT_FALSE(fs::exists(testkit::Host("/Users/Shared/Refused")));
    }

    // Line breaks and tabs stay where a text is shown on several lines.
    std::string output;
    // A line break refused in windowTitle is accepted here: message, agreement and labels may hold
    // line breaks and tabs, and the build exits 0.
    EXPECT_EQ(testkit::RunBuilder(R"({"name": "Lines", "text": {"targetFolder": "P", "message": "One\nTwo\tthree",
                                  "agreement": "a\r\nb", "labels": ["x\ny"]}})", "/Users/Shared/Lines", output), 0)
        << output;

    // Outside the description's folder: an absolute path, a way up through "..", a link leading
    // out, and a file; one warning line each, the bundle still built.
    testkit::WriteFile("/Users/Shared/Outside/payload/a.txt", "a");
    testkit::WriteFile("/Users/Shared/Outside/notes.txt", "Read me");
    const std::string outside = testkit::Host("/Users/Shared/Outside");
    // The warnings print the resolved path of what is taken, so the expected lines use the
    // canonical form of the Outside folder.
    const std::string real = fs::canonical(outside).string();
    fs::create_symlink(outside + "/payload", fs::path(testkit::ScratchHost()) / "linked");
    // A relative path that climbs out of the description's folder with ".." and comes back down to
    // the Outside payload.
    const std::string up = "../" + fs::path(testkit::RootHost()).filename().string() + "/Users/Shared/Outside/payload";
    // inside.zip comes from the app folder inside the description's folder and gives no warning,
    // so four warnings are expected, in the order info, payload, resources[0], resources[1], then
    // the bundle's path.
    const std::string json = R"({"name": "Reach", "text": {"targetFolder": "P", "info": {"file": ")" + outside +
                             R"(/notes.txt"}}, "payload": ")" + up + R"(", "resources": [{"name": "linked.zip", "folder": "linked"},
                             {"name": "abs.zip", "folder": ")" + outside + R"(/payload"}, {"name": "inside.zip", "folder": "app"}]})";
    ASSERT_EQ(testkit::RunBuilder(json, "/Users/Shared/Reach", output), 0) << output;
    const std::vector<std::string> warnings = {
        "warning: text.info.file: \"" + outside + "/notes.txt\" is taken from outside the description's folder: " + real + "/notes.txt",
        "warning: payload.folder: \"" + up + "\" is taken from outside the description's folder: " + real + "/payload",
        "warning: resources[0].folder: \"linked\" is taken from outside the description's folder: " + real + "/payload",
        "warning: resources[1].folder: \"" + outside + "/payload\" is taken from outside the description's folder: " + real + "/payload",
        testkit::Host("/Users/Shared/Reach/Reach.app"),
    };
    EXPECT_EQ(Lines(output), warnings);
}

// What the installer would refuse, the builder refuses first, by the installer's own rules: a
// link in an archive that points outside it, a download address the downloader will not fetch,
// and a text file holding a control character, as a text in the description may not. Each is an
// error naming its key (and the link's path), nothing written; --lenient makes each a warning.
TEST_F(InstallerTest, BuilderRefusesWhatTheInstallerWouldRefuse) {
    WriteScratch("out/Tool.txt", "tool");
    WriteScratch("out/sub/a.txt", "a");
    // An absolute link target points outside the archive's folder whatever the link's place.
    fs::create_symlink("/usr/share/doc", fs::path(testkit::ScratchHost()) / "out/docs");
    WriteScratch("up/Tool.txt", "tool");
    fs::create_directories(fs::path(testkit::ScratchHost()) / "up/sub");
    // From up/sub, "../Tool.txt" reaches up/Tool.txt, still inside the folder, so it causes no
    // error; the case fails only on the link beside it.
    fs::create_symlink("../Tool.txt", fs::path(testkit::ScratchHost()) / "up/sub/fine");   // stays inside
    // From up/sub, three levels up lands above the up folder.
    fs::create_symlink("../../../x", fs::path(testkit::ScratchHost()) / "up/sub/climbs");
    WriteScratch("choice/lib/a.txt", "a");
    // lib/.. returns to choice, and the second ".." leaves it, so a link that begins with a name
    // can still climb out.
    fs::create_symlink("lib/../../x", fs::path(testkit::ScratchHost()) / "choice/back");
    // "Read " is 5 bytes, so the escape is byte 6, as the expected message says; in soh.txt
    // "Terms\n" puts U+0001 at byte 7, and in bel.txt "Done." puts the bell at byte 6.
    WriteScratch("esc.txt", "Read \x1b[31mme");
    WriteScratch("soh.txt", "Terms\n\x01");
    WriteScratch("bel.txt", "Done.\a");
    // Folders with no file or link, for the "installs nothing" case.
    fs::create_directories(fs::path(testkit::ScratchHost()) / "hollow/a/b");

    struct Case {
        const char* what;
        std::string json;
        std::string line;   // the one line, without "warning: " in front
    };
    const std::string t = R"("name": "Strict", "text": {"targetFolder": "P")";
    const std::string huge = "http://example.com/" + std::string(200u << 10, 'a');
    const std::vector<Case> cases = {
        {"a payload link to an absolute path", "{" + t + R"(}, "payload": "out"})",
         "payload.folder: the link \"docs\" -> \"/usr/share/doc\" points outside the archive's folder: the installer "
         "refuses an archive that holds it"},
        {"a payload link climbing out", "{" + t + R"(}, "payload": "up"})",
         "payload.folder: the link \"sub/climbs\" -> \"../../../x\" points outside the archive's folder: the installer "
         "refuses an archive that holds it"},
        {"a choice archive's link with \"..\" after a name",
         "{" + t + R"(, "choices": "C,c.zip,P"}, "resources": [{"name": "c.zip", "folder": "choice"}]})",
         "resources[0].folder: the link \"back\" -> \"lib/../../x\" points outside the archive's folder: the installer "
         "refuses an archive that holds it"},
        {"a payload of folders alone, which installs nothing", "{" + t + R"(}, "payload": "hollow"})",
         "payload.folder: the folder \"{scratch}/hollow\" holds no file or link: the installer refuses an archive that "
         "installs nothing"},
        {"a download address with a port above 65535", "{" + t + R"(, "options": "O,http://example.com:99999/o.zip"}})",
         "text.options[0]: the installer would not download \"http://example.com:99999/o.zip\", so the download of \"O\" "
         "would fail: it is no web address (a port above 65535)"},
        {"a download address with an escape in its host", "{" + t + R"(, "options": "O,http://exa%20mple.com/o.zip"}})",
         "text.options[0]: the installer would not download \"http://exa%20mple.com/o.zip\", so the download of \"O\" "
         "would fail: it is no web address (a \"%\" in the host name)"},
        // The address gate's own reasons, and a long address cut short in the message.
        {"a link with a blank in front", "{" + t + R"(, "url": " https://example.com", "urlDisplayed": "Us"}})",
         "text.url: the installer opens only http and https addresses; \" https://example.com\" would be refused: it "
         "begins with a blank"},
        {"a completion address with a port of eight digits", "{" + t + R"(, "completionURL": "http://[::1]:99999999/"}})",
         "text.completionURL: the installer opens only http and https addresses; \"http://[::1]:99999999/\" would be "
         "refused: it is no web address (a port above 65535)"},
        {"a completion address of 200 KB", "{" + t + R"(, "completionURL": ")" + huge + R"("}})",
         "text.completionURL: the installer opens only http and https addresses; \"" + huge.substr(0, 200) + "...\" (" +
             std::to_string(huge.size()) + " bytes) would be refused: it is longer than 8192 bytes"},
        {"notes with an escape", "{" + t + R"(, "preInstallNotes": {"file": "esc.txt"}}})",
         "text.preInstallNotes.file: {scratch}/esc.txt: cannot hold the control character U+001B (at byte 6)"},
        {"a licence with U+0001", "{" + t + R"(, "agreement": {"file": "soh.txt", "form": "hex"}}})",
         "text.agreement.file: {scratch}/soh.txt: cannot hold the control character U+0001 (at byte 7)"},
        {"release notes with a bell", "{" + t + R"(, "postInstallNotes": {"file": "bel.txt"}}})",
         "text.postInstallNotes.file: {scratch}/bel.txt: cannot hold the control character U+0007 (at byte 6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        // Strict: exit 1, the single line, and no output folder.
        EXPECT_EQ(testkit::RunBuilder(c.json, "/Users/Shared/Strict", output), 1) << output;
        EXPECT_EQ(Lines(output), std::vector<std::string>{WithScratch(c.line)});
        EXPECT_FALSE(fs::exists(testkit::Host("/Users/Shared/Strict")));

        // Lenient: the same line with "warning: " in front, then the bundle's path, and exit 0.
        EXPECT_EQ(testkit::RunBuilder(c.json, "/Users/Shared/Lenient", output, true), 0) << output;
        EXPECT_EQ(Lines(output), (std::vector<std::string>{"warning: " + WithScratch(c.line),
                                                           testkit::Host("/Users/Shared/Lenient/Strict.app")}));
    }
}
