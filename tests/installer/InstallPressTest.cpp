// The Install press (notes, licence, hand-over to the installation), Info, the link, Quit and
// the menu bar.
#include <filesystem>

#include "dialogs/LicenseAgreementWindow.h"
#include "dialogs/TPreActivationMessageHTMLDlg.h"
#include "installer/MenuBar1.h"
#include "installer/VarnoStubWindow.h"
#include "platform/windows/Controls.h"
#include "platform/windows/Menu.h"
#include "platform/scripted/TestHooks.h"
#include "tests/common/SetupBundle.h"
#include "tests/installer/InstallerFixture.h"

using namespace installer_test;
namespace fs = std::filesystem;
using platform::TestHooks::Inspect;
using platform::TestHooks::PressButton;
using platform::TestHooks::PushAnswer;

namespace {

// What a notes window looked like when it came up.
struct Seen {
    // Set by Look from the window's class: "plain" for LicenseAgreementWindow, "html" for
    // TPreActivationMessageHTMLDlg, and "other" for any other window, which then fails every
    // comparison.
    std::string kind;    // "plain" or "html"
    std::string title, accept, quit;   // quit: "" when hidden
    std::string text;
    // The defaulted equality compares all five fields in order, so one EXPECT_EQ on a vector of
    // Seen checks kind, title, both captions and text of every window at once.
    bool operator==(const Seen&) const = default;
};

// Lets gtest print a Seen when a comparison fails; the text is bracketed so that trailing blanks
// and line breaks stay visible.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.kind << ", " << s.title << ", " << s.accept << ", " << s.quit << ", [" << s.text << "]}";
}

// Reads the same roles from the two notes windows under their different control names: OKBtn or
// ContinueBtn for accepting, and AgreementEdit or MyHTMLViewer for the text.
Seen Look(platform::Window& w) {
    Seen s;
    s.title = w.Title();
    if (auto* plain = dynamic_cast<LicenseAgreementWindow*>(&w)) {
        s.kind = "plain";
        s.accept = plain->OKBtn()->Caption();
        // A hidden Quit button gives "", which is how the Info cases below expect a window with no
        // Quit.
        s.quit = plain->QuitBtn()->Visible() ? plain->QuitBtn()->Caption() : "";
        s.text = plain->AgreementEdit()->Text();
    } else if (auto* html = dynamic_cast<TPreActivationMessageHTMLDlg*>(&w)) {
        s.kind = "html";
        s.accept = html->ContinueBtn()->Caption();
        s.quit = html->QuitBtn()->Visible() ? html->QuitBtn()->Caption() : "";
        // The viewer's plain text has the markup dropped, so the HTML cases expect "Hello\nbold";
        // its trailing layout whitespace is trimmed by the callers.
        s.text = html->MyHTMLViewer()->PlainText();
    } else {
        s.kind = "other";
    }
    return s;
}

// Answers the next notes window: records it, then accepts or refuses it.
void Answer(std::vector<Seen>& seen, bool accept) {
    // Queues one answer: Inspect runs the recording lambda first, then the pressing one. seen is
    // captured by reference, so the vector must still exist when the window comes up during the
    // later Push.
    PushAnswer(Inspect([&seen](platform::Window& w) { seen.push_back(Look(w)); },
                       [accept](platform::Window& w) {
                           // Refusing presses QuitBtn in both window kinds; only the accept
                           // button's name differs by class.
                           if (!accept) return PressButton("QuitBtn")(w);
                           bool html = dynamic_cast<TPreActivationMessageHTMLDlg*>(&w) != nullptr;
                           PressButton(html ? "ContinueBtn" : "OKBtn")(w);
                       }));
}

// notes, agreement and labels are pasted in as raw JSON, so callers pass quoted strings, objects
// or arrays; "payload" names the folder that SetUp fills.
std::string SetupJson(const std::string& notes, const std::string& agreement, const std::string& labels) {
    return R"({"name": "Roads", "data": {"applicationFolder": true},
      "text": {"targetFolder": "Product", "preInstallNotes": )" + notes + R"(, "agreement": )" + agreement +
           R"(, "labels": )" + labels + R"(}, "payload": {"folder": "payload"}})";
}

class InstallPressTest : public InstallerTest {
protected:
    void SetUp() override {
        InstallerTest::SetUp();
        // Each case counts as installed when this file.txt reaches /Applications/Product/file.txt.
        fs::create_directories(testkit::ScratchHost() + "/payload");
        std::ofstream(testkit::ScratchHost() + "/payload/file.txt") << "payload";
    }
};

