// The replace-folder confirmation: the existing folder's path wraps inside its own label and
// the window keeps its size, whatever the path; the answer is read after the show.
#include <gtest/gtest.h>

#include "platform/scripted/TestHooks.h"
#include "tests/common/TestRoot.h"
#include "dialogs/YesNoDialog.h"

namespace {

// Each path is shown modally in turn; the pushed answer measures the label and window while on
// screen, then presses CancelBtn so ShowModal returns and the captured values can be checked.
TEST(ReplaceFolderConfirmation, LongPathWrapsInsideItsLabel) {
    // No blank to break at: the path must wrap between its folders.
    const std::string noBlanks =
        "/Volumes/External_Drive/Users/someone/Applications/Company_Products_2019/Developer_Tools/"
        "Example_Suite/";
    // Short, blank-filled, blank-free, deep, non-ASCII and shell-special paths, so wrapping is
    // tried with and without blanks to break at.
    const std::vector<std::string> paths = {
        "/Applications/Example/",
        "/Applications/My Very Long Product Name With Many Words In It/Version 2019 Edition/",
        noBlanks,
        "/Volumes/Macintosh HD/Users/someone/Applications/Tools/Utilities/Deep/Example.app/",
        "/Applications/Ünïcödé Prödüct — Édition/",
        "/Applications/quotes \"and\" 'more' $(x) `y`/",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        YesNoDialog dlg;
        dlg.ConfirmLabel3()->SetText(path);
        // The pointer difference gives the element's index in the vector, so the third path writes
        // "YesNoDialog-path-2.png".
        const std::string png = testkit::ScreenshotFolder() + "/YesNoDialog-path-" +
                                std::to_string(&path - paths.data()) + ".png";
        bool fits = false;
        int labelW = 0, labelH = 0, winW = 0, winH = 0;
        // The answer must be queued before ShowModal, which blocks until a button is pressed; the
        // lambda writes these locals by reference during the show.
        platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
            [&](platform::Window& shown) {
                fits = dlg.ConfirmLabel3()->TextFitsWidth();
                platform::TestHooks::Screenshot(shown, png);
                labelW = dlg.ConfirmLabel3()->Width();
                labelH = dlg.ConfirmLabel3()->Height();
                winW = shown.Width();
                winH = shown.Height();
            },
            platform::TestHooks::PressButton("CancelBtn")));
        dlg.ShowModal();
        EXPECT_TRUE(fits) << "no line of the path runs past the label's right edge";
        // Whatever the path's length, the label and window sizes must stay at these fixed values:
        // a long path wraps rather than growing either.
        EXPECT_EQ(labelW, 412);
        EXPECT_EQ(labelH, 42);
        EXPECT_EQ(winW, 452);
        EXPECT_EQ(winH, 155);
        EXPECT_EQ(dlg.ConfirmLabel3()->Text(), path) << "the path reads back as given";
        // fBtnName holds the pressed button's name once ShowModal returns.
        EXPECT_EQ(dlg.fBtnName, "CancelBtn");
    }
}

// Checked on a dialog that is never shown: the two question lines fit on one line each, and the
// path label's colour differs from their black.
TEST(ReplaceFolderConfirmation, QuestionLinesAreSingleAndThePathIsBlue) {
    YesNoDialog dlg;
    EXPECT_TRUE(dlg.ConfirmLabel1()->TextFitsWidth());
    EXPECT_TRUE(dlg.ConfirmLabel2()->TextFitsWidth());
    EXPECT_EQ(dlg.ConfirmLabel3()->TextColor(), (platform::Color{0, 0, 255, 255}));
    EXPECT_EQ(dlg.ConfirmLabel1()->TextColor(), (platform::Color{0, 0, 0, 255}));
    EXPECT_EQ(dlg.ConfirmLabel2()->TextColor(), (platform::Color{0, 0, 0, 255}));
}

// The texts a publisher's label table puts in place of the design ones show as given, and the
// answers stay the buttons' names.
TEST(ReplaceFolderConfirmation, ReplacedTextsKeepTheAnswers) {
    struct Case {
        std::string press;
        std::string expected;
    };
    // One case per button: the answer expected is the button's name, not its replaced caption.
    for (const Case& c : std::vector<Case>{{"OKBtn", "OKBtn"}, {"CancelBtn", "CancelBtn"}}) {
        SCOPED_TRACE(c.press);
        YesNoDialog dlg;
        dlg.SetTitle("Bestätigung");
        dlg.ConfirmLabel1()->SetText("Der Zielordner existiert bereits.");
        dlg.ConfirmLabel2()->SetText("Ordner löschen?");
        dlg.ConfirmLabel3()->SetText("/Applications/Beispiel/");
        dlg.CancelBtn()->SetCaption("Abbrechen");
        dlg.OKBtn()->SetCaption("Löschen");
        // Read inside the show, so they hold what the shown window carried, not just what was set
        // before it.
        std::string title, line1, ok;
        platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
            [&](platform::Window& shown) {
                title = shown.Title();
                line1 = dlg.ConfirmLabel1()->Text();
                ok = dlg.OKBtn()->Caption();
            },
            platform::TestHooks::PressButton(c.press)));
        dlg.ShowModal();
        EXPECT_EQ(title, "Bestätigung");
        EXPECT_EQ(line1, "Der Zielordner existiert bereits.");
        EXPECT_EQ(ok, "Löschen");
        // "Löschen" is only the caption; the answer stays "OKBtn".
        EXPECT_EQ(dlg.fBtnName, c.expected);
    }
}

}  // namespace
