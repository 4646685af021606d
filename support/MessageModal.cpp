/*
 * Builds the message window from its design: a multiline label above three buttons, each looked up
 * by name whenever it is needed. All three button actions go through Pressed, which records the
 * pressed button's caption in fBtnName and hides the window. The window is kept for reuse, and its
 * callers change captions and visibility before each show.
 */
#include "support/MessageModal.h"

#include "support/ViewConst.h"

using platform::Label;
using platform::PushButton;

MessageModal::MessageModal() {
    Layout();
    CreateControls();
}

// A function-local static is initialised once, even if several threads ask at the same time. The
// window is never deleted.
MessageModal* MessageModal::SharedInstance() {
    // Lives for the rest of the run; only ever hidden.
    static MessageModal* shared = new MessageModal();
    return shared;
}

void MessageModal::Layout() {
    platform::WindowDesign d;
    d.title = "Error Message";
    d.width = kWidth;
    d.height = kHeight;
    ApplyDesign(d);
}

namespace {
// The pointer from AddControl is replaced by a lookup by name, so the button returned is the same
// one Btn1, Btn2 and Btn3 find later. The left edges are 92 apart and the buttons 80 wide, which
// leaves 12-pixel gaps. Btn3 ends at 472 + 80 = 552, the label's right edge.
PushButton* MakeButton(MessageModal* w, const char* name, int left) {
    auto* b = w->AddControl<PushButton>(name, left, MessageModal::kBtnTop, 80, 20);
    b = w->Find<PushButton>(name);
    b->SetCaption(name);
    b->SetDefault(false);
    b->SetCancel(false);
    b->SetFontSize(12);
    b->SetBold(false);
    b->SetHelpTag("");
    return b;
}
}  // namespace

void MessageModal::CreateControls() {
    PushButton* b2 = MakeButton(this, "Btn2", kBtn2Left);
    b2->OnAction([this](PushButton* b) { Btn2_Action(b); });

    // The label covers 20 to 552 across and 14 to 191 down, which leaves 12 pixels above the
    // buttons at 203.
    AddControl<Label>("MessageText", 20, 14, 532, 177);
    Label* text = MessageText();
    text->SetText("Label:");
    text->SetMultiline(true);
    text->SetSelectable(false);
    text->SetTextColor(platform::Color{0, 0, 0, 255});
    text->SetAlignment(platform::TextAlign::Default);
    text->SetFontSize(12);
    text->SetBold(false);
    text->SetHelpTag("");

    PushButton* b3 = MakeButton(this, "Btn3", kBtn3Left);
    b3->OnAction([this](PushButton* b) { Btn3_Action(b); });
    PushButton* b1 = MakeButton(this, "Btn1", kBtn1Left);
    b1->OnAction([this](PushButton* b) { Btn1_Action(b); });
}

namespace {
// This throws NilObjectException instead of returning nullptr, so chained calls such as
// w->Btn3()->SetCaption never dereference a null pointer.
template <class C>
C* Need(const MessageModal* w, const char* name) {
    if (!w) throw ViewConst::NilObjectException(std::string("no window for control ") + name);
    C* c = w->Find<C>(name);
    if (!c) throw ViewConst::NilObjectException(std::string("no control ") + name);
    return c;
}
}  // namespace

PushButton* MessageModal::Btn2() const { return Need<PushButton>(this, "Btn2"); }
Label* MessageModal::MessageText() const { return Need<Label>(this, "MessageText"); }
PushButton* MessageModal::Btn3() const { return Need<PushButton>(this, "Btn3"); }
PushButton* MessageModal::Btn1() const { return Need<PushButton>(this, "Btn1"); }

void MessageModal::Btn2_Action(PushButton* button) { Pressed(button); }
void MessageModal::Btn3_Action(PushButton* button) { Pressed(button); }
void MessageModal::Btn1_Action(PushButton* button) { Pressed(button); }

// Only the caption tells the buttons apart here, so two buttons with the same caption would record
// the same name.
void MessageModal::Pressed(PushButton* button) {
    // The caption as shown at the press ("Yes", "No", "OK"), not the button's name.
    fBtnName = button->Caption();
    Hide();
}
