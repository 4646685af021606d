// Answering modal windows from a script file, with the transcript and screenshots it leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/app/Application.h"
#include "platform/windows/Controls.h"
#include "platform/files/FileItem.h"
#include "platform/windows/FolderDialog.h"
#include "platform/windows/MessageBox.h"
#include "platform/scripted/TestHooks.h"
#include "platform/windows/Window.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// The check boxes and radio buttons share a name each and are told apart by the index passed last.
// SecretBtn starts hidden. QuitBtn is the cancel button and ContinueBtn the default one. The
// window is opened here, so callers only need to call ShowModal.
struct OptionsWindow : Window {
    std::string pressed;
    OptionsWindow() {
        WindowDesign d;
        d.title = "Options";
        d.width = 360;
        d.height = 260;
        ApplyDesign(d);
        // The radio buttons reuse the first two captions, so "expect Second" matches radio 1.
        const char* captions[] = {"First", "Second", "Third"};
        for (int i = 0; i < 3; ++i)
            AddControl<CheckBox>("OptionCheckBox", 20, 20 + 24 * i, 150, 22, i)->SetCaption(captions[i]);
        for (int i = 0; i < 2; ++i)
            AddControl<RadioButton>("ChoiceRadio", 190, 20 + 24 * i, 150, 22, i)->SetCaption(captions[i]);
        auto* pw = AddControl<TextField>("PasswordField", 20, 110, 200, 24);
        pw->SetMasked(true);
        auto* hidden = AddControl<PushButton>("SecretBtn", 20, 150, 90, 28);
        hidden->SetCaption("Secret");
        hidden->SetVisible(false);
        auto* quit = AddControl<PushButton>("QuitBtn", 150, 210, 90, 28);
        quit->SetCaption("Quit");
        quit->SetCancel(true);
        auto* go = AddControl<PushButton>("ContinueBtn", 250, 210, 90, 28);
        go->SetCaption("Continue");
        go->SetDefault(true);
        // SecretBtn gets the same handler as the visible buttons, so an empty pressed after "press
        // SecretBtn" shows that the hooks refused the press; it does not mean a handler was
        // missing.
        for (PushButton* b : {quit, go, hidden})
            b->OnAction([this](PushButton* btn) { pressed = btn->Name(); Hide(); });
        Open();
    }
    // Builds three check-box marks, a slash, then two radio marks. For example, ticked boxes 0 and
    // 2 with radio 1 selected give "x-x/-x".
    std::string Ticks() const {
        std::string s;
        for (int i = 0; i < 3; ++i) s += Find<CheckBox>("OptionCheckBox", i)->Value() ? 'x' : '-';
        s += '/';
        for (int i = 0; i < 2; ++i) s += Find<RadioButton>("ChoiceRadio", i)->Value() ? 'x' : '-';
        return s;
    }
};

// first and second hold the names of the buttons pressed in the two Options windows, or empty if
// none was pressed. folder holds the picked path or "(none)". quit and code come from Application
// after the whole sequence.
struct Outcome {
    std::string first, firstTicks, password, second, folder;
    bool quit = false;
    int code = 0;
};

// The same sequence each time: Options, a message box, a folder dialog, Options again.
Outcome RunSequence() {
    // The transcript numbers these in order: window 1 Options, window 2 the message box, folder 3,
    // and window 4 Options again.
    Outcome o;
    {
        // The scope lets the first window's controls be read before it is destroyed, and before
        // the message box appears.
        OptionsWindow w;
        w.ShowModal();
        o.first = w.pressed;
        o.firstTicks = w.Ticks();
        o.password = w.Find<TextField>("PasswordField")->Text();
    }
    // The transcript writes this carriage return escaped as "\r".
    MsgBox("Installation complete.\rEnjoy.");
    FolderDialogOptions fo;
    fo.title = "Pick";
    fo.initialFolder = FileItem::FromPath("/Applications");
    // A cancelled dialog yields a null reference, which is recorded as "(none)".
    FileItemRef picked = SelectFolder(fo);
    o.folder = picked ? picked->Path() : "(none)";
    {
        OptionsWindow w;
        w.ShowModal();
        o.second = w.pressed;
    }
    // This is read only after every modal has run. A script that ran out or failed earlier shows
    // up here as a quit request with its exit code.
    o.quit = Application::QuitRequested();
    o.code = Application::ExitCode();
    return o;
}

}  // namespace

