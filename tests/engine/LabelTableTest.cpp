// Every replaceable text of the installation road: its built-in default with an empty label
// table, the publisher's entry when the table has one.
#include <filesystem>
#include <fstream>

#include "tests/engine/EngineFixture.h"

namespace fs = std::filesystem;
using namespace enginetest;

// Builds a one-file payload in scratch so that the installation started by the button press has
// something to copy; the check at the end of each row expects file.txt to arrive in MyApp.
TEST_F(EngineTest, InstallationTextsComeFromTheLabelTable) {
    const fs::path payload = fs::path(testkit::ScratchHost()) / "payload";
    fs::create_directories(payload);
    std::ofstream(payload / "file.txt") << "payload";

    // Builds a JSON array of 27 strings, "L0" to "L26"; the first pass adds no comma, giving
    // ["L0","L1",...,"L26"], so every text taken from the table shows which index it came from.
    std::string replaced = "[";
    for (int i = 0; i <= 26; ++i) replaced += std::string(i ? "," : "") + "\"L" + std::to_string(i) + "\"";
    replaced += "]";
    struct Row {
        std::string labels;
        // One line per window, in order: the texts it must show.
        std::vector<std::vector<std::string>> shown;
        std::string waitText;   // the main window's message while the release notes show
    };
    // With an empty table each window shows its built-in texts. With the full table the choice
    // window shows "L23", the confirmation "L10" to "L12" with buttons "L3" and "L4", and the
    // notes window "L26". The target path, the notes text and the failure message stay as they are
    // in both rows.
    const std::vector<Row> rows = {
        {"[]",
         {{"Pick One Choice"},
          {"Select Options"},
          {"Confirmation", "Destination folder already exists.", "Delete folder to continue?", "/Applications/MyApp",
           "Cancel", "OK"},
          {"Install failed for selected choice"},
          {"Release Notes", "Thanks", "OK"}},
         "Please Wait"},
        {replaced,
         {{"L23"}, {"L24"}, {"L10", "L11", "L12", "/Applications/MyApp", "L3", "L4"},
          {"Install failed for selected choice"}, {"L26", "Thanks", "L4"}},
         "L21"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.labels);
        platform::Application::ForgetQuit();
        const fs::path apps = testkit::Host("/Applications");
        fs::remove_all(apps);
        // A MyApp folder already at the target, with promptToReplace set, is what brings up the
        // confirmation window checked in the third line of each row.
        fs::create_directories(apps / "MyApp");
        UseBundle(R"({"name":"Setup","data":{"applicationFolder":"1","promptToReplace":"1"},)"
                  R"("text":{"targetFolder":"MyApp","postInstallNotes":"Thanks","labels":)" + r.labels +
                  R"(,"choices":"Only,missing.zip,Only","options":"Extra,missing.zip,Extra"},)"
                  R"("payload":{"folder":")" + payload.string() + R"("}})");
        VarnoStubWindow w;
        w.Open();
        std::vector<std::string> seen;
        std::string waitText;
        // Five answers are queued in the order the windows appear; each one records the window's
        // text and then presses its button, so the row's button count must match its count of
        // windows.
        const std::vector<std::string> buttons = {"ContinueBtn", "ContinueBtn", "OKBtn", "OKBtn", "OKBtn"};
        // i is captured by value so that each answer keeps its own position; only the last one,
        // for the release notes, also reads the main window's message while that window is open.
        for (std::size_t i = 0; i < buttons.size(); ++i)
            platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
                [&, i](platform::Window& win) {
                    seen.push_back(WindowText(win));
                    if (i + 1 == buttons.size()) waitText = w.MessageLabel()->Text();
                },
                platform::TestHooks::PressButton(buttons[i])));
        w.InstallBtn()->Push();

        // The counts are compared first, so the loop below never indexes past r.shown.
        ASSERT_EQ(seen.size(), r.shown.size());
        for (std::size_t i = 0; i < seen.size(); ++i)
            for (const std::string& text : r.shown[i]) EXPECT_NE(seen[i].find(text), std::string::npos) << seen[i];
        EXPECT_EQ(waitText, r.waitText);
        EXPECT_TRUE(fs::exists(apps / "MyApp/file.txt"));
        // Clears any answers left in the queue so that none carry over into the next row.
        platform::TestHooks::ClearAnswers();
    }
}
