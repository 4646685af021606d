// One JSON object of the setup description, read key by key under its path: typed getters whose
// mistakes name the key path, and "did you mean" for keys it does not know. With it, the small
// text helpers the description's messages are written with.
#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "tools/SetupDescription.h"

namespace SetupDescription {

std::string Str(const QString& s);
std::string Lower(std::string s);
bool StartsWithNoCase(const std::string& text, const std::string& prefix);
std::string Quoted(const std::string& s);
// How a JSON value's type is named in messages ("a text", "a list", ...).
std::string TypeName(const QJsonValue& v);
// Lines and columns of a byte offset, counted from 1.
std::string LineAndColumn(const QByteArray& bytes, int offset);
// Why `text` cannot be stored where `multiLine` says what it is ("" when it can): no text holds a
// NUL (the records are read as text and a path ends at it), and no name or one-line text holds
// a control character; the texts that are shown on several lines keep their tabs and line breaks.
std::string Unstorable(const std::string& text, bool multiLine);

// One JSON object, read key by key under its path in the description.
class JsonReader {
public:
    // Each key of `o` not in `known` is an error, with the nearest known key as a suggestion;
    // an empty `known` is a second look at an object already checked.
    JsonReader(const QJsonObject& o, std::string path, Problems& p, std::vector<std::string> known);

    std::string Key(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
    bool Has(const char* key) const { return o_.contains(key) && !o_[key].isNull(); }
    QJsonValue Value(const char* key) const { return o_[key]; }
    void Error(const std::string& key, const std::string& message) const { p_.errors.push_back(Key(key) + ": " + message); }
    void Warning(const std::string& key, const std::string& message) const { p_.warnings.push_back(Key(key) + ": " + message); }
    Problems& problems() const { return p_; }

    // A text that the setup stores: a NUL, or a control character where it cannot be kept, is
    // an error naming the key.
    std::string Text(const char* key) const;
    // A text taken byte for byte (a resource's content).
    std::string TextAsIs(const char* key) const;
    // A switch: true or false ("1" and "0", the stored forms, are taken too).
    std::optional<bool> Switch(const char* key) const;
    std::optional<long long> Whole(const char* key) const;
    std::optional<QJsonObject> Object(const char* key, const std::string& what = "an object") const;
    void Expected(const std::string& key, const std::string& what, const QJsonValue& got) const;

private:
    QJsonObject o_;
    std::string path_;
    Problems& p_;
};

}  // namespace SetupDescription
