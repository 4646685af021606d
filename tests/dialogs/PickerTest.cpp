// The choice and option pickers: ten members and never an eleventh, the radio group, the
// independent ticks, and the picker as the installation fills, shortens and reads it.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "platform/scripted/TestHooks.h"
#include "tests/common/TestRoot.h"
#include "tests/dialogs/DialogKinds.h"

namespace {

// For indexes 0 to 9, each getter returns a control that carries that index and the array's name
// and is off at first. Any index outside that range, including INT_MAX and INT_MIN, must give
// nullptr.
TEST(Picker, TenMembersEachWithItsIndexAndNothingBeyond) {
    TChoiceDlg choice;
    TOptionsDlg options;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(choice.ChoiceRadio(i), nullptr);
        ASSERT_NE(options.OptionCheckBox(i), nullptr);
        EXPECT_EQ(choice.ChoiceRadio(i)->Index(), i);
        EXPECT_EQ(options.OptionCheckBox(i)->Index(), i);
        EXPECT_EQ(choice.ChoiceRadio(i)->Name(), "ChoiceRadio");
        EXPECT_EQ(options.OptionCheckBox(i)->Name(), "OptionCheckBox");
        EXPECT_FALSE(choice.ChoiceRadio(i)->Value());
        EXPECT_FALSE(options.OptionCheckBox(i)->Value());
    }
    for (int bad : {-1, 10, 11, 100, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(choice.ChoiceRadio(bad), nullptr);
        EXPECT_EQ(options.OptionCheckBox(bad), nullptr);
    }
    // The buttons are no members: a lookup of the array by their index finds nothing else.
    int members = 0;
    // Counting by name over the whole list, buttons included, must come to exactly 10, so no other
    // control shares the member name.
    for (const auto& c : choice.Controls()) members += c->Name() == "ChoiceRadio";
    EXPECT_EQ(members, 10);
}

// Members turned on one after another, as clicks do; the group keeps exactly the last one.
TEST(Picker, ChoiceRadioIsOneExclusiveGroup) {
    // One case: the members turned on in order, and the one that must be on after the window
    // closes.
    struct Case {
        std::vector<int> clicks;
        int expectedOn;   // -1: none
    };
    const std::vector<Case> cases = {
        {{}, -1},
        {{0}, 0},
        {{0, 3}, 3},
        {{0, 3, 3}, 3},
        {{9, 0}, 0},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 9},
        {{5, 2, 5}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.clicks));
        TChoiceDlg dlg;
        // Each click adds one entry, so seen has as many entries as clicks. With no clicks it
        // stays empty and only the read-back below checks anything.
        std::vector<std::pair<int, int>> seen;   // after each click: (on count, on member)
        platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
            [&](platform::Window&) {
                for (int i : c.clicks) {
                    dlg.ChoiceRadio(i)->SetValue(true);
                    int count = 0, on = -1;
                    for (int m = 0; m < 10; ++m)
                        if (dlg.ChoiceRadio(m)->Value()) ++count, on = m;
                    seen.push_back({count, on});
                }
            },
            platform::TestHooks::PressButton("ContinueBtn")));
        dlg.ShowModal();
        for (size_t k = 0; k < seen.size(); ++k) {
            // After each click exactly one member is on, and it is the one just clicked. With {5,
            // 2, 5}, the third click turns 2 off again and 5 on.
            EXPECT_EQ(seen[k].first, 1) << "after click " << k;
            EXPECT_EQ(seen[k].second, c.clicks[k]) << "after click " << k;
        }
        // Read back after the window is hidden, as the installer does.
        for (int m = 0; m < 10; ++m) EXPECT_EQ(dlg.ChoiceRadio(m)->Value(), m == c.expectedOn) << m;
        // Pressing ContinueBtn records "OKBtn", not the button's own name.
        EXPECT_EQ(dlg.fBtnName, "OKBtn");
    }
}

// Toggles of members; each keeps its own tick whatever the others do.
TEST(Picker, OptionCheckBoxesTickIndependently) {
    // expected is the set of members ticked after the close; press is the button pressed; result
    // is what fBtnName must record.
    struct Case {
        std::vector<int> toggles;
        std::set<int> expected;
        std::string press;
        std::string result;
    };
    std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<Case> cases = {
        {{}, {}, "ContinueBtn", "OKBtn"},   // no tick asked for
        {{1, 4}, {1, 4}, "ContinueBtn", "OKBtn"},
        {{1, 4, 1}, {4}, "ContinueBtn", "OKBtn"},
        {all, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "ContinueBtn", "OKBtn"},
        {{9, 0}, {0, 9}, "QuitBtn", "Quit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.toggles));
        TOptionsDlg dlg;
        platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
            [&](platform::Window&) {
                // Each toggle flips the current value, so a member toggled twice ends off: {1, 4,
                // 1} leaves only 4 ticked.
                for (int i : c.toggles) dlg.OptionCheckBox(i)->SetValue(!dlg.OptionCheckBox(i)->Value());
            },
            platform::TestHooks::PressButton(c.press)));
        dlg.ShowModal();
        // Ticks are read after the window is hidden. The last case presses QuitBtn and records
        // "Quit", yet 0 and 9 stay ticked.
        for (int m = 0; m < 10; ++m) EXPECT_EQ(dlg.OptionCheckBox(m)->Value(), c.expected.count(m) == 1) << m;
        EXPECT_EQ(dlg.fBtnName, c.result);
    }
}

