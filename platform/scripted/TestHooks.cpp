/*
 * Gives tests their side of modal answering: most calls pass straight to the ModalAnswers queue
 * and settings, or to the folder-dialog user queue. The answer builders return closures that run
 * only later, when a modal window takes its turn. These closures throw ModalUnanswered instead of
 * ScriptError, so a failed answer reaches the test.
 */
#include "platform/scripted/TestHooks.h"

#include <QPixmap>

#include "platform/windows/Controls.h"
#include "platform/windows/FolderDialog.h"
#include "platform/scripted/ModalAnswers.h"
#include "platform/windows/Window.h"
#include "platform/windows/WindowImpl.h"

namespace platform::TestHooks {

void PushAnswer(Answer answer) { ModalAnswers::Queue(std::move(answer)); }
void PushFolderAnswer(const std::string& macPath) { ModalAnswers::QueueFolder(macPath); }
void PushFolderDialogUser(std::function<void(FolderDialogView&)> user) { QueueFolderDialogUser(std::move(user)); }
int Pending() { return ModalAnswers::Pending(); }
// Both queues are cleared together; ModalAnswers::Clear also resets the transcript, the window
// numbering, the loaded script and any requested quit.
void ClearAnswers() {
    ModalAnswers::Clear();
    ClearFolderDialogUsers();
}
void SetStrict(bool strict) { ModalAnswers::SetStrict(strict); }

// Looks up the name first, then an exact caption; unlike the script's "press", '&' marks are not
// stripped, so "Save" does not match "&Save".
Answer PressButton(const std::string& name) {
    return [name](Window& w) {
        PushButton* b = w.Find<PushButton>(name);
        if (!b)
            for (const auto& c : w.Controls())
                if (auto* p = dynamic_cast<PushButton*>(c.get()); p && p->Caption() == name) {
                    b = p;
                    break;
                }
        // A user cannot press what is not there: the test learns of it.
        if (!b) throw ModalUnanswered("no button \"" + name + "\" in \"" + w.Title() + "\"");
        if (!b->Visible() || !b->Enabled())
            throw ModalUnanswered("button \"" + name + "\" in \"" + w.Title() + "\" is hidden or disabled");
        b->Push();
    };
}

Answer PressReturn() {
    return [](Window& w) {
        if (!w.PressReturn()) throw ModalUnanswered("no visible default button in \"" + w.Title() + "\"");
    };
}

Answer PressEscape() {
    return [](Window& w) {
        if (!w.PressEscape()) throw ModalUnanswered("no cancel-like button in \"" + w.Title() + "\"");
    };
}

Answer Inspect(std::function<void(Window&)> inspect, Answer then) {
    return [inspect = std::move(inspect), then = std::move(then)](Window& w) {
        // Either part may be empty; inspect runs first, so its checks see the window before the
        // answer changes it.
        if (inspect) inspect(w);
        if (then) then(w);
    };
}

bool Screenshot(Window& window, const std::string& hostPngPath) {
    HostWidget* w = HostOf(&window);
    // False when the window has no host widget or the PNG cannot be saved.
    if (!w) return false;
    return w->grab().save(ToQ(hostPngPath), "PNG");
}

void SetScreenshotFolder(const std::string& hostFolder) { ModalAnswers::SetScreenshotFolder(hostFolder); }

std::string Transcript() { return ModalAnswers::Transcript(); }

}  // namespace platform::TestHooks
