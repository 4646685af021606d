// Shared set-up of the help link's tests: a registered application running from
// /Applications/Host.app, Apple events delivered into a file of the test's own and launches
// recorded in a journal, no keys held, no runtime folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "help/LuHelp.h"
#include "help/TomeviewController.h"
#include "platform/app/Application.h"
#include "platform/windows/Controls.h"
#include "platform/app/Keyboard.h"
#include "platform/launch/Process.h"
#include "platform/scripted/TestHooks.h"
#include "platform/windows/Window.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"
#include "tests/common/TestRoot.h"

namespace helptest {

// SetUp writes a shell script here that exits at once and makes it the process's executable.
inline const std::string kHostExecutable = "/Applications/Host.app/Contents/MacOS/Host";
inline const std::string kBoot = "Macintosh HD";

// The controllers with their inner state in view.
class OpenController : public TomeviewController {
public:
    using TomeviewController::HelpFilePath;
    using TomeviewController::TomeviewPath;
};

// Exposes LuHelp's protected members to the tests and counts beeps instead of sounding them.
class OpenLuHelp : public LuHelp {
public:
    using LuHelp::DialogDepth;
    using LuHelp::DialogEntry;
    using LuHelp::HelpFilePath;
    using LuHelp::TomeviewPath;
    int beeps = 0;
protected:
    // The count lets tests check that an unmatched DialogEnd beeps exactly once.
    void SoundBeep() override { ++beeps; }
};

// A missing file gives an empty vector, since the stream fails and the first getline returns
// false.
inline std::vector<std::string> Lines(const std::string& hostPath) {
    std::vector<std::string> lines;
    std::ifstream in(hostPath);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

class HelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An application is made only when none is registered yet; app_ then owns it for the test.
        if (!platform::Application::Registered()) app_ = std::make_unique<platform::Application>();
        GlobalsLu::LumenoInit();
        platform::Process::SetExecutableForTests(kHostExecutable);
        testkit::WriteFile(kHostExecutable, "#!/bin/sh\nexit 0\n", 0755);
        // Cleared so Init adds no runtime-folder prefix unless a test sets one.
        ViewConst::TomeviewRuntimeFolderPath.clear();
        platform::Keyboard::ReleaseAllKeysForTests();
        events_ = testkit::ScratchHost() + "/apple-events.txt";
        journal_ = testkit::ScratchHost() + "/journal.txt";
        // Points event delivery and the launch journal at this test's scratch files.
        setenv("VARNO_APPLE_EVENTS", events_.c_str(), 1);
        setenv("VARNO_JOURNAL", journal_.c_str(), 1);
        setenv("VARNO_NO_BROWSER", "1", 1);
    }
    // Undoes the answers, keys, runtime folder and variables, leaving the next test to start as
    // SetUp leaves it.
    void TearDown() override {
        platform::TestHooks::ClearAnswers();
        platform::Keyboard::ReleaseAllKeysForTests();
        ViewConst::TomeviewRuntimeFolderPath.clear();
        unsetenv("VARNO_APPLE_EVENTS");
        unsetenv("VARNO_JOURNAL");
        unsetenv("VARNO_NO_BROWSER");
    }

    // A viewer bundle whose program ends at once.
    static void MakeViewer(const std::string& bundleMacPath) {
        testkit::WriteFile(bundleMacPath + "/Contents/MacOS/Tomeview", "#!/bin/sh\nexit 0\n", 0755);
    }
    static void MakeFile(const std::string& macPath) { testkit::WriteFile(macPath, "help\n"); }

    // Each delivered event as its tab-separated fields.
    std::vector<std::vector<std::string>> Events() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& line : Lines(events_)) out.push_back(SplitTabs(line));
        return out;
    }
    std::vector<std::string> Journal() const { return Lines(journal_); }
    void ForgetDeliveries() {
        // A file that was never written is simply not removed, so this may be called before
        // anything was delivered.
        std::filesystem::remove(events_);
        std::filesystem::remove(journal_);
    }

    // Queues an answer for one message box, recording its text.
    void ExpectMessage() {
        // Queues one answer: it records the MessageLabel text, or "<no label>" when the window has
        // none, then presses OKBtn. Call once per message box expected.
        platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
            [this](platform::Window& w) {
                auto* label = w.Find<platform::Label>("MessageLabel");
                messages_.push_back(label ? label->Text() : std::string("<no label>"));
            },
            platform::TestHooks::PressButton("OKBtn")));
    }

    // Null when an application was already registered before SetUp.
    std::unique_ptr<platform::Application> app_;
    std::string events_, journal_;
    std::vector<std::string> messages_;
};

}  // namespace helptest