// The installation shows as many members as it has entries, hides the others, moves the
// buttons up and shortens the window; nothing else moves, and the reading afterwards gives the
// captions and states the user left.
TEST(Picker, FilledAndShortenedAsTheInstallationDoes) {
    struct Case {
        std::string dialog;
        int entries;
    };
    const std::vector<Case> cases = {{"TChoiceDlg", 1}, {"TChoiceDlg", 3}, {"TChoiceDlg", 10},
                                     {"TOptionsDlg", 2}, {"TOptionsDlg", 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog + " " + std::to_string(c.entries));
        auto w = Kind(c.dialog).make();
        // Members are found by array name and index through the base window, so one body serves
        // both pickers.
        auto member = [&](int i) -> platform::Control* { return w->FindControl(c.dialog == "TChoiceDlg" ? "ChoiceRadio" : "OptionCheckBox", i); };
        for (int i = 0; i < 10; ++i) {
            if (i < c.entries) {
                member(i)->SetHelpTag("About entry " + std::to_string(i));
                if (auto* r = dynamic_cast<platform::RadioButton*>(member(i))) r->SetCaption("Entry " + std::to_string(i));
                if (auto* b = dynamic_cast<platform::CheckBox*>(member(i))) b->SetCaption("Entry " + std::to_string(i));
            } else {
                // Unused members are hidden, not removed. They keep their place, and no step turns
                // them on.
                member(i)->SetVisible(false);
            }
        }
        // Member 0 of the choice picker is on before the show. Picking another member later must
        // turn it off.
        if (auto* d = dynamic_cast<TChoiceDlg*>(w.get())) d->ChoiceRadio(0)->SetValue(true);
        // The buttons go 10 below the slot after the last used member, and the window ends 40
        // below that. With 3 entries: 14 + 96 + 10 = 120 and a height of 160. With 10 entries: 344
        // and a height of 384.
        const int buttonsTop = 14 + 32 * c.entries + 10;
        w->FindControl("QuitBtn")->SetTop(buttonsTop);
        w->FindControl("ContinueBtn")->SetTop(buttonsTop);
        w->SetHeight(buttonsTop + 40);

        // The last visible member is the one the user picks.
        const int pick = c.entries - 1;
        platform::TestHooks::PushAnswer(platform::TestHooks::Inspect(
            [&](platform::Window& shown) {
                EXPECT_EQ(shown.Height(), buttonsTop + 40);
                EXPECT_EQ(shown.Width(), 340);
                for (int i = 0; i < 10; ++i) {
                    EXPECT_EQ(member(i)->Top(), 14 + 32 * i) << "members keep their place";
                    EXPECT_EQ(member(i)->Left(), 20);
                    EXPECT_EQ(member(i)->Visible(), i < c.entries);
                }
                EXPECT_EQ(shown.FindControl("QuitBtn")->Top(), buttonsTop);
                EXPECT_EQ(shown.FindControl("ContinueBtn")->Top(), buttonsTop);
                EXPECT_EQ(shown.FindControl("QuitBtn")->Left(), 148);
                EXPECT_EQ(shown.FindControl("ContinueBtn")->Left(), 240);
                // Only one of the two casts succeeds. On the choice picker this turns member 0
                // off, except when pick is 0 with a single entry.
                if (auto* r = dynamic_cast<platform::RadioButton*>(member(pick))) r->SetValue(true);
                if (auto* b = dynamic_cast<platform::CheckBox*>(member(pick))) b->SetValue(true);
            },
            platform::TestHooks::PressReturn()));
        w->ShowModal();
        EXPECT_EQ(Kind(c.dialog).btnName(*w), "OKBtn");
        EXPECT_EQ(member(pick)->DisplayText(), "Entry " + std::to_string(pick));
        EXPECT_EQ(member(pick)->HelpTag(), "About entry " + std::to_string(pick));
        for (int i = 0; i < 10; ++i) {
            bool on = false;
            if (auto* r = dynamic_cast<platform::RadioButton*>(member(i))) on = r->Value();
            if (auto* b = dynamic_cast<platform::CheckBox*>(member(i))) on = b->Value();
            // So on either picker exactly the picked member reads on. Member 0 was turned off by
            // the radio group, and hidden members were never turned on.
            EXPECT_EQ(on, i == pick) << "member " << i << " (hidden members stay off)";
        }
    }
}

}  // namespace
