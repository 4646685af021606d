// The resizable notes windows: made larger or smaller, the page or text follows the window's
// edges and the buttons keep their distance from the bottom-right corner. Fixed windows move
// nothing when their height is set.
#include <gtest/gtest.h>

#include "tests/common/TestRoot.h"
#include "tests/dialogs/DialogKinds.h"

namespace {

struct Rect {
    int left, top, width, height;
    bool operator==(const Rect& o) const {
        return left == o.left && top == o.top && width == o.width && height == o.height;
    }
};

std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << r.left << "," << r.top << " " << r.width << "x" << r.height;
}

Rect RectOf(const platform::Control& c) { return {c.Left(), c.Top(), c.Width(), c.Height()}; }

TEST(DialogResize, ControlsFollowTheirEdges) {
    struct Case {
        std::string dialog;
        int askW, askH;
        bool shown;                                   // resized while on screen or before
        std::vector<std::pair<std::string, Rect>> expected;
    };
    const std::vector<Case> cases = {
        {"LicenseAgreementWindow", 900, 700, false,
         {{"AgreementEdit", {20, 14, 860, 634}}, {"QuitBtn", {708, 660, 80, 20}}, {"OKBtn", {800, 660, 80, 20}}}},
        {"LicenseAgreementWindow", 800, 500, true,
         {{"AgreementEdit", {20, 14, 760, 434}}, {"QuitBtn", {608, 460, 80, 20}}, {"OKBtn", {700, 460, 80, 20}}}},
        // Below the minimum the window stays at its design size, and so do its controls.
        {"LicenseAgreementWindow", 300, 200, false,
         {{"AgreementEdit", {20, 14, 650, 344}}, {"QuitBtn", {498, 370, 80, 20}}, {"OKBtn", {590, 370, 80, 20}}}},
        {"TPreActivationMessageHTMLDlg", 1000, 700, false,
         {{"MyHTMLViewer", {0, 0, 1000, 649}}, {"ContinueBtn", {880, 661, 100, 22}}, {"QuitBtn", {768, 661, 100, 22}}}},
        {"TPreActivationMessageHTMLDlg", 600, 400, true,
         {{"MyHTMLViewer", {0, 0, 600, 349}}, {"ContinueBtn", {480, 361, 100, 22}}, {"QuitBtn", {368, 361, 100, 22}}}},
        {"YesNoDialog", 452, 100, false,
         {{"OKBtn", {352, 115, 80, 20}}, {"CancelBtn", {260, 115, 80, 20}}, {"ConfirmLabel3", {20, 61, 412, 42}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog + " " + std::to_string(c.askW) + "x" + std::to_string(c.askH));
        auto w = Kind(c.dialog).make();
        if (c.shown) w->Show();
        w->SetWidth(c.askW);
        w->SetHeight(c.askH);
        for (const auto& [name, rect] : c.expected) {
            const platform::Control* control = w->FindControl(name);
            ASSERT_NE(control, nullptr) << name;
            EXPECT_EQ(RectOf(*control), rect) << name;
        }
        // Back to the design size, everything stands where the design puts it again.
        if (c.dialog == "LicenseAgreementWindow") {
            w->SetWidth(690);
            w->SetHeight(410);
            EXPECT_EQ(RectOf(*w->FindControl("AgreementEdit")), (Rect{20, 14, 650, 344}));
            EXPECT_EQ(RectOf(*w->FindControl("OKBtn")), (Rect{590, 370, 80, 20}));
        }
        if (c.dialog == "TPreActivationMessageHTMLDlg") {
            w->SetWidth(762);
            w->SetHeight(511);
            EXPECT_EQ(RectOf(*w->FindControl("MyHTMLViewer")), (Rect{0, 0, 762, 460}));
            EXPECT_EQ(RectOf(*w->FindControl("QuitBtn")), (Rect{530, 472, 100, 22}));
        }
        w->Hide();
    }
}

}  // namespace
