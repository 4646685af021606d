// The library's message windows and questions.
#include "support/ViewConst.h"

#include "platform/windows/Window.h"
#include "support/GlobalsLu.h"
#include "support/MessageModal.h"

namespace Enc = platform::Encodings;

namespace ViewConst {

void DoShowModal(platform::Window* window) {
    if (!window) throw NilObjectException("no window to show");
    window->ShowModal();
}

void ModalScriptShow(platform::Window* window) {
    if (!window) throw NilObjectException("no window to show");
    window->ShowModal();
}

namespace {
// The size band of a text: 1 short one-liner, 2 short, 3 very long, 4 long, 5 the design size.
int Band(const std::string& text) {
    // Length is counted in UTF-8 characters, and only a text with no line break can be band 1. For
    // example, 39 characters gives 1, 150 gives 2, 450 gives 4, 700 gives 3, and 300 falls through
    // to 5.
    std::size_t len = Enc::Utf8Length(text);
    if (len < 40 && Pos(gLineBreak, text) == 0) return 1;
    if (len < 200) return 2;
    if (len > 600) return 3;
    if (len > 400) return 4;
    return 5;
}

void MoveTops(MessageModal* w, int dy) {
    for (auto* b : {w->Btn1(), w->Btn2(), w->Btn3()}) b->SetTop(b->Top() + dy);
}
}  // namespace

void MessageModalStartSize(MessageModal* w, const std::string& text) {
    if (!w) throw NilObjectException("no message window");
    // Indexed by band, so entry 0 is never read. Band 1, for instance, shrinks the window by 150
    // high and 250 wide, and bands 3 and 4 only grow it taller.
    static const int kDy[] = {0, -150, -50, 200, 100, 0};
    static const int kDx[] = {0, -250, -60, 0, 0, 0};
    const int band = Band(text);
    const int dy = kDy[band], dx = kDx[band];
    auto* label = w->MessageText();
    if (dy != 0) {
        MoveTops(w, dy);
        label->SetHeight(label->Height() + dy);
        w->SetHeight(w->Height() + dy);
    }
    if (dx != 0) {
        label->SetWidth(label->Width() + dx);
        for (auto* b : {w->Btn1(), w->Btn2(), w->Btn3()}) b->SetLeft(b->Left() + dx);
        w->SetWidth(w->Width() + dx);
    }
    // The visible buttons close up towards the right edge.
    auto *b1 = w->Btn1(), *b2 = w->Btn2(), *b3 = w->Btn3();
    // When the third button is hidden, the second takes its place and the first takes the second's
    // old place. The check on the second button then runs on these moved positions.
    if (!b3->Visible()) {
        int b2Left = b2->Left();
        b2->SetLeft(b3->Left());
        b1->SetLeft(b2Left);
    }
    if (!b2->Visible()) b1->SetLeft(b2->Left());
}

void MessageModalEndSize(MessageModal* w, const std::string& text) {
    if (!w) throw NilObjectException("no message window");
    // Each entry is the negative of MessageModalStartSize's table, so calling both with the same
    // text returns the window and label to their design size.
    static const int kDy[] = {0, 150, 50, -200, -100, 0};
    static const int kDx[] = {0, 250, 60, 0, 0, 0};
    const int band = Band(text);
    const int dy = kDy[band], dx = kDx[band];
    auto* label = w->MessageText();
    if (band <= 2) {
        w->SetHeight(w->Height() + dy);
        w->SetWidth(w->Width() + dx);
        MoveTops(w, dy);
        label->SetHeight(label->Height() + dy);
        label->SetWidth(label->Width() + dx);
    } else if (dy != 0) {
        label->SetHeight(label->Height() + dy);
        MoveTops(w, dy);
        w->SetHeight(w->Height() + dy);
    }
    // The fixed lefts also undo the button close-up done at start.
    w->Btn1()->SetLeft(MessageModal::kBtn1Left);
    w->Btn2()->SetLeft(MessageModal::kBtn2Left);
    w->Btn3()->SetLeft(MessageModal::kBtn3Left);
}

bool YesNoDialog(std::int64_t code) {
    // Code 999 takes the message already left in gErrorString; any other code is looked up. An
    // empty result falls back to string -1.
    std::string text = code == 999 ? GlobalsLu::gErrorString : GlobalsLu::MyGetString(code);
    if (text.empty()) text = GlobalsLu::MyGetString(-1);
    auto w = std::make_unique<MessageModal>();
    w->SetTitle("Confirmation");
    w->MessageText()->SetText(LineEndingEncoding(text).ToUtf8());
    w->fIsInfoDialog = false;
    w->Btn1()->SetVisible(false);
    auto* yes = w->Btn2();
    yes->SetCaption("Yes");
    yes->SetDefault(true);
    yes->SetVisible(true);
    auto* no = w->Btn3();
    no->SetCaption("No");
    no->SetDefault(false);
    no->SetCancel(true);
    no->SetVisible(true);
    // The window is sized for the text before the modal show and restored after it returns.
    MessageModalStartSize(w.get(), text);
    ModalScriptShow(w.get());
    MessageModalEndSize(w.get(), text);
    // True only when the button name recorded by the window is exactly "Yes".
    return w->fBtnName == "Yes";
}

}  // namespace ViewConst