// Each case runs the same four-window sequence under its own script and checks two things: how
// each window was answered, and which lines the transcript holds. For case 1, window 1 takes both
// action lines, because only "press Continue" closes it. Next, "accept" answers the message box
// and "folder" answers the dialog. Window 4 then finds the script exhausted and quits with code 3.
// The blank line and the "#" line answer nothing. "\;" puts a literal semicolon into typed text,
// giving "se;cret".
TEST(TestHooksTest, ScriptAnswersWindowsAndWritesTranscript) {
    struct Case {
        const char* what;
        std::string script;
        bool defaultAccept;
        Outcome expect;
        std::vector<std::string> transcriptHas;
    };
    const std::vector<Case> cases = {
        {"full script, then it runs out",
         "# options\n"
         "tick OptionCheckBox 0; tick OptionCheckBox[2]\n"
         "\n"
         "select ChoiceRadio 1; type PasswordField se\\;cret; expect Second; press Continue\n"
         "accept\n"
         "folder /Applications/Picked\n",
         false,
         {"ContinueBtn", "x-x/-x", "se;cret", "", "/Applications/Picked", true, 3},
         {"window 1 \"Options\"", "  CheckBox OptionCheckBox[0] \"First\" [ ]",
          "  PushButton ContinueBtn \"Continue\" default", "  answer: tick OptionCheckBox 0; tick OptionCheckBox[2]",
          "  pressed ContinueBtn \"Continue\"", "window 2 \"\"", "  Label MessageLabel \"Installation complete.\\rEnjoy.\"",
          "  pressed OKBtn \"OK\"", "folder 3 \"Pick\" initial \"/Applications\"", "  answer: folder /Applications/Picked",
          "window 4 \"Options\"", "script exhausted at window 4 \"Options\": quitting with exit code 3"}},
        {"runs out, default accepts", "tick OptionCheckBox 1\n", true,
         {"ContinueBtn", "-x-/--", "", "ContinueBtn", "/Applications", false, 0},
         {"  answer: tick OptionCheckBox 1", "  answer: accept (script default)"}},
        {"escape and cancel", "escape\naccept\ncancel\ncancel\n", false,
         {"QuitBtn", "---/--", "", "QuitBtn", "(none)", false, 0}, {"  pressed QuitBtn \"Quit\""}},
        {"a hidden button cannot be pressed", "press SecretBtn\n", false,
         {"", "---/--", "", "", "(none)", true, 4}, {"script error at window 1 \"Options\": button SecretBtn is hidden or disabled: quitting with exit code 4"}},
        {"unknown control", "tick NoSuchBox\n", false,
         {"", "---/--", "", "", "(none)", true, 4}, {"script error at window 1 \"Options\": no check box NoSuchBox in \"Options\""}},
        {"a failed expectation", "expect Nowhere; press ContinueBtn\n", false,
         {"", "---/--", "", "", "(none)", true, 4}, {"script error at window 1 \"Options\": \"Nowhere\" not shown in \"Options\""}},
        {"a window line for the folder dialog", "accept\naccept\npress ContinueBtn\n", false,
         {"ContinueBtn", "---/--", "", "", "(none)", true, 4}, {"script error at folder 3 \"Pick\": unknown action \"press ContinueBtn\""}},
        {"quit with a code", "quit 9\n", false, {"", "---/--", "", "", "(none)", true, 9}, {"  answer: quit 9"}},
    };
    // n names the folders case1, case2 and so on in table order. The checks after the loop rely on
    // case 1 being the full script.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears answers queued by earlier cases or tests, so the script alone answers these
        // windows.
        TestHooks::ClearAnswers();
        const std::string dir = testkit::ScratchHost() + "/case" + std::to_string(++n);
        fs::create_directories(dir);
        const std::string script = dir + "/script.txt", transcript = dir + "/transcript.txt";
        std::ofstream(script) << c.script;
        setenv("VARNO_WINDOW_SCRIPT", script.c_str(), 1);
        setenv("VARNO_TRANSCRIPT", transcript.c_str(), 1);
        setenv("VARNO_SCREENSHOT_DIR", (dir + "/shots").c_str(), 1);
        TestHooks::SetScreenshotFolder("");   // the environment's folder, as in a scripted run
        // Only case 2 sets the default. It is unset after each run, so it cannot leak into the
        // next case.
        if (c.defaultAccept) setenv("VARNO_WINDOW_SCRIPT_DEFAULT", "accept", 1);
        Outcome o = RunSequence();
        unsetenv("VARNO_WINDOW_SCRIPT_DEFAULT");
        unsetenv("VARNO_WINDOW_SCRIPT");
        unsetenv("VARNO_TRANSCRIPT");
        unsetenv("VARNO_SCREENSHOT_DIR");
        EXPECT_EQ(o.first, c.expect.first);
        EXPECT_EQ(o.firstTicks, c.expect.firstTicks);
        EXPECT_EQ(o.password, c.expect.password);
        EXPECT_EQ(o.second, c.expect.second);
        EXPECT_EQ(o.folder, c.expect.folder);
        EXPECT_EQ(o.quit, c.expect.quit);
        // The exit code is compared only when a quit is expected, because the cases fix no code
        // otherwise.
        if (c.expect.quit) EXPECT_EQ(o.code, c.expect.code);
        const std::string text = testkit::ReadHostFile(transcript);
        // The file on disk must match the transcript held in memory exactly.
        EXPECT_EQ(text, TestHooks::Transcript());
        for (const std::string& line : c.transcriptHas)
            EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
        // A run the script could not carry through ends with the line that says where it stopped.
        if (c.expect.quit && c.expect.code != 9) {
            // Starting the search two bytes from the end skips the final newline and finds the
            // start of the last line. If there is only one line, npos + 1 wraps to 0.
            const std::size_t last = text.rfind('\n', text.size() - 2);
            // "quit 9" is excluded because the script itself asks for that quit, so its transcript
            // ends with the answer line rather than a "script ..." line.
            EXPECT_EQ(text.compare(last + 1, 7, "script "), 0) << text;
        }
        // A masked field never shows its text in the transcript.
        EXPECT_EQ(text.find("se;cret\""), std::string::npos);
        // Screenshots are named by window number and title. Every case reaches window 1.
        EXPECT_TRUE(fs::exists(dir + "/shots/1-Options.png"));
    }
    // The full script's message box and both windows were photographed as they appeared.
    EXPECT_TRUE(fs::exists(testkit::ScratchHost() + "/case1/shots/2-untitled.png"));
    // The folder dialog takes number 3, so the second Options window is 4. Only case 1 answers far
    // enough to reach it with the message box shown.
    EXPECT_TRUE(fs::exists(testkit::ScratchHost() + "/case1/shots/4-Options.png"));
}

