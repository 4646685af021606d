// Controls in real windows on the offscreen platform.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QTextBrowser>
#include <QUrl>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/windows/Controls.h"
#include "platform/files/FileItem.h"
#include "platform/scripted/TestHooks.h"
#include "platform/windows/Window.h"
#include "tests/common/TestRoot.h"

using namespace platform;

namespace {

// A titled, sized window with no controls. Tests add their own controls and choose when to open
// and show it.
struct PlainWindow : Window {
    explicit PlainWindow(const std::string& title, int w = 400, int h = 300) {
        WindowDesign d;
        d.title = title;
        d.width = w;
        d.height = h;
        ApplyDesign(d);
    }
};

// Uses EXPECT rather than ASSERT, so a failed screenshot fails the test but lets it finish.
void Shoot(Window& w, const std::string& name) {
    EXPECT_TRUE(TestHooks::Screenshot(w, testkit::ScreenshotFolder() + "/" + name + ".png"));
}

// A listening socket on 127.0.0.1 that reports whether anyone connected.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        // The socket is non-blocking so that Connected can ask without waiting.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port; getsockname then reads back the one it chose.
        a.sin_port = 0;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    // Accepts at most one pending connection per call. Only EAGAIN or EWOULDBLOCK count as "nobody
    // came". Any other accept error, such as a socket that was never created, reports true, so the
    // HTML test fails instead of passing unnoticed.
    bool Connected() const {
        int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) {
            ::close(c);
            return true;
        }
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
};

}  // namespace

TEST(ControlsTest, RadioButtonsShareOneGroupCheckBoxesDoNot) {
    PlainWindow w("Radios and boxes");
    std::vector<RadioButton*> radios;
    std::vector<CheckBox*> boxes;
    for (int i = 0; i < 3; ++i) {
        // All three radios share the name ChoiceRadio with indexes 0 to 2. The check boxes sit
        // beside them under OptionCheckBox.
        radios.push_back(w.AddControl<RadioButton>("ChoiceRadio", 20, 20 + 25 * i, 200, 22, i));
        radios.back()->SetCaption("Choice " + std::to_string(i));
        boxes.push_back(w.AddControl<CheckBox>("OptionCheckBox", 220, 20 + 25 * i, 160, 22, i));
        boxes.back()->SetCaption("Option " + std::to_string(i));
    }
    w.Open();
    w.Show();
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<bool> radioValues, boxValues;
    };
    // The steps build on each other: each one's expected values describe the state after its own
    // action and every earlier one.
    const std::vector<Step> steps = {
        {"start", [] {}, {false, false, false}, {false, false, false}},
        {"select 1", [&] { radios[1]->SetValue(true); }, {false, true, false}, {false, false, false}},
        {"select 2 clears 1", [&] { radios[2]->SetValue(true); }, {false, false, true}, {false, false, false}},
        {"code may clear the selected one", [&] { radios[2]->SetValue(false); }, {false, false, false},
         {false, false, false}},
        {"tick 0 and 2", [&] { boxes[0]->SetValue(true); boxes[2]->SetValue(true); }, {false, false, false},
         {true, false, true}},
        {"select 0 leaves boxes", [&] { radios[0]->SetValue(true); }, {true, false, false}, {true, false, true}},
        {"untick 0", [&] { boxes[0]->SetValue(false); }, {true, false, false}, {false, false, true}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(radios[i]->Value(), s.radioValues[i]) << "radio " << i;
            EXPECT_EQ(boxes[i]->Value(), s.boxValues[i]) << "box " << i;
        }
    }
    Shoot(w, "ControlsTest-Radios");
}

