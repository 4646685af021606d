/*
 * Reads a setup description and rejects it when it is larger than kMaxDescription, not valid JSON
 * or not a JSON object. Otherwise it hands the root object to DescriptionReader, which fills the
 * Setup and records problems. Read succeeds only when no error line was recorded. The file also
 * gives the small-download warning text and the two long-text encodings.
 */
#include "tools/SetupDescription.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <filesystem>

#include "tools/DescriptionReader.h"
#include "tools/JsonReader.h"

namespace fs = std::filesystem;

namespace SetupDescription {

std::string SmallDownloadWarning(const std::string& name) {
    return "the archive of " + Quoted(name) + " is smaller than 10,000 bytes: the installer takes a download that small for a failed one";
}

std::string EncodeHexText(const std::string& utf8) {
    static const char kHex[] = "0123456789ABCDEF";
    QString s = QString::fromStdString(utf8);
    std::string out = "$HTML$";
    for (QChar c : s) {
        unsigned u = c.unicode();
        // Each UTF-16 code unit becomes four hex digits, low byte first: 'A' (0x0041) gives
        // "4100". A character outside the BMP takes two units, so eight digits.
        for (unsigned byte : {u & 0xFFu, (u >> 8) & 0xFFu}) {
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::string EncodePlainText(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // A CR directly before an LF is dropped, so CRLF, a lone LF and a lone CR each become one
        // '|'. For example, "a\r\nb\rc" gives "a|b|c".
        if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
        out += (utf8[i] == '\n' || utf8[i] == '\r') ? '|' : utf8[i];
    }
    return out;
}

bool Read(const std::string& path, bool lenient, Setup& setup, Problems& problems) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        problems.errors.push_back("cannot read the description");
        return false;
    }
    // The size is told before anything is read (and a file that grows, or one with no size of
    // its own, is read no further than one byte past the limit).
    const std::string limit = "the 16 MiB (" + std::to_string(kMaxDescription) + " bytes) a description may hold";
    if (file.size() > kMaxDescription) {
        problems.errors.push_back("the description is " + std::to_string(file.size()) + " bytes, more than " + limit);
        return false;
    }
    // Reading one byte past the limit tells an over-long read apart from one exactly at the limit.
    QByteArray bytes = file.read(kMaxDescription + 1);
    if (bytes.size() > kMaxDescription) {
        problems.errors.push_back("the description holds more than " + limit);
        return false;
    }
    QJsonParseError parseError;
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Qt's offset points just past the character it could not take.
        problems.errors.push_back(LineAndColumn(bytes, std::max(0, parseError.offset - 1)) + ": JSON syntax error: " +
                                  Str(parseError.errorString()));
        return false;
    }
    if (!doc.isObject()) {
        problems.errors.push_back("expected an object ({...}) holding the description");
        return false;
    }
    // Relative paths are resolved from the description's own folder.
    DescriptionReader(fs::absolute(path).parent_path(), lenient, setup, problems).ReadRoot(doc.object());
    return problems.errors.empty();
}

}  // namespace SetupDescription