TEST_F(InstallPressTest, NotesAndLicenceRoads) {
    using J = std::string;
    const J none = "\"\"", plain = R"("First line\nSecond line")";
    // Both hex texts have "form": "hex", yet the "hex text without <HTML> is plain" case expects
    // the plain window for plainHex, so the window kind follows the text and not the form.
    const J html = R"({"text": "<p>Hello</p><html><b>bold</b></html>", "form": "hex"})";
    const J plainHex = R"({"text": "Plain but stored in hex", "form": "hex"})";
    const J noLabels = "[]";
    // Traced through the expected values: entry 1 becomes the Quit caption of both windows, 4 the
    // notes' accept caption, 5 the licence's accept caption, 7 the licence's title and 25 the
    // notes' title.
    const J someLabels = R"(["", "Leave", "", "", "Fine", "Yes I do", "", "Terms", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "Read me"])";
    // Only entry 4 is set, so the notes window accepts with "Fine" while the licence keeps "I
    // Agree" and both keep their titles.
    const J onlyEntry4 = R"(["", "", "", "", "Fine"])";
    struct Case {
        const char* what;
        J notes, agreement, labels;
        // Consumed in order, one per window that comes up; a refusal ends the road, so no answer
        // follows it.
        std::vector<bool> answers;
        std::vector<Seen> expected;
        bool installed;
    };
    const Seen notesPlain{"plain", "Pre-Installation Notes", "OK", "Quit", "First line\nSecond line"};
    const Seen licencePlain{"plain", "License Agreement", "I Agree", "Quit", "First line\nSecond line"};
    const std::vector<Case> cases = {
        {"no notes, no licence", none, none, noLabels, {}, {}, true},
        {"both accepted", plain, plain, noLabels, {true, true}, {notesPlain, licencePlain}, true},
        {"notes refused", plain, plain, noLabels, {false}, {notesPlain}, false},
        {"notes accepted, licence refused", plain, plain, noLabels, {true, false}, {notesPlain, licencePlain}, false},
        {"HTML notes accepted, HTML licence refused", html, html, noLabels, {true, false},
         {{"html", "Pre-Installation Notes", "OK", "Quit", "Hello\nbold"},
          {"html", "License Agreement", "I Agree", "Quit", "Hello\nbold"}}, false},
        {"hex text without <HTML> is plain", none, plainHex, noLabels, {true},
         {{"plain", "License Agreement", "I Agree", "Quit", "Plain but stored in hex"}}, true},
        {"labels replace titles and captions", plain, html, someLabels, {true, true},
         {{"plain", "Read me", "Fine", "Leave", "First line\nSecond line"},
          {"html", "Terms", "Yes I do", "Leave", "Hello\nbold"}}, true},
        {"entry 4 leaves the licence's accept button", html, plain, onlyEntry4, {true, true},
         {{"html", "Pre-Installation Notes", "Fine", "Quit", "Hello\nbold"}, licencePlain}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts clean: ClearAnswers drops answers a failed case left queued, and
        // ForgetQuit clears the previous case's quit, since every Install road requests one.
        platform::TestHooks::ClearAnswers();
        platform::Application::ForgetQuit();
        // Without this, an earlier case's installation would make `installed` true for a case that
        // installs nothing.
        fs::remove_all(testkit::Host("/Applications/Product"));
        testkit::SetupBundle b = testkit::BuildSetup(SetupJson(c.notes, c.agreement, c.labels));
        platform::Process::SetExecutableForTests(b.executable);
        VarnoStubWindow w;
        w.Open();
        // Proves that the quit checked after Push comes from the Install road, not from opening
        // the window.
        ASSERT_FALSE(platform::Application::QuitRequested());
        std::vector<Seen> seen;
        // The answers must be queued before Push: the windows come up and are answered inside that
        // call.
        for (bool a : c.answers) Answer(seen, a);
        w.InstallBtn()->Push();
        // Only the HTML text is trimmed; a plain text is compared exactly as the edit field holds
        // it.
        for (auto& s : seen)   // the HTML viewer's text may end with layout whitespace
            while (!s.text.empty() && (s.text.back() == ' ' || s.text.back() == '\n') && s.kind == "html") s.text.pop_back();
        EXPECT_EQ(seen, c.expected);
        // Zero pending answers means each queued answer met a window; together with seen this
        // shows no window was skipped.
        EXPECT_EQ(platform::TestHooks::Pending(), 0);
        EXPECT_TRUE(platform::Application::QuitRequested());   // every Install road ends the run
        // Refusing the notes or the licence still ends with exit code 0.
        EXPECT_EQ(platform::Application::ExitCode(), 0);
        EXPECT_EQ(fs::exists(testkit::Host("/Applications/Product/file.txt")), c.installed);
    }
}

// The notes window is up while the road runs, so the Inspect callback can act on the main window
// in mid-road.
TEST_F(InstallPressTest, SecondInstallPressIsIgnoredAndQuitEndsTheRoad) {
    testkit::SetupBundle b = testkit::BuildSetup(SetupJson(R"("Notes")", "\"\"", "[]"));
    platform::Process::SetExecutableForTests(b.executable);
    VarnoStubWindow w;
    w.Open();
    int notesShown = 0;
    PushAnswer(Inspect(
        [&](platform::Window&) {
            ++notesShown;
            EXPECT_TRUE(w.InstallRunning());
            // As if the user reached the main window's buttons while the road runs.
            w.InstallBtn_Action(w.InstallBtn());
            EXPECT_FALSE(platform::Application::QuitRequested());
            // Quit requests the end of the run at once, even while the road is still waiting on
            // the notes window.
            w.QuitBtn_Action(w.QuitBtn());
            EXPECT_TRUE(platform::Application::QuitRequested());
        },
        PressButton("QuitBtn")));
    w.InstallBtn()->Push();
    EXPECT_EQ(notesShown, 1);
    // The road has finished after Push, which the QuitBtn answer to the notes made it do.
    EXPECT_FALSE(w.InstallRunning());
    EXPECT_TRUE(platform::Application::QuitRequested());
}

TEST_F(InstallerTest, InfoShowsTheInformationTwice) {
    struct Case {
        std::string field;
        std::string labels;
        Seen expected;
    };
    const std::vector<Case> cases = {
        {"About|this", "", {"plain", "Information", "OK", "", "About\nthis"}},
        {"$HTML$3C00480054004D004C003E004800690021003C002F00480054004D004C003E00", "||||Fine||||About",
         {"html", "About", "Fine", "", "Hi!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        platform::TestHooks::ClearAnswers();
        // Text field 2 is what the main window's MessageLabel shows, as the check on "Message"
        // below shows.
        WriteBundle(DataRecord({}), TextRecord({{5, c.field}, {6, c.labels}, {7, "T"}, {2, "Message"}}));
        VarnoStubWindow w;
        w.Open();
        ASSERT_TRUE(w.InfoBtn()->Visible());
        std::vector<Seen> seen;
        // Info is pressed twice, each press with its own queued answer; both must show the same
        // window, so the first showing leaves nothing that changes the second.
        for (int i = 0; i < 2; ++i) {
            Answer(seen, true);
            w.InfoBtn()->Push();
        }
        // Unlike the Install case, both plain and HTML texts are trimmed here.
        for (auto& s : seen)
            while (!s.text.empty() && (s.text.back() == ' ' || s.text.back() == '\n')) s.text.pop_back();
        EXPECT_EQ(seen, (std::vector<Seen>{c.expected, c.expected}));
        // Info does not end the run, and the main window stays as it was.
        EXPECT_FALSE(platform::Application::QuitRequested());
        EXPECT_TRUE(w.Visible());
        EXPECT_EQ(w.MessageLabel()->Text(), "Message");
        EXPECT_TRUE(w.InstallBtn()->Visible());
    }
}

// The actual address opens as a browser would load it, with "http://" in front when it has no
// scheme; an address of any scheme but http and https, and what is no address, is refused, never
// handed to the opener.
TEST_F(InstallerTest, LinkOpensTheActualAddress) {
    struct Case {
        std::string actual, displayed, journal;   // journal: the line written, "" for none
    };
    const std::vector<Case> cases = {
        {"www.example.com", "", "open http://www.example.com"},
        {"example.com/a?b=c", "Our site", "open http://example.com/a?b=c"},
        {"HTTPS://EXAMPLE.COM", "", "open HTTPS://EXAMPLE.COM"},
        {"https://example.com", "", "open https://example.com"},
        {"example.com/http/page", "", "open http://example.com/http/page"},
        {"/usr/bin/xterm", "", "refused /usr/bin/xterm"},
        {"httpd", "", "open http://httpd"},
        {"javascript:alert('http')", "", "refused javascript:alert('http')"},
        {"file:///Users/me/Desktop", "", "refused file:///Users/me/Desktop"},
        {"mailto:sales@example.com", "", "refused mailto:sales@example.com"},
        {"-help", "", "refused -help"},
        {"", "Only shown", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actual);
        // The fixture points VARNO_JOURNAL at journal_ and sets VARNO_NO_BROWSER; removing the
        // file makes Journal show only this case's line.
        std::remove(journal_.c_str());
        WriteBundle(DataRecord({}), TextRecord({{3, c.actual}, {4, c.displayed}, {7, "T"}}));
        VarnoStubWindow w;
        w.Open();
        // Text field 4 is shown when set, otherwise field 3 itself; e.g. "example.com/a?b=c" shows
        // "Our site".
        EXPECT_EQ(w.URLLabel()->Text(), c.displayed.empty() ? c.actual : c.displayed);
        EXPECT_FALSE(w.URLLabel()->Click(3, 4));
        EXPECT_EQ(Journal(), c.journal.empty() ? "" : c.journal + "\n");
        EXPECT_EQ(w.fURLActual, c.actual);
    }
}

TEST_F(InstallerTest, QuitEndsTheRunAtOnce) {
    WriteBundle(DataRecord({}), TextRecord({{7, "T"}}));
    VarnoStubWindow w;
    w.Open();
    ASSERT_FALSE(platform::Application::QuitRequested());
    w.QuitBtn()->Push();
    EXPECT_TRUE(platform::Application::QuitRequested());
    EXPECT_EQ(platform::Application::ExitCode(), 0);
    EXPECT_FALSE(w.Event_CancelClose(true));
}

TEST_F(InstallerTest, MenuBarIsSharedAndComplete) {
    MenuBar1* bar = MenuBar1::Current();
    // Current hands back the same bar on every call; the window's menu accessors below point into
    // it.
    EXPECT_EQ(bar, MenuBar1::Current());
    ASSERT_EQ(bar->Menus().size(), 2u);
    struct Item {
        const char* name;
        const char* caption;
        const char* shortcut;
        platform::MenuItem::Kind kind;
    };
    using K = platform::MenuItem::Kind;
    const std::vector<Item> items = {
        {"FileMenu", "&File", "", K::Plain},        {"FileQuit", "&Quit", "Cmd+Q", K::Quit},
        {"EditMenu", "&Edit", "", K::Plain},        {"EditUndo", "&Undo", "Cmd+Z", K::Plain},
        {"UntitledMenu1", "-", "", K::Separator},   {"EditCut", "Cu&t", "Cmd+X", K::Plain},
        {"EditCopy", "&Copy", "Cmd+C", K::Plain},   {"EditPaste", "&Paste", "Cmd+V", K::Plain},
        {"EditClear", "&Delete", "", K::Plain},     {"UntitledMenu0", "-", "", K::Separator},
        {"EditSelectAll", "Select &All", "Cmd+A", K::Plain},
    };
    for (const Item& i : items) {
        SCOPED_TRACE(i.name);
        platform::MenuItem* item = bar->Find(i.name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->caption, i.caption);
        EXPECT_EQ(item->shortcut, i.shortcut);
        EXPECT_EQ(item->GetKind(), i.kind);
        EXPECT_TRUE(item->visible);
        EXPECT_TRUE(item->autoEnable);
    }
    // Eight children in the Edit menu: Undo, a separator, Cut, Copy, Paste, Delete, a separator
    // and Select All, in that order.
    EXPECT_EQ(bar->Find("EditMenu")->Children().size(), 8u);
    EXPECT_EQ(bar->Find("EditMenu")->Children()[0]->name, "EditUndo");

    WriteBundle(DataRecord({}), TextRecord({{7, "T"}}));
    VarnoStubWindow w;
    EXPECT_EQ(w.GetMenuBar(), bar);
    // The window's items are the shared bar's own items, compared by pointer.
    EXPECT_EQ(w.FileQuit(), bar->Find("FileQuit"));
    EXPECT_EQ(w.EditSelectAll(), bar->Find("EditSelectAll"));
    EXPECT_EQ(w.UntitledMenu0(), bar->Find("UntitledMenu0"));
    // App::Current is the fixture's app_, the App whose Open handler SetUp ran.
    EXPECT_EQ(App::Current(), &app_);
    EXPECT_EQ(App::Current(), App::Current());
    // The quit item ends the run.
    EXPECT_TRUE(bar->Choose("FileQuit"));
    EXPECT_TRUE(platform::Application::QuitRequested());
}

}  // namespace
