#include "tests/common/TestRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/mac/MacPaths.h"
#include "platform/scripted/TestHooks.h"

namespace fs = std::filesystem;

namespace testkit {
namespace {
std::string gRoot;
std::string gScratch;

// Whether every folder from "/" down to `host` lets other users through.
bool ReachableByOthers(const fs::path& host) {
    std::error_code ec;
    fs::path p = fs::canonical(host, ec);
    if (ec) return false;
    for (;;) {
        struct stat st {};
        if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
        if (p == p.root_path()) return true;
        p = p.parent_path();
    }
}

// Where the roots go: <build>/test-roots. Under root, permission cases run as the user nobody
// (OrdinaryUser.h), who must reach the roots; when a folder above the build folder keeps other
// users out, the roots go to a fresh folder under /tmp instead.
fs::path RootsBase() {
    static const fs::path base = [] {
        fs::path inBuild = fs::path(BuildDir()) / "test-roots";
        if (geteuid() != 0 || ReachableByOthers(BuildDir())) return inBuild;
        char name[] = "/tmp/varno-test-roots-XXXXXX";
        if (!mkdtemp(name)) return inBuild;
        chmod(name, 0755);
        return fs::path(name);
    }();
    return base;
}

std::string Sanitise(std::string s) {
    for (char& c : s)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) c = '_';
    return s;
}

class RootListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        std::string name = Sanitise(std::string(info.test_suite_name()) + "." + info.name()) + "-" +
                           std::to_string(getpid());
        fs::path base = RootsBase();
        gRoot = (base / name).string();
        gScratch = (base / (name + ".scratch")).string();
        std::error_code ec;
        fs::remove_all(gRoot, ec);
        fs::remove_all(gScratch, ec);
        fs::create_directories(gRoot);
        fs::create_directories(gScratch);
        setenv("VARNO_MAC_ROOT", gRoot.c_str(), 1);
        platform::MacPaths::SetRootForProcess(gRoot);
        platform::MacPaths::PrepareRoot();
        // Any user gets through the root and may make a temporary folder of their own, as on a
        // Mac (/private/tmp is drwxrwxrwt there).
        chmod(gRoot.c_str(), 0755);
        chmod((gRoot + "/private").c_str(), 0755);
        chmod((gRoot + "/private/tmp").c_str(), 01777);
        platform::TestHooks::ClearAnswers();
        platform::TestHooks::SetStrict(true);
        // Every window a test shows is kept, in a folder named after the test.
        platform::TestHooks::SetScreenshotFolder(ScreenshotFolder() + "/" +
                                                 Sanitise(std::string(info.test_suite_name()) + "." + info.name()));
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        // An answer still queued is a window the test counted on that never came (or came
        // after the test had stopped looking): the test fails rather than pass unseen.
        if (const int left = platform::TestHooks::Pending(); left > 0) {
            ADD_FAILURE() << left << " queued window answer(s) left unused: a window the test answers never appeared";
            platform::TestHooks::ClearAnswers();
        }
        // Keep the root of a failed test for inspection; remove the others.
        if (info.result() && info.result()->Passed() && !std::getenv("VARNO_KEEP_ROOTS")) {
            std::error_code ec;
            fs::permissions(gRoot, fs::perms::owner_all, fs::perm_options::add, ec);
            fs::remove_all(gRoot, ec);
            fs::remove_all(gScratch, ec);
        }
    }
};
}  // namespace

std::string RootHost() { return gRoot; }
std::string Host(const std::string& macPath) { return platform::MacPaths::ToHost(macPath); }
std::string ScratchHost() { return gScratch; }
std::string BuildDir() { return VARNO_BUILD_DIR; }
std::string SourceDir() { return VARNO_SOURCE_DIR; }
std::string ScreenshotFolder() {
    fs::path p = fs::path(BuildDir()) / "screenshots";
    fs::create_directories(p);
    return p.string();
}

std::string WriteFile(const std::string& macPath, const std::string& bytes, unsigned mode) {
    fs::path host = Host(macPath);
    fs::create_directories(host.parent_path());
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    chmod(host.c_str(), mode);
    return host.string();
}

std::string ReadFile(const std::string& macPath) { return ReadHostFile(Host(macPath)); }

std::string ReadHostFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> Names(const std::string& hostFolder) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(hostFolder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void WriteHostFile(const std::string& hostPath, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
    std::ofstream(hostPath, std::ios::binary) << bytes;
}

std::vector<std::string> OtherNames(const std::string& hostFolder, const std::vector<std::string>& expected) {
    std::vector<std::string> found;
    for (const std::string& n : Names(hostFolder))
        if (std::find(expected.begin(), expected.end(), n) == expected.end()) found.push_back(n);
    return found;
}

}  // namespace testkit

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing tests needs no display and no root.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) return RUN_ALL_TESTS();
    // CTest passes only the first entry of an environment list through gtest_discover_tests,
    // so the fixed look of test windows is settled here (an outer setting still wins).
    // A test for a real display (tests/realdisplay/, or any test whose name holds "RealDisplay"
    // run on its own, as CTest runs each) goes to the X display when there is one; without one
    // it runs offscreen and skips itself (tests/common/RealDisplay.h).
    const char* asked = std::getenv("QT_QPA_PLATFORM");
    const bool realDisplay = (asked && std::string(asked) == "xcb") ||
                             ::testing::GTEST_FLAG(filter).find("RealDisplay") != std::string::npos;
    if (realDisplay) setenv("QT_QPA_PLATFORM", std::getenv("DISPLAY") ? "xcb" : "offscreen", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_SCALE_FACTOR", "1", 0);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 0);
    setenv("QT_STYLE_OVERRIDE", "Fusion", 0);
    setenv("QT_QPA_FONTDIR", "/usr/share/fonts/truetype/dejavu", 0);
    setenv("VARNO_SCREENSHOT_DIR", testkit::ScreenshotFolder().c_str(), 0);
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    ::testing::UnitTest::GetInstance()->listeners().Append(new testkit::RootListener);
    const int result = RUN_ALL_TESTS();
    // A folder of roots under /tmp goes when no kept root is left in it.
    if (testkit::RootsBase() != fs::path(testkit::BuildDir()) / "test-roots") rmdir(testkit::RootsBase().c_str());
    return result;
}
