/*
 * Reads and writes the clipboard's text through the file named by VARNO_CLIPBOARD_FILE when that
 * is set and not empty, else through Qt's clipboard, which needs a QGuiApplication. Without one,
 * the text reads as empty and a write does nothing.
 */
#include "platform/app/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace platform::Clipboard {

namespace {
const char* SharedFile() {
    const char* f = std::getenv("VARNO_CLIPBOARD_FILE");
    return f && *f ? f : nullptr;
}
}  // namespace

std::string Text() {
    if (const char* f = SharedFile()) {
        // A missing or unreadable file reads as the empty text.
        std::ifstream in(f, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    if (!QGuiApplication::instance()) return {};
    return QGuiApplication::clipboard()->text().toUtf8().toStdString();
}

void SetText(const std::string& text) {
    if (const char* f = SharedFile()) {
        // Written beside and renamed over, so a reader in another process never sees half a text.
        std::string tmp = std::string(f) + ".tmp" + std::to_string(::getpid());
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        std::error_code ec;
        std::filesystem::rename(tmp, f, ec);
        // A failed rename leaves the earlier text in place and removes the leftover. The process
        // id in the temporary name keeps two writers from sharing one file.
        if (ec) std::filesystem::remove(tmp, ec);
        return;
    }
    if (!QGuiApplication::instance()) return;
    QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace platform::Clipboard
