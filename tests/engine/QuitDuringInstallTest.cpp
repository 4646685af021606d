// The menu's Quit item while an Install press runs ends the run at once: before the installation
// nothing happens, during it the earlier installation stays as it was, and once the installation
// stands (the release notes) it is kept.
#include <filesystem>
#include <fstream>

#include "installer/MenuBar1.h"
#include "platform/app/BackgroundDelete.h"
#include "platform/windows/Menu.h"
#include "tests/engine/EngineFixture.h"

namespace fs = std::filesystem;
using namespace enginetest;

TEST_F(EngineTest, MenuQuitDuringTheRoadEndsItSafely) {
    const fs::path payload = fs::path(testkit::ScratchHost()) / "payload";
    fs::create_directories(payload);
    std::ofstream(payload / "new.txt") << "new";

    struct Row {
        std::string what;
        std::string quitIn;   // the window during which the user chooses Quit from the menu
        bool installed;       // the new folder replaced the old one
        int windows;          // windows that came up
    };
    const std::vector<Row> rows = {
        {"during the licence", "licence", false, 1},
        {"during the replace question", "question", false, 2},
        {"during the release notes", "notes", true, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        platform::Application::ForgetQuit();
        const fs::path apps = testkit::Host("/Applications");
        fs::remove_all(apps);
        fs::create_directories(apps / "MyApp");
        std::ofstream(apps / "MyApp/old.txt") << "old";
        UseBundle(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"1"},)"
                  R"("text":{"targetFolder":"MyApp","agreement":"Licence","postInstallNotes":"Thanks"},)"
                  R"("payload":{"folder":")" + payload.string() + R"("}})");
        VarnoStubWindow w;
        w.Open();
        ASSERT_FALSE(platform::Application::QuitRequested());

        int windows = 0;
        auto step = [&](const std::string& name, const std::string& button) {
            platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
                [&, name](platform::Window&) {
                    ++windows;
                    EXPECT_FALSE(platform::Application::QuitRequested()) << name;
                    if (name == r.quitIn) {
                        EXPECT_TRUE(MenuBar1::Current()->Choose("FileQuit"));
                        EXPECT_TRUE(platform::Application::QuitRequested()) << name;
                    }
                },
                platform::TestHooks::PressButton(button)));
        };
        step("licence", "OKBtn");
        step("question", "OKBtn");
        step("notes", "OKBtn");
        w.InstallBtn()->Push();

        EXPECT_EQ(windows, r.windows);
        EXPECT_TRUE(platform::Application::QuitRequested());
        EXPECT_EQ(platform::Application::ExitCode(), 0);
        EXPECT_EQ(fs::exists(apps / "MyApp/new.txt"), r.installed);
        EXPECT_NE(fs::exists(apps / "MyApp/old.txt"), r.installed);
        // What the installation replaced, or what a cancelled run made, goes in the background.
        platform::BackgroundDelete::WaitForRemovals();
        std::vector<std::string> left;
        for (auto& e : fs::directory_iterator(apps)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"MyApp"});
        platform::TestHooks::ClearAnswers();
    }
}