TEST(ControlsTest, LabelBreaksLinesAtCarriageReturns) {
    PlainWindow w("Labels");
    auto* probe = w.AddControl<Label>("Probe", 10, 10, 1000, 20);
    probe->SetText("MMMMMMMMMM");
    // A label just wide enough for "MMMMMMMMMM" (found by shrinking until it no longer fits).
    int width = 300;
    probe->SetWidth(width);
    while (probe->TextFitsWidth() && width > 10) probe->SetWidth(--width);
    const int fit = width + 1;
    struct Case {
        const char* text;
        bool multiline;
        bool fits;
    };
    // At width fit only one ten-M word fits on a line. Without multiline, a space does not wrap,
    // but \r, \r\n and \n each start a new line. With multiline, text wraps at spaces and inside
    // words that are too long.
    const std::vector<Case> cases = {
        {"MMMMMMMMMM", false, true},
        {"MMMMMMMMMM MMMMMMMMMM", false, false},
        {"MMMMMMMMMM\rMMMMMMMMMM", false, true},      // a carriage return breaks the line
        {"MMMMMMMMMM\r\nMMMMMMMMMM", false, true},
        {"MMMMMMMMMM\nMMMMMMMMMM", false, true},
        {"MMMMMMMMMM MMMMMMMMMM", true, true},        // wraps at the space
        {"MMMMMMMMMMMMMMMMMMMM", true, true},          // a word too long wraps between characters
        {"/Volumes/Drive/Applications/Company_Products/Tools/", true, true},
        {"MMMMMMMMMMMMMMMMMMMM", false, false},
    };
    int top = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        // The top coordinate doubles as the index, so each MessageLabel gets its own index.
        auto* l = w.AddControl<Label>("MessageLabel", 10, top, fit, 40, top);
        top += 42;
        l->SetMultiline(c.multiline);
        l->SetText(c.text);
        EXPECT_EQ(l->Text(), c.text);   // the text as set, carriage returns kept
        // Neither Text nor DisplayText shows any inserted break marks or changed line endings.
        EXPECT_EQ(l->DisplayText(), c.text);
        EXPECT_EQ(l->TextFitsWidth(), c.fits);
    }
    auto* coloured = w.AddControl<Label>("URLLabel", 10, top, 200, 20);
    coloured->SetTextColor(Color{0, 0, 238, 255});
    EXPECT_EQ(coloured->TextColor(), (Color{0, 0, 238, 255}));
    int clicks = 0;
    // The handler returns true on every call. The test expects Click to report true and the
    // handler to have run exactly once.
    coloured->OnMouseDown([&](Label*, int, int) { return ++clicks > 0; });
    EXPECT_TRUE(coloured->Click());
    EXPECT_EQ(clicks, 1);
    // Tall enough to show every stacked label in the screenshot.
    w.SetHeight(top + 30);
    w.Show();
    Shoot(w, "ControlsTest-Labels");
}

// A label is measured for its breaks only once it is on the screen: a word too long for it, set
// while its window or the label itself is hidden, still breaks between characters when shown.
TEST(ControlsTest, ALabelSetWhileHiddenBreaksItsLongWordsWhenShown) {
    PlainWindow w("Late labels");
    auto* l = w.AddControl<Label>("LateLabel", 10, 10, 60, 80);
    l->SetMultiline(true);
    l->SetText("MMMMMMMMMMMMMMMMMMMM");
    // Finds the Qt widget behind the label by its object name, which matches the control's name.
    QLabel* shown = nullptr;
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->objectName() == "LateLabel") shown = qobject_cast<QLabel*>(widget);
    ASSERT_NE(shown, nullptr);
    // U+200B, the zero-width space, marks the points where a long word may break.
    const QChar breakPoint(0x200B);
    w.Show();
    EXPECT_TRUE(shown->text().contains(breakPoint));
    // The marks live only in the widget's text; Text still returns the string as set.
    EXPECT_EQ(l->Text(), "MMMMMMMMMMMMMMMMMMMM");

    l->SetVisible(false);
    // Text set while the label is hidden gets its marks when the label is shown again. Removing
    // the marks gives back the text exactly.
    l->SetText("WWWWWWWWWWWWWWWWWWWW");
    l->SetVisible(true);
    EXPECT_TRUE(shown->text().contains(breakPoint));
    EXPECT_EQ(shown->text().remove(breakPoint), "WWWWWWWWWWWWWWWWWWWW");

    l->SetText("Short words");   // on the screen: laid out at once, nothing to break
    EXPECT_EQ(shown->text(), "Short words");
    w.Close();
}

TEST(ControlsTest, TextFieldsAndProgress) {
    PlainWindow w("Fields");
    auto* plain = w.AddControl<TextField>("NameField", 10, 10, 200, 24);
    auto* secret = w.AddControl<TextField>("PasswordField", 10, 40, 200, 24);
    auto* area = w.AddControl<TextArea>("AgreementEdit", 10, 70, 300, 100);
    auto* bar = w.AddControl<ProgressBar>("ProgressBar1", 10, 180, 300, 16);
    w.Open();
    plain->SetCueText("Your name");
    EXPECT_EQ(plain->CueText(), "Your name");
    plain->SetText("Ann");
    EXPECT_EQ(plain->DisplayText(), "Ann");
    secret->SetMasked(true);
    // UTF-8 for six characters in seven bytes, since é takes two bytes. The display shows six
    // bullets, one per character.
    secret->SetText("s3cr\xC3\xA9t");
    EXPECT_EQ(secret->Text(), "s3cr\xC3\xA9t");
    EXPECT_EQ(secret->DisplayText(), "\u2022\u2022\u2022\u2022\u2022\u2022");   // bullets only, one a character
    secret->ClearSecret();
    EXPECT_EQ(secret->Text(), "");
    // The text area stores \r and \r\n as \n.
    area->SetText("one\rtwo\r\nthree");
    EXPECT_EQ(area->Text(), "one\ntwo\nthree");
    struct P { int max, set, expect; };
    // The value is clamped to 0 through the maximum: 150 becomes 100, -3 becomes 0, and with a
    // maximum of 0 every value reads 0.
    for (const P& p : std::vector<P>{{100, 50, 50}, {100, 150, 100}, {10, -3, 0}, {0, 5, 0}}) {
        bar->SetMaximum(p.max);
        bar->SetValue(p.set);
        EXPECT_EQ(bar->Value(), p.expect) << p.max << " " << p.set;
    }
    w.Show();
    Shoot(w, "ControlsTest-Fields");
}