// An empty folder answer means cancel. A dialog with nothing queued, or with only a window answer
// queued, throws ModalUnanswered instead of returning.
TEST(TestHooksTest, QueuedFolderAnswers) {
    struct Case {
        const char* what;
        std::function<void()> queue;
        std::string expect;   // "throws" when the dialog fails
    };
    const std::vector<Case> cases = {
        {"a folder", [] { TestHooks::PushFolderAnswer("/Applications/Picked"); }, "/Applications/Picked"},
        {"cancel", [] { TestHooks::PushFolderAnswer(""); }, "(none)"},
        {"nothing queued", [] {}, "throws"},
        {"a window answer queued instead", [] { TestHooks::PushAnswer(TestHooks::PressReturn()); }, "throws"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an empty queue, so "nothing queued" really has nothing.
        TestHooks::ClearAnswers();
        c.queue();
        FolderDialogOptions fo;
        fo.title = "Where";
        // Throwing cases skip the Pending check, since no answer was consumed.
        if (c.expect == "throws") {
            EXPECT_THROW(SelectFolder(fo), ModalUnanswered);
            continue;
        }
        FileItemRef f = SelectFolder(fo);
        EXPECT_EQ(f ? f->Path() : "(none)", c.expect);
        // Zero pending shows the dialog took exactly the one queued answer.
        EXPECT_EQ(TestHooks::Pending(), 0);
    }
}

TEST(TestHooksTest, MessageBoxIsAnsweredLikeAnyWindow) {
    std::string seenTitle, seenText;
    int height = 0;
    // Inspect runs the callback on the message box window, then applies the OK press that follows
    // it.
    TestHooks::PushAnswer(TestHooks::Inspect(
        [&](Window& w) {
            seenTitle = w.Title();
            seenText = w.Find<Label>("MessageLabel")->Text();
            height = w.Height();
            TestHooks::Screenshot(w, testkit::ScreenshotFolder() + "/TestHooksTest-MsgBox.png");
        },
        TestHooks::PressButton("OK")));
    // Six hundred letters with no space can only fit by wrapping between characters, which forces
    // the window taller.
    const std::string longText(600, 'a');
    MsgBox("A title\n\n" + longText);
    // The message box keeps an empty title even though the text starts with a title-like line; the
    // label holds the whole text.
    EXPECT_EQ(seenTitle, "");
    EXPECT_EQ(seenText, "A title\n\n" + longText);
    EXPECT_GT(height, 100);   // grown to hold the wrapped text
    // The single queued answer is now used up, which sets up the unanswered message box that
    // follows.
    EXPECT_EQ(TestHooks::Pending(), 0);
    // Strict hooks with nothing queued: the message box fails at once.
    EXPECT_THROW(MsgBox("unanswered"), ModalUnanswered);
}
