// The main window during an installation, in process on the offscreen platform: the progress
// bar's values over a whole install, and the Quit button and the menu's Quit while a zip handler
// that never ends holds the installation.
#include <signal.h>
#include <stdlib.h>

#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "dialogs/LicenseAgreementWindow.h"
#include "installer/MenuBar1.h"
#include "platform/app/BackgroundDelete.h"
#include "platform/windows/Menu.h"
#include "platform/app/BackgroundDelete.h"
#include "tests/engine/EngineFixture.h"

namespace fs = std::filesystem;
using namespace enginetest;

namespace {

void RandomFiles(const fs::path& root, int files, std::size_t bytes) {
    std::mt19937_64 rng(42);
    for (int i = 0; i < files; ++i) {
        std::string data(bytes, '\0');
        for (std::size_t j = 0; j + 8 <= data.size(); j += 8) {
            const std::uint64_t v = rng();
            std::memcpy(&data[j], &v, 8);
        }
        Write(root / ("part" + std::to_string(i) + ".bin"), data);
    }
}

void PlaceEarlier(const fs::path& target) {
    fs::remove_all(target);
    for (int i = 0; i < 200; ++i) Write(target / ("old/f" + std::to_string(i)), "old " + std::to_string(i));
    Write(target / "version.txt", "old");
}

const std::string kSetup = R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"0"},)"
                           R"("text":{"targetFolder":"MyApp"},"payload":"payload"})";

}  // namespace

TEST_F(EngineTest, TheProgressBarMovesForwardAndIsFullOnlyWhenTheInstallationStands) {
    RandomFiles(fs::path(testkit::ScratchHost()) / "payload", 12, 3 << 20);
    const fs::path apps = testkit::Host("/Applications");
    const fs::path target = apps / "MyApp";
    PlaceEarlier(target);
    UseBundle(kSetup);
    VarnoStubWindow w;
    w.Open();

    struct Sample {
        int value, maximum;
        bool copying;    // the archive is being rebuilt in the work folder
        bool standing;   // the new installation stands and the earlier one is gone
    };
    std::vector<Sample> samples;
    QTimer probe;
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        platform::ProgressBar* bar = w.ProgressBar1();
        if (!bar->Visible()) return;
        samples.push_back({bar->Value(), bar->Maximum(), fs::exists(apps / ".MyApp.install-work/MyApp.zip"),
                           fs::exists(target / "part0.bin") && !fs::exists(apps / ".MyApp.previous-1")});
    });
    probe.start();
    w.InstallBtn()->Push();
    probe.stop();

    ASSERT_GT(samples.size(), 5u);
    EXPECT_EQ(w.ProgressBar1()->Value(), w.ProgressBar1()->Maximum());
    bool movedWhileCopying = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        if (i > 0) EXPECT_GE(s.value, samples[i - 1].value) << "the bar went backwards at sample " << i;
        if (s.copying && s.value > 0) movedWhileCopying = true;
        if (s.value >= s.maximum) EXPECT_TRUE(s.standing) << "full while work went on, at sample " << i;
    }
    EXPECT_TRUE(movedWhileCopying) << "the bar sat empty while the payload was copied";
    // The earlier installation goes once the new one is on the disk, which may take a moment more.
    platform::BackgroundDelete::WaitForRemovals();
    EXPECT_EQ(testkit::Names(apps), std::vector<std::string>{"MyApp"});
}

TEST_F(EngineTest, QuitWhileAZipHandlerNeverEndsPutsTheEarlierInstallationBack) {
    RandomFiles(fs::path(testkit::ScratchHost()) / "payload", 2, 1 << 20);
    const fs::path apps = testkit::Host("/Applications");
    const fs::path target = apps / "MyApp";
    const fs::path marker = fs::path(testkit::ScratchHost()) / "handler-pid";
    // The build's stand-ins, with a zip handler that never ends.
    const fs::path standins = fs::path(testkit::ScratchHost()) / "standins";
    fs::create_directories(standins);
    for (auto& e : fs::directory_iterator(fs::path(testkit::BuildDir()) / "standins"))
        if (e.path().filename() != "archive-handler") fs::create_symlink(e.path(), standins / e.path().filename());
    Write(standins / "archive-handler", "#!/bin/sh\necho $$ > '" + marker.string() + ".w' && mv '" + marker.string() + ".w' '" + marker.string() + "'\nwhile :; do sleep 1; done\n",
          fs::perms(0755));
    ::setenv("VARNO_STANDIN_DIR", standins.c_str(), 1);

    struct Row {
        std::string what;
        std::function<void(VarnoStubWindow&)> quit;
    };
    const std::vector<Row> rows = {
        {"the Quit button", [](VarnoStubWindow& w) { w.QuitBtn()->Push(); }},
        {"the menu's Quit", [](VarnoStubWindow&) { MenuBar1::Current()->Choose("FileQuit"); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        platform::Application::ForgetQuit();
        PlaceEarlier(target);
        fs::remove(marker);
        UseBundle(kSetup);
        VarnoStubWindow w;
        w.Open();
        QTimer probe;
        probe.setInterval(5);
        bool pressed = false;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (!pressed && fs::exists(marker) && fs::file_size(marker) > 0) {
                pressed = true;
                r.quit(w);
            }
        });
        probe.start();
        w.InstallBtn()->Push();
        probe.stop();

        EXPECT_TRUE(pressed);
        EXPECT_TRUE(platform::Application::QuitRequested());
        // The earlier installation is back at once; what the run made is removed in the background.
        EXPECT_EQ(Read(target / "version.txt"), "old");
        platform::BackgroundDelete::Finish();
        EXPECT_EQ(Read(target / "version.txt"), "old");
        EXPECT_EQ(Read(target / "old/f7"), "old 7");
        EXPECT_EQ(testkit::Names(apps), std::vector<std::string>{"MyApp"});
        const int pid = std::atoi(Read(marker).c_str());
        EXPECT_TRUE(pid > 0 && ::kill(pid, 0) != 0) << "the zip handler " << pid << " still runs";
        platform::TestHooks::ClearAnswers();
    }
    ::unsetenv("VARNO_STANDIN_DIR");
}

TEST_F(EngineTest, WindowsOpenWithTheFocusOnTheirDefaultButton) {
    Write(fs::path(testkit::ScratchHost()) / "payload/readme.txt", "read me");
    UseBundle(kSetup);
    VarnoStubWindow w;
    w.Open();
    EXPECT_TRUE(w.InstallBtn()->HasFocus());
    EXPECT_FALSE(w.QuitBtn()->HasFocus());

    // The notes windows too: their Quit button never starts with the focus; the text does, so
    // that the Edit menu's Select All and Copy reach it, and Return still presses the default.
    LicenseAgreementWindow notes;
    bool checked = false;
    platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
        [&](platform::Window&) {
            checked = true;
            EXPECT_TRUE(notes.AgreementEdit()->HasFocus());
            EXPECT_FALSE(notes.QuitBtn()->HasFocus());
        },
        platform::TestHooks::PressButton("OKBtn")));
    notes.ShowModal();
    EXPECT_TRUE(checked);
}
