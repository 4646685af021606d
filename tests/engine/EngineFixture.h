// Shared set-up of the engine's in-process tests: a registered application, the library started,
// a main window constructed in the test process, and answers that record what windows said.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "installer/VarnoStubWindow.h"
#include "platform/app/Application.h"
#include "platform/windows/Controls.h"
#include "platform/launch/Process.h"
#include "platform/scripted/TestHooks.h"
#include "platform/windows/Window.h"
#include "support/GlobalsLu.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"

namespace enginetest {

// Host files: written with their folders and mode, read whole.
inline void Write(const std::filesystem::path& p, const std::string& bytes,
                  std::filesystem::perms mode = std::filesystem::perms(0644)) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    std::filesystem::permissions(p, mode);
}
inline std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
// Something stands at the mac path, a dangling link too.
inline bool Exists(const std::string& macPath) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(testkit::Host(macPath), ec));
}

// Title and every visible control's text, one per line.
inline std::string WindowText(platform::Window& w) {
    std::string text = w.Title() + "\n";
    for (const auto& c : w.Controls())
        if (c->Visible()) text += c->DisplayText() + "\n";
    return text;
}

// Records the text of the window it answers, then presses `button`.
inline platform::TestHooks::Answer Record(std::vector<std::string>& log, const std::string& button = "OKBtn") {
    return platform::TestHooks::Inspect([&log](platform::Window& w) { log.push_back(WindowText(w)); },
                                        platform::TestHooks::PressButton(button));
}

// Message texts shown by the one-button message box, in order.
inline std::string MessageOf(platform::Window& w) {
    auto* label = w.Find<platform::Label>("MessageLabel");
    return label ? label->Text() : std::string();
}
inline platform::TestHooks::Answer RecordMessage(std::vector<std::string>& log) {
    return platform::TestHooks::Inspect([&log](platform::Window& w) { log.push_back(MessageOf(w)); },
                                        platform::TestHooks::PressButton("OKBtn"));
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::Application::Registered()) app_ = std::make_unique<platform::Application>();
        GlobalsLu::LumenoInit();
    }
    void TearDown() override { platform::TestHooks::ClearAnswers(); }

    // A bundle from the setup builder; the test process then runs as its executable.
    testkit::SetupBundle UseBundle(const std::string& json, const std::string& macFolder = "/Users/Shared/Setup") {
        auto b = testkit::BuildSetup(json, macFolder);
        platform::Process::SetExecutableForTests(b.executable);
        return b;
    }

    std::unique_ptr<platform::Application> app_;
};

}  // namespace enginetest
