/*
 * Implements the JsonReader getters and the text helpers its messages use. The constructor checks
 * every key of the object against the known list, and an unknown key gets a hint from Suggestion:
 * a synonym when it maps to a key this object knows, otherwise the nearest known key by edit
 * distance. Each getter reports a missing or wrongly typed value through Expected and Error. Those
 * record the mistake under the reader's key path and hand back an empty text or nullopt, so
 * reading goes on past a mistake.
 */
#include "tools/JsonReader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

namespace SetupDescription {
namespace {

// Edit distance kept in one row: row[j] is the cost of turning the first i characters of a into
// the first j of b, and diagonal carries the previous row's row[j-1]. For example, "dir" against
// "dirs" gives 1.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t up = row[j];
            // Removing, inserting or changing one character each costs 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Words publishers reach for that are not the key's name.
const std::map<std::string, std::string>& Synonyms() {
    // Keyed by the lower-cased word, since Suggestion looks the key up through Lower, while each
    // value must match a known key exactly.
    static const std::map<std::string, std::string> m = {
        {"licence", "agreement"},     {"license", "agreement"},       {"licenceagreement", "agreement"},
        {"licenseagreement", "agreement"}, {"eula", "agreement"},     {"releasenotes", "postInstallNotes"},
        {"notes", "preInstallNotes"}, {"readme", "preInstallNotes"},  {"title", "windowTitle"},
        {"folder", "targetFolder"},   {"installfolder", "targetFolder"}, {"dir", "folder"},
        {"directory", "folder"},      {"path", "file"},               {"image", "png"},
        {"runbefore", "executeBefore"}, {"runafter", "executeAfter"}, {"link", "url"},
    };
    return m;
}

std::string Suggestion(const std::string& key, const std::vector<std::string>& known) {
    auto syn = Synonyms().find(Lower(key));
    // A synonym wins only where its target is one of this object's keys, so "eula" suggests
    // "agreement" only in an object that knows "agreement".
    if (syn != Synonyms().end() && std::find(known.begin(), known.end(), syn->second) != known.end()) return syn->second;
    std::string best;
    std::size_t bestDistance = 0;
    for (const std::string& k : known) {
        std::size_t d = Distance(Lower(key), Lower(k));
        // Only a strictly smaller distance replaces the best, so on a tie the key listed first in
        // `known` is suggested.
        if (best.empty() || d < bestDistance) best = k, bestDistance = d;
    }
    // The allowed distance is at least 2 and grows with the key. "targetFoldr" (11 characters)
    // allows 3, and because both sides are lower-cased, a difference of case alone costs nothing.
    if (!best.empty() && bestDistance <= std::max<std::size_t>(2, key.size() / 3)) return best;
    return {};
}

// Keys whose texts are shown on several lines.
bool MultiLineKey(const std::string& key) { return key == "message" || key == "text" || key == "labels"; }

}  // namespace

std::string Str(const QString& s) { return s.toStdString(); }

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string TypeName(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Bool: return "a Boolean";
    case QJsonValue::Double: return "a number";
    case QJsonValue::String: return "a text";
    case QJsonValue::Array: return "a list";
    case QJsonValue::Object: return "an object";
    default: return "null";
    }
}

// Lines and columns of a byte offset, counted from 1.
std::string LineAndColumn(const QByteArray& bytes, int offset) {
    int line = 1, column = 1;   // columns count characters, not bytes
    for (int i = 0; i < offset && i < bytes.size(); ++i) {
        if (bytes[i] == '\n') ++line, column = 1;
        else if ((bytes[i] & 0xC0) != 0x80) ++column;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string Unstorable(const std::string& text, bool multiLine) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A NUL is refused in every text, even in those shown on several lines. Positions are
        // reported as byte numbers counted from 1.
        if (c == 0) return "cannot hold a NUL character (at byte " + std::to_string(i + 1) + ")";
        // DEL counts as a control character too, so a tab in a one-line text reads "cannot hold
        // the control character U+0009 (at byte …)".
        if ((c < 0x20 || c == 0x7f) && !(multiLine && (c == '\t' || c == '\n' || c == '\r'))) {
            char code[8];
            std::snprintf(code, sizeof code, "U+%04X", c);
            return std::string("cannot hold the control character ") + code + " (at byte " + std::to_string(i + 1) + ")";
        }
    }
    return {};
}

JsonReader::JsonReader(const QJsonObject& o, std::string path, Problems& p, std::vector<std::string> known)
    : o_(o), path_(std::move(path)), p_(p) {
    if (known.empty()) return;   // a second look at an object already checked
    for (auto it = o_.begin(); it != o_.end(); ++it) {
        std::string key = Str(it.key());
        if (std::find(known.begin(), known.end(), key) != known.end()) continue;
        std::string hint = Suggestion(key, known);
        // Each unknown key gives its own error, and the reader is still built, so the known keys
        // can be read.
        p_.errors.push_back(Key(key) + ": unknown key" + (hint.empty() ? "" : "; did you mean " + Quoted(hint) + "?"));
    }
}

std::string JsonReader::Text(const char* key) const {
    std::string value = TextAsIs(key);
    // The mistake is recorded, but a value is still returned.
    if (std::string why = Unstorable(value, MultiLineKey(key)); !why.empty()) Error(key, why);
    // What follows a NUL is not looked at: as a path it would name something else.
    if (const std::size_t nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
    return value;
}

std::string JsonReader::TextAsIs(const char* key) const {
    if (!Has(key)) return {};
    QJsonValue v = o_[key];
    // A value of another type is reported and then read as an empty text, the same as an absent
    // key.
    if (!v.isString()) return Expected(key, "a text", v), std::string();
    return Str(v.toString());
}

std::optional<bool> JsonReader::Switch(const char* key) const {
    if (!Has(key)) return std::nullopt;
    QJsonValue v = o_[key];
    if (v.isBool()) return v.toBool();
    // Only exactly "1" and "0" are taken as texts, so "true" written in quotes is an error.
    if (v.isString() && (v.toString() == "1" || v.toString() == "0")) return v.toString() == "1";
    Expected(key, "true or false", v);
    return std::nullopt;
}

std::optional<long long> JsonReader::Whole(const char* key) const {
    if (!Has(key)) return std::nullopt;
    QJsonValue v = o_[key];
    double d = v.toDouble();
    if (!v.isDouble() || d != static_cast<double>(static_cast<long long>(d))) {
        Expected(key, "a whole number", v);
        return std::nullopt;
    }
    return static_cast<long long>(d);
}

std::optional<QJsonObject> JsonReader::Object(const char* key, const std::string& what) const {
    if (!Has(key)) return std::nullopt;
    if (!o_[key].isObject()) return Expected(key, what, o_[key]), std::nullopt;
    return o_[key].toObject();
}

void JsonReader::Expected(const std::string& key, const std::string& what, const QJsonValue& got) const {
    Error(key, "expected " + what + ", not " + TypeName(got));
}

}  // namespace SetupDescription
