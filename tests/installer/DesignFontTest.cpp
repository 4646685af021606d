// Design font sizes are pixels, as on the Mac, whatever the screen's resolution: the tightest
// texts of the designs fit their controls. Each case is saved as a screenshot
// ("design-font-<case>.png") to be looked at.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QWidget>

#include "installer/VarnoStubWindow.h"
#include "platform/windows/Controls.h"
#include "platform/scripted/TestHooks.h"
#include "platform/windows/WindowImpl.h"
#include "support/GlobalsLu.h"
#include "support/MessageModal.h"
#include "support/TGatekeeperTranslocationDlg.h"
#include "tests/common/TestRoot.h"
#include "tests/installer/InstallerFixture.h"

namespace {

QWidget* WidgetOf(platform::Control* c) { return c->impl()->widget.data(); }

void Shoot(platform::Window& w, const std::string& name) {
    platform::TestHooks::Screenshot(w, testkit::ScreenshotFolder() + "/design-font-" + name + ".png");
}

// The label's text fits its box: every line within the width, and one line's height (the
// descenders included) within the height.
void ExpectFits(platform::Label* l, const std::string& what) {
    SCOPED_TRACE(what + ": \"" + l->Text() + "\"");
    EXPECT_TRUE(l->TextFitsWidth());
    QFontMetrics fm(WidgetOf(l)->font());
    EXPECT_LE(fm.ascent() + fm.descent(), l->Height());
}

TEST(DesignFonts, SizesAreInPixels) {
    platform::Window w;
    platform::WindowDesign d;
    d.title = "Font sizes";
    w.ApplyDesign(d);
    struct Case { double size; int pixels; };
    const std::vector<Case> cases = {{0, platform::kDefaultDesignFontSize}, {9, 9}, {12, 12}, {13, 13}, {24, 24}};
    for (const Case& c : cases) {
        auto* l = w.AddControl<platform::Label>("L" + std::to_string(c.pixels), 10, 10, 100, 30);
        l->SetFontSize(c.size);
        EXPECT_EQ(QFontInfo(WidgetOf(l)->font()).pixelSize(), c.pixels) << "size " << c.size;
    }
    // A control whose design names no size has the default one.
    auto* b = w.AddControl<platform::PushButton>("Plain", 10, 50, 80, 20);
    EXPECT_EQ(QFontInfo(WidgetOf(b)->font()).pixelSize(), platform::kDefaultDesignFontSize);
}

TEST(DesignFonts, TightestTextsFitTheirControls) {
    // The smallest question window with a 39-character question, on one line.
    GlobalsLu::LumenoInit();
    const std::string question = "Insert disc 2, then click Yes to go on.";
    ASSERT_EQ(question.size(), 39u);
    bool inspected = false;
    platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
        [&](platform::Window& w) {
            auto& m = dynamic_cast<MessageModal&>(w);
            EXPECT_EQ(m.Width(), 322);
            ExpectFits(m.MessageText(), "question");
            EXPECT_EQ(QFontInfo(WidgetOf(m.MessageText())->font()).pixelSize(), 12);
            for (auto* b : {m.Btn2(), m.Btn3()})
                EXPECT_LE(QFontMetrics(WidgetOf(b)->font()).horizontalAdvance(QString::fromStdString(b->Caption())),
                          b->Width() - 8);
            Shoot(w, "question-39");
            inspected = true;
        },
        platform::TestHooks::PressButton("Yes")));
    EXPECT_TRUE(GlobalsLu::YesNoDlg(question));
    EXPECT_TRUE(inspected);

    // The main window's copyright line, 9 pixels in a 12-pixel label, descenders and all.
    {
        VarnoStubWindow w;
        w.CopyrightLabel()->SetText("Copyright (c) 2026 Quaggy Jumping Penguins, Inc. All rights reserved.");
        w.CopyrightLabel()->SetVisible(true);
        w.Show();
        EXPECT_EQ(QFontInfo(WidgetOf(w.CopyrightLabel())->font()).pixelSize(), 9);
        ExpectFits(w.CopyrightLabel(), "copyright");
        Shoot(w, "copyright");
        w.Close();
    }

    // The quarantine prompt's two field labels, colons included.
    {
        TGatekeeperTranslocationDlg d;
        d.Show();
        ExpectFits(d.Label2(), "quarantine");
        ExpectFits(d.Label3(), "quarantine");
        ExpectFits(d.Label1(), "quarantine explanation");
        QFontMetrics fm(WidgetOf(d.Label1())->font());
        EXPECT_LE(fm.boundingRect(QRect(0, 0, d.Label1()->Width(), 10000), Qt::TextWordWrap,
                                  QString::fromStdString(d.Label1()->Text()).replace('\r', '\n'))
                      .height(),
                  d.Label1()->Height());
        Shoot(d, "quarantine");
        d.Close();
    }
}

}  // namespace
