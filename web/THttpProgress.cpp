/*
 * Builds the small wait window with a centred label and a one-second timer. Each tick counts a
 * second and hides the window when fLuHttp reports done, when fLuHttp is unset, or when fSecond
 * reaches fTimeout. The caller sets those fields before showing it.
 */
#include "web/THttpProgress.h"

#include <string>

#include "support/ViewConst.h"
#include "web/TLuHttp.h"

using platform::Label;
using platform::Timer;

THttpProgress::THttpProgress() {
    // Only its own timer ends the wait; test answers and window scripts are for the user's windows.
    SetAnswerable(false);
    Layout();
    CreateControls();
}

void THttpProgress::Layout() {
    platform::WindowDesign d;
    d.title = "";
    d.width = kWidth;
    d.height = kHeight;
    d.frame = platform::FrameKind::Document;
    d.visibleAtCreation = true;
    ApplyDesign(d);
}

void THttpProgress::CreateControls() {
    AddControl<Label>("Label1", 20, 12, 80, 32);
    Label* label = Label1();
    label->SetText("Please\rWait");
    label->SetMultiline(true);
    label->SetAlignment(platform::TextAlign::Center);
    label->SetFontSize(0);
    label->SetBold(false);
    label->SetTextColor(platform::Color{0, 0, 0, 255});
    label->SetSelectable(false);
    label->SetEnabled(true);
    label->SetVisible(true);

    AddControl<Timer>("SecondTimer", 0, 0, 0, 0);
    Timer* timer = SecondTimer();
    timer->OnAction([this](Timer* t) { SecondTimer_Action(t); });
    // Repeats every 1000 ms, so fSecond counts whole seconds.
    timer->SetPeriod(1000);
    timer->SetMode(platform::TimerMode::Multiple);
}

namespace {
template <class C>
C* Need(const THttpProgress* w, const char* name) {
    C* c = w->Find<C>(name);
    // A missing control throws rather than returning null, so the accessors never give null.
    if (!c) throw ViewConst::NilObjectException(std::string("no control ") + name);
    return c;
}
}  // namespace

Label* THttpProgress::Label1() const { return Need<Label>(this, "Label1"); }
Timer* THttpProgress::SecondTimer() const { return Need<Timer>(this, "SecondTimer"); }

void THttpProgress::SecondTimer_Action(Timer*) {
    fSecond = fSecond + 1;
    // No request object to wait for counts as done: waiting on nothing would only burn the
    // time-out.
    const bool done = !fLuHttp || fLuHttp->fDone;
    // With fTimeout at 0 or below, the first tick ends the wait, so the wait lasts at least one
    // second.
    if (done || fSecond >= fTimeout) {
        Hide();
        // Switching the timer off stops further ticks once the window is hidden.
        SecondTimer()->SetMode(platform::TimerMode::Off);
    }
}
