/*
 * Builds a modal window holding a wrapped, selectable label and one default OK button, sized to
 * the measured height of the text. MsgBox makes that window and blocks in ShowModal until OK hides
 * it; nothing is shown once the application is quitting.
 */
#include "platform/windows/MessageBox.h"

#include <QApplication>
#include <QFontMetrics>

#include "platform/app/Application.h"
#include "platform/windows/Controls.h"
#include "platform/windows/Window.h"
#include "platform/windows/WindowImpl.h"

namespace platform {

namespace {
class MessageBoxWindow : public Window {
public:
    explicit MessageBoxWindow(const std::string& text) {
        // Sized to the text: the label wraps at a fixed width and the window grows to hold it.
        const int textWidth = 380;
        QString q = ToQ(text);
        // The measured copy counts each CRLF and each lone CR as one line break, so the height
        // matches the lines the label will show.
        q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        q.replace(QChar('\r'), QChar('\n'));
        QFontMetrics fm(DesignFont(0, QApplication::font()));
        int textHeight = fm.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, q).height() + 4;
        // The tall bounding rectangle lets wrapping run freely; the clamp keeps at least one line
        // for empty text and at most 600 pixels.
        textHeight = std::clamp(textHeight, fm.height(), 600);
        WindowDesign d;
        d.title = "";
        d.width = textWidth + 40;
        // The height is 20 top margin, the text, 16 gap, 28 button and 16 bottom margin; for a
        // 50-pixel text that is 130, with the button top at 86.
        d.height = textHeight + 20 + 16 + 28 + 16;
        d.minHeight = d.height;
        d.frame = FrameKind::Modal;
        ApplyDesign(d);
        auto* label = AddControl<Label>("MessageLabel", 20, 20, textWidth, textHeight);
        label->SetMultiline(true);
        label->SetSelectable(true);
        label->SetText(text);
        auto* ok = AddControl<PushButton>("OKBtn", d.width - 20 - 90, textHeight + 36, 90, 28);
        ok->SetCaption("OK");
        ok->SetDefault(true);
        // Hiding exits the modal loop, so ShowModal in MsgBox returns.
        ok->OnAction([this](PushButton*) { Hide(); });
        Open();
    }
};
}  // namespace

void MsgBox(const std::string& text) {
    if (Application::QuitRequested()) return;
    MessageBoxWindow box(text);
    box.ShowModal();
}

}  // namespace platform