TEST(ControlsTest, HtmlViewerFetchesNothingAndOpensOnlyWebLinks) {
    Listener server;
    ASSERT_GT(server.port, 0);
    const std::string remote = "http://127.0.0.1:" + std::to_string(server.port);
    const std::string localPng = testkit::ScratchHost() + "/local.png";
    {
        // The inner scope releases the picture once its PNG is saved.
        auto pic = Picture::Create(4, 4);
        ASSERT_TRUE(pic->SavePng(localPng));
    }
    // The page refers to a remote image, a local file image and a remote stylesheet, so any fetch
    // of either kind can be seen.
    const std::string html = "<HTML><body><h1>Notes</h1><p>Read <a href=\"https://example.com/a?b=1\">this</a>, "
                             "<a href=\"mailto:x@example.com\">mail</a>, <a href=\"file:///etc/passwd\">file</a>."
                             "</p><img src=\"" + remote + "/x.png\"><img src=\"file://" + localPng +
                             "\"><link rel=\"stylesheet\" href=\"" + remote + "/s.css\"></body></HTML>";
    PlainWindow w("HTML notes", 420, 300);
    auto* viewer = w.AddControl<HTMLViewer>("NotesViewer", 10, 10, 400, 280);
    w.Open();
    w.Show();
    auto page = FileItem::FromPath("/private/tmp/page.html");
    ASSERT_TRUE(page);
    std::filesystem::create_directories(std::filesystem::path(page->HostPath()).parent_path());
    // LoadPage also writes the HTML, unchanged, to the given page file.
    viewer->LoadPage(html, *page);
    EXPECT_EQ(testkit::ReadHostFile(page->HostPath()), html);
    EXPECT_NE(viewer->PlainText().find("Notes"), std::string::npos);
    // Lay the page out and paint it: images would be fetched now.
    Shoot(w, "ControlsTest-HtmlViewer");
    // Runs pending events so that any request started during painting would reach the listener
    // before it is checked.
    QApplication::processEvents();
    EXPECT_FALSE(server.Connected());
    // Finds the first QTextBrowser under any top-level widget and yields null when none exists.
    auto* browser = QApplication::topLevelWidgets().isEmpty() ? nullptr : [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* b = top->findChild<QTextBrowser*>()) return b;
        return static_cast<QTextBrowser*>(nullptr);
    }();
    ASSERT_NE(browser, nullptr);
    // The local image was not loaded into the document either.
    EXPECT_TRUE(browser->document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(QString::fromStdString(localPng))).isNull());

    // Link clicks through the browser's own signal: only http and https reach the opener.
    std::vector<std::string> opened;
    HTMLViewer::SetURLOpener([&](const std::string& a) { opened.push_back(a); return true; });
    for (const char* href : {"https://example.com/a?b=1", "mailto:x@example.com", "file:///etc/passwd",
                             "javascript:alert(1)", "HTTP://example.org/", "relative/page.html"})
        emit browser->anchorClicked(QUrl(QString::fromUtf8(href)));
    // An empty opener restores the default one for the checks below.
    HTMLViewer::SetURLOpener({});
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a?b=1", "http://example.org/"}));

    // The default opener is the launcher, which journals what it opens.
    const std::string journal = testkit::ScratchHost() + "/journal";
    // With VARNO_NO_BROWSER set, the launcher only journals, writing one "open <address>" line per
    // address it accepts.
    setenv("VARNO_JOURNAL", journal.c_str(), 1);
    setenv("VARNO_NO_BROWSER", "1", 1);
    EXPECT_TRUE(viewer->ClickLink("https://example.com/next"));
    // The ftp link is refused and adds nothing to the journal.
    EXPECT_FALSE(viewer->ClickLink("ftp://example.com/"));
    unsetenv("VARNO_JOURNAL");
    unsetenv("VARNO_NO_BROWSER");
    EXPECT_EQ(testkit::ReadHostFile(journal), "open https://example.com/next\n");
}
