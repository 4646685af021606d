/*
 * Reads a JSON setup description into the Setup held in s_, and records each problem in p_.errors
 * or p_.warnings; a problem routed through Mismatch becomes a warning when lenient_ is set.
 * ReadRoot drives the work. ReadData and ReadText fill the numbered slots data_ and text_, then
 * ReadPayload and ReadResources read the archives. ApplyOverrides lets numbered fields replace
 * slots, and CheckProgram, CheckLists and CheckPostCopy cross-check what was read. Finally the
 * slots are joined with "$|~" and "|#|" into the two records. The order matters: targetFolder_,
 * patch_, options_, choices_ and copies_ are set while reading and used by the later steps.
 */
#include "tools/DescriptionReader.h"

#include <QJsonArray>
#include <QString>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <tuple>

#include "platform/files/FileTree.h"
#include "platform/mac/Text.h"
#include "platform/launch/WebAddress.h"
#include "tools/PixelImage.h"

namespace fs = std::filesystem;

namespace SetupDescription {
namespace {

// Entries the pickers show, and the smallest download the installer accepts.
constexpr int kPickerEntries = 10;
// CheckLists warns about a web option whose zip source is smaller than this many bytes.
constexpr std::uintmax_t kMinimumDownload = 10000;
// Labels past this count draw a warning, because the installer reads only entries 0 to 26.
constexpr int kLabelEntries = 27;

// An absolute path stands as given; a relative path is joined to base, so "img/logo.png" becomes
// base/img/logo.png.
fs::path Resolve(const fs::path& base, const std::string& p) {
    fs::path path(p);
    return path.is_absolute() ? path : base / path;
}

// The separator goes only between fields: {"a", "", "b"} joined with "," gives "a,,b", and an
// empty list gives "".
std::string Join(const std::vector<std::string>& fields, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? sep : "") + fields[i];
    return out;
}

// This always returns at least one piece, which lets callers read f[0] without a check. An empty
// text gives {""}; "a||b" split on '|' gives {"a", "", "b"}; a trailing separator adds a trailing
// empty piece.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// A plain name is a single path component: it is not empty, it is neither "." nor "..", and it
// holds no '/'.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Reads the whole file as bytes; returns false when the file cannot be opened or the stream goes
// bad while reading.
bool ReadBytes(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Returns at most n bytes. A shorter file gives a shorter string, and a file that cannot be opened
// gives an empty one, because gcount is then 0.
std::string FirstBytes(const fs::path& p, std::size_t n) {
    std::ifstream in(p, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return s;
}

// Checks for "PK" followed by the bytes 3,4, which begin a local file header, or 5,6, which begin
// an end-of-central-directory record, as in an empty zip.
bool LooksLikeZip(const std::string& head) {
    return head.size() >= 4 && head[0] == 'P' && head[1] == 'K' &&
           ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

// The characters of a text that Mac Roman cannot hold, each once, in order.
std::string NotInMacRoman(const std::string& utf8) {
    std::string missing;
    QString s = QString::fromStdString(utf8);
    for (int i = 0; i < s.size(); ++i) {
        // A high surrogate is taken with the unit after it, so a character outside the BMP is
        // tested and listed as a single character.
        int len = s[i].isHighSurrogate() && i + 1 < s.size() ? 2 : 1;
        std::string one = Str(s.mid(i, len));
        i += len - 1;
        // A character belongs in the list when its round trip through Mac Roman does not give it
        // back unchanged; the find check keeps each one listed only once.
        if (platform::Encodings::MacRomanToUtf8(platform::Encodings::Utf8ToMacRoman(one)) != one && missing.find(one) == std::string::npos)
            missing += one;
    }
    return missing;
}

// An address as a message quotes it: a long one cut after its first 200 bytes (at a character's
// start), so that one mistake stays one readable line.
std::string QuotedAddress(const std::string& address) {
    constexpr std::size_t kShown = 200;
    // An address of up to 203 bytes is shown whole, because cutting at 200 and adding "..." would
    // save nothing.
    if (address.size() <= kShown + 3) return Quoted(address);
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(address[cut]) & 0xC0) == 0x80) --cut;
    return Quoted(address.substr(0, cut) + "...") + " (" + std::to_string(address.size()) + " bytes)";
}

// Returns the first resource with exactly this name, or nullptr. The pointer points into
// s.resources, so it holds only while that vector is unchanged.
const Resource* FindResource(const Setup& s, const std::string& name) {
    for (const Resource& r : s.resources)
        if (r.name == name) return &r;
    return nullptr;
}

}  // namespace

// One problem, two weights: it is a warning when lenient and an error otherwise, and it is
// prefixed with its key.
void DescriptionReader::Mismatch(const std::string& key, const std::string& message) {
    (lenient_ ? p_.warnings : p_.errors).push_back(key + ": " + message);
}

// Returns an empty path after reporting the problem, and callers test for that empty path to stop.
// The message tells a missing path apart from one that exists but is not a regular file.
fs::path DescriptionReader::ExistingFile(const JsonReader& r, const std::string& key, const std::string& name) {
    fs::path p = Resolve(base_, name);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) {
        r.Error(key, fs::exists(p, ec) ? p.string() + " is not a file" : "no such file: " + p.string());
        return {};
    }
    WarnIfOutside(r.Key(key), name, p);
    return p;
}

// Works like ExistingFile, but for folders.
fs::path DescriptionReader::ExistingFolder(const JsonReader& r, const std::string& key, const std::string& name) {
    fs::path p = Resolve(base_, name);
    std::error_code ec;
    if (!fs::is_directory(p, ec)) {
        r.Error(key, fs::exists(p, ec) ? p.string() + " is not a folder" : "no such folder: " + p.string());
        return {};
    }
    WarnIfOutside(r.Key(key), name, p);
    return p;
}

// Compares the canonical forms component by component. With base /a/b, the path /a/b/c/x uses up
// every base component and draws no warning, while /a/x differs at the second component and draws
// one. If either path cannot be made canonical, nothing is reported.
void DescriptionReader::WarnIfOutside(const std::string& key, const std::string& name, const fs::path& p) {
    std::error_code baseError, pathError;
    const fs::path base = fs::weakly_canonical(base_, baseError);
    const fs::path real = fs::weakly_canonical(p, pathError);
    if (baseError || pathError) return;
    auto b = base.begin(), r = real.begin();
    for (; b != base.end() && r != real.end() && *b == *r; ++b, ++r) {
    }
    if (b == base.end()) return;   // beneath the description's folder
    p_.warnings.push_back(key + ": " + Quoted(name) + " is taken from outside the description's folder: " +
                          real.string());
}

// An empty folder path means the folder was already reported missing, so no walk is made.
void DescriptionReader::CheckArchiveFolder(const std::string& key, const fs::path& folder, const std::string& root) {
    if (folder.empty()) return;
    // The links as the archive will hold them: under `root`, each `depth` folders below the
    // folder the installer expands the archive into, judged by the installer's own rule.
    constexpr int kMostTold = 10;
    int refused = 0;
    long items = 0;   // files and links: an archive of folders alone installs nothing
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        // Entries that are not links count only when they are regular files; folders add nothing
        // to items.
        if (!it->is_symlink(linkError)) {
            if (it->is_regular_file(linkError)) ++items;
            continue;
        }
        ++items;
        const std::string relative = it->path().lexically_relative(folder).generic_string();
        // With root "App", the link "bin/tool" becomes the entry "App/bin/tool", whose two '/'
        // give a depth of 2.
        const std::string entry = root.empty() ? relative : root + "/" + relative;
        const std::string target = fs::read_symlink(it->path(), linkError).string();
        // A link that cannot be read is always an error, whatever lenient_ says.
        if (linkError) {
            p_.errors.push_back(key + ": cannot read the link " + Quoted(relative) + ": " + linkError.message());
            continue;
        }
        const long depth = static_cast<long>(std::count(entry.begin(), entry.end(), '/'));
        if (platform::FileTree::LinkTextStaysBeneath(depth, target)) continue;
        // Every refused link is counted, but only the first ten are named. With 13 refused, ten
        // messages follow plus one that says "3 more".
        if (++refused <= kMostTold)
            Mismatch(key, "the link " + Quoted(relative) + " -> " + Quoted(target) +
                              " points outside the archive's folder: the installer refuses an archive that holds it");
    }
    if (refused > kMostTold)
        Mismatch(key, std::to_string(refused - kMostTold) + " more links point outside the archive's folder");
    // A walk cut short by an error does not claim the folder is empty.
    if (!ec && items == 0)
        Mismatch(key, "the folder " + Quoted(folder.string()) +
                          " holds no file or link: the installer refuses an archive that installs nothing");
}

// The forbidden text is the separator of the record the field is joined into. The value is still
// returned after the error, so reading goes on and more problems can be found.
std::string DescriptionReader::Field(const JsonReader& r, const char* key, const char* forbidden) {
    std::string v = r.Text(key);
    if (v.find(forbidden) != std::string::npos) r.Error(key, std::string("cannot hold \"") + forbidden + "\"");
    return v;
}

// Stores "1" or "0", or an empty field when Switch gives no value.
std::string DescriptionReader::SwitchField(const JsonReader& r, const char* key) {
    std::optional<bool> b = r.Switch(key);
    return b ? (*b ? "1" : "0") : "";
}

// The stored picture has the form "pixels,width,height", whether it comes from a PNG file or from
// a pixel string written in the description.
std::string DescriptionReader::Picture(const JsonReader& data, const char* key) {
    auto o = data.Object(key, "an object with \"png\" or \"pixels\"");
    if (!o) return {};
    JsonReader r(*o, data.Key(key), p_, {"png", "pixels", "width", "height"});
    // Having both keys and having neither key give the same result, so this one test requires
    // exactly one of "png" and "pixels".
    if (r.Has("png") == r.Has("pixels")) {
        data.Error(key, "expected an object with \"png\" or \"pixels\"");
        return {};
    }
    if (r.Has("png")) {
        if (r.Has("width") || r.Has("height")) r.Error("png", "a PNG has its own size: leave out \"width\" and \"height\"");
        std::string name = r.Text("png");
        if (name.empty()) return {};
        fs::path file = ExistingFile(r, "png", name);
        if (file.empty()) return {};
        // The eight-byte PNG signature is checked before PixelImage reads the file.
        if (FirstBytes(file, 8) != std::string("\x89PNG\r\n\x1A\n", 8)) {
            r.Error("png", file.string() + " is not a PNG file");
            return {};
        }
        PixelImage::PixelField field;
        std::string error;
        if (!PixelImage::FromPictureFile(file.string(), field, error)) {
            r.Error("png", error);
            return {};
        }
        return field.pixels + "," + std::to_string(field.width) + "," + std::to_string(field.height);
    }
    std::string pixels = r.Text("pixels");
    auto width = r.Whole("width");
    auto height = r.Whole("height");
    // Width and height must both be whole numbers of at least 1; otherwise the picture field is
    // left empty.
    if (!width || !height || *width <= 0 || *height <= 0) {
        data.Error(key, "\"pixels\" needs a \"width\" and a \"height\" of at least 1");
        return {};
    }
    // A ',' would mix with the fields of the stored form, and '$' begins the data separator "$|~".
    // The text is still stored after the error.
    if (pixels.find_first_of(",$") != std::string::npos) r.Error("pixels", "a pixel string holds hexadecimal digits and run groups only");
    return pixels + "," + std::to_string(*width) + "," + std::to_string(*height);
}

// A long text can be a string, or an object holding exactly one of "text" or "file", with an
// optional "form" of "plain" or "hex". The result is encoded according to that form.
std::string DescriptionReader::LongText(const JsonReader& text, const char* key) {
    if (!text.Has(key)) return {};
    QJsonValue v = text.Value(key);
    std::string content, form = "plain";
    std::string where = text.Key(key);
    if (v.isString()) {
        content = Str(v.toString());
        // A text written directly in the description must pass Unstorable, and the reason it gives
        // becomes the error.
        if (std::string why = Unstorable(content, true); !why.empty()) text.Error(key, why);
    } else if (v.isObject()) {
        JsonReader r(v.toObject(), where, p_, {"text", "file", "form"});
        // Having both keys and having neither key both fail here, as in Picture.
        if (r.Has("text") == r.Has("file")) {
            text.Error(key, "expected a text, or an object with \"text\" or \"file\"");
            return {};
        }
        if (r.Has("file")) {
            fs::path file = ExistingFile(r, "file", r.Text("file"));
            if (file.empty()) return {};
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(file, ec);
            // The size is checked before the file is read, so a text too large to store is never
            // loaded. If the size cannot be found, the file is still read.
            if (!ec && size > static_cast<std::uintmax_t>(kMaxDescription))
                r.Error("file", file.string() + " is " + std::to_string(size) + " bytes, more than the 16 MiB a text may hold");
            else if (!ReadBytes(file, content)) r.Error("file", "cannot read " + file.string());
            else if (content.find('\0') != std::string::npos) r.Error("file", file.string() + " holds a NUL character: it is no text");
            // A text from a file keeps to the rule of a text written in the description.
            else if (std::string why = Unstorable(content, true); !why.empty()) Mismatch(r.Key("file"), file.string() + ": " + why);
        } else {
            content = r.Text("text");
        }
        // Without "form", the text is taken as plain.
        if (r.Has("form")) form = r.Text("form");
        if (form != "plain" && form != "hex") {
            r.Error("form", "expected \"plain\" or \"hex\", not " + Quoted(form));
            return {};
        }
    } else {
        text.Expected(key, "a text, or an object with \"text\" or \"file\"", v);
        return {};
    }
    // A hex text returns here, before the plain-text checks below.
    if (form == "hex") return EncodeHexText(content);
    if (StartsWithNoCase(content, "$HTML$")) text.Error(key, "a plain text cannot begin with \"$HTML$\": use \"form\": \"hex\"");
    if (content.find("|#|") != std::string::npos) text.Error(key, "cannot hold \"|#|\"");
    std::string missing = NotInMacRoman(content);
    // This is only a warning: the text is still stored, and each listed character would show as
    // "?".
    if (!missing.empty())
        text.Warning(key, "a plain text holds only Mac Roman characters; these would show as \"?\": " + missing +
                              " (use \"form\": \"hex\")");
    return EncodePlainText(content);
}

// Each data key has a fixed slot. Slot 4 is not set here, but it can still be filled through
// "fields". Without a "data" object, every slot keeps its value.
void DescriptionReader::ReadData(const QJsonObject& rootObject) {
    JsonReader root(rootObject, "", p_, {});
    auto o = root.Object("data");
    if (!o) return;
    JsonReader d(*o, "data", p_,
             {"timeStamp", "applicationFolder", "executeAfter", "logo", "picture", "promptToReplace",
              "executeBefore", "background", "encryptionLen", "centerMessage"});
    data_[0] = Field(d, "timeStamp", "$|~");
    data_[1] = SwitchField(d, "applicationFolder");
    data_[2] = Field(d, "executeAfter", "$|~");
    data_[3] = Picture(d, "logo");
    data_[5] = Picture(d, "picture");
    data_[6] = SwitchField(d, "promptToReplace");
    data_[7] = Field(d, "executeBefore", "$|~");
    data_[8] = Picture(d, "background");
    // The slot stays as it is unless a whole number is given.
    if (auto n = d.Whole("encryptionLen")) data_[9] = std::to_string(*n);
    data_[10] = SwitchField(d, "centerMessage");
}

// Adds entries to options_ or choices_ for CheckLists, and returns the stored text
// "name,archive,destination,description|...". The list can be given as that stored text or as an
// array of objects.
std::string DescriptionReader::List(const JsonReader& text, const char* key, bool options) {
    if (!text.Has(key)) return {};
    QJsonValue v = text.Value(key);
    const std::string where = text.Key(key);
    std::vector<ListEntry>& entries = options ? options_ : choices_;
    std::vector<std::string> stored;
    auto checkField = [&](const std::string& fieldKey, const std::string& field) {
        if (field.find_first_of(",|") != std::string::npos) p_.errors.push_back(fieldKey + ": cannot hold \",\" or \"|\"");
    };
    if (v.isString()) {
        std::string list = Str(v.toString());
        // An empty stored text means no entries at all.
        if (list.empty()) return {};
        if (std::string why = Unstorable(list, false); !why.empty()) text.Error(key, why);
        std::vector<std::string> raw = Split(list, '|');
        for (std::size_t i = 0; i < raw.size(); ++i) {
            std::vector<std::string> f = Split(raw[i], ',');
            ListEntry e;
            e.key = where + "[" + std::to_string(i) + "]";
            e.name = f[0];
            e.archive = f.size() > 1 ? f[1] : "";
            // Fields past the fourth are kept in the stored text but reported, because a field
            // cannot hold a comma.
            if (f.size() > 4) p_.errors.push_back(e.key + ": more than four fields (name, archive, destination, description); a field cannot hold \",\"");
            entries.push_back(e);
            stored.push_back(raw[i]);
        }
    } else if (v.isArray()) {
        QJsonArray a = v.toArray();
        for (int i = 0; i < a.size(); ++i) {
            ListEntry e;
            e.key = where + "[" + std::to_string(i) + "]";
            if (!a[i].isObject()) {
                p_.errors.push_back(e.key + ": expected an object with \"name\" and \"archive\", not " + TypeName(a[i]));
                continue;
            }
            std::vector<std::string> known = {"name", "archive", "destination", "description"};
            if (options) known.push_back("source");
            JsonReader r(a[i].toObject(), e.key, p_, known);
            e.name = r.Text("name");
            e.archive = r.Text("archive");
            std::string destination = r.Text("destination"), description = r.Text("description");
            for (auto [k, f] : {std::pair{"name", e.name}, {"archive", e.archive}, {"destination", destination},
                                {"description", description}})
                checkField(r.Key(k), f);
            // Only options accept "source": it is the local file or folder that is bundled for an
            // archive served from the web.
            if (r.Has("source")) {
                if (!StartsWithNoCase(e.archive, "http")) {
                    r.Error("source", "only an archive served from the web has a \"source\"");
                } else {
                    fs::path src = Resolve(base_, r.Text("source"));
                    std::error_code ec;
                    if (fs::is_directory(src, ec)) {
                        // A folder source bypasses ExistingFolder, so the outside-folder warning
                        // is given here. Its links are judged from the folder itself, with no root
                        // prefix.
                        e.source = src, e.sourceIsFolder = true;
                        WarnIfOutside(r.Key("source"), r.TextAsIs("source"), src);
                        CheckArchiveFolder(r.Key("source"), src, "");
                    } else {
                        e.source = ExistingFile(r, "source", r.Text("source"));
                    }
                }
            }
            entries.push_back(e);
            std::vector<std::string> f = {e.name, e.archive, destination, description};
            while (!f.empty() && f.back().empty()) f.pop_back();
            stored.push_back(Join(f, ","));
        }
    } else {
        text.Expected(key, "a list of entries (or the stored text \"name,archive,destination,description|...\")", v);
        return {};
    }
    // Entries from both forms are checked here, and each gets at most one message, the missing
    // name before the missing archive.
    for (const ListEntry& e : entries) {
        if (e.name.empty()) p_.errors.push_back(e.key + ": the entry has no name");
        else if (e.archive.empty()) p_.errors.push_back(e.key + ": the entry " + Quoted(e.name) + " has no archive");
    }
    if (entries.size() > static_cast<std::size_t>(kPickerEntries))
        text.Warning(key, std::to_string(entries.size()) + " entries; the picker shows only the first " +
                              std::to_string(kPickerEntries) + ", the rest are never installed");
    std::string joined = Join(stored, "|");
    // The list is joined into the text record, whose separator is "|#|". A middle entry stored as
    // just "#" would make "x|#|y" and split the record.
    if (joined.find("|#|") != std::string::npos) text.Error(key, "cannot hold \"|#|\"");
    return joined;
}

// Parses "source=[condition]destination" entries. For example,
// "Tool=[/Applications]/usr/local/bin" gives the source Tool, the condition /Applications and the
// destination /usr/local/bin. Copies that have both a source and a destination go to copies_ for
// CheckPostCopy.
std::string DescriptionReader::PostCopy(const JsonReader& text) {
    if (!text.Has("postCopy")) return {};
    QJsonValue v = text.Value("postCopy");
    const std::string where = text.Key("postCopy");
    std::vector<std::string> stored;
    struct Parts {
        std::string key, source, condition, destination;
    };
    std::vector<Parts> parts;
    if (v.isString()) {
        std::string list = Str(v.toString());
        if (list.empty()) return {};
        if (std::string why = Unstorable(list, false); !why.empty()) text.Error("postCopy", why);
        std::vector<std::string> raw = Split(list, '|');
        for (std::size_t i = 0; i < raw.size(); ++i) {
            Parts e;
            e.key = where + "[" + std::to_string(i) + "]";
            std::vector<std::string> f = Split(raw[i], '=');
            e.source = f[0];
            std::string target = f.size() > 1 ? f[1] : "";
            if (f.size() > 2) p_.errors.push_back(e.key + ": more than one \"=\"");
            // If the "]" is missing, the condition takes the rest and the destination stays empty,
            // so the entry is also reported below as lacking a destination.
            if (!target.empty() && target[0] == '[') {
                std::size_t close = target.find(']');
                e.condition = target.substr(1, close == std::string::npos ? std::string::npos : close - 1);
                if (close == std::string::npos) p_.errors.push_back(e.key + ": the condition has no closing \"]\"");
                else e.destination = target.substr(close + 1);
            } else {
                e.destination = target;
            }
            parts.push_back(e);
            stored.push_back(raw[i]);
        }
    } else if (v.isArray()) {
        QJsonArray a = v.toArray();
        for (int i = 0; i < a.size(); ++i) {
            Parts e;
            e.key = where + "[" + std::to_string(i) + "]";
            if (!a[i].isObject()) {
                p_.errors.push_back(e.key + ": expected an object with \"source\" and \"destination\", not " + TypeName(a[i]));
                continue;
            }
            JsonReader r(a[i].toObject(), e.key, p_, {"source", "destination", "condition"});
            e.source = r.Text("source");
            e.destination = r.Text("destination");
            e.condition = r.Text("condition");
            for (auto [k, f] : {std::pair{"source", e.source}, {"destination", e.destination}, {"condition", e.condition}})
                if (f.find_first_of("|=]") != std::string::npos) r.Error(k, "cannot hold \"|\", \"=\" or \"]\"");
            parts.push_back(e);
            // The stored form is rebuilt, with brackets only around a condition that is not empty.
            stored.push_back(e.source + "=" + (e.condition.empty() ? "" : "[" + e.condition + "]") + e.destination);
        }
    } else {
        text.Expected("postCopy", "a list of copies (or the stored text \"source=destination|...\")", v);
        return {};
    }
    for (const Parts& e : parts) {
        // Checking for emptiness first is what lets the next test read destination[0].
        if (e.source.empty() || e.destination.empty()) {
            p_.errors.push_back(e.key + ": a copy needs a source and a destination");
            continue;
        }
        if (e.destination[0] != '/' && !StartsWithNoCase(e.destination, "UserAccount/"))
            p_.errors.push_back(e.key + ": the destination must be an absolute path or begin with \"UserAccount/\", not " +
                                Quoted(e.destination));
        if (!e.condition.empty() && e.condition[0] != '/')
            p_.errors.push_back(e.key + ": the condition must be an absolute folder path, not " + Quoted(e.condition));
        // A copy with a wrong destination or condition is still added, so its source is checked
        // against the payload as well.
        copies_.push_back({e.key, e.source});
    }
    return Join(stored, "|");
}

void DescriptionReader::ReadText(const QJsonObject& rootObject) {
    JsonReader root(rootObject, "", p_, {});
    // When the description gives "rawTextData", that text replaces the joined text slots, so
    // missing text fields are then not reported.
    rawText_ = root.Has("rawTextData");
    auto o = root.Object("text");
    if (!o) {
        // Missing text matters only if TextData is written. A "text" that is present but not an
        // object has already been reported by Object.
        if (!rawText_ && s_.writeTextData && !root.Has("text")) Mismatch("text", "missing: a setup needs at least \"targetFolder\"");
        return;
    }
    JsonReader t(*o, "text", p_,
             {"agreement", "message", "url", "urlDisplayed", "info", "labels", "targetFolder", "copyright",
              "windowTitle", "patch", "choices", "options", "minOS", "minRAM", "completionURL", "preInstallNotes",
              "postInstallNotes", "postCopy"});
    text_[0] = LongText(t, "agreement");
    text_[1] = Field(t, "message", "|#|");
    text_[2] = Field(t, "url", "|#|");
    text_[3] = Field(t, "urlDisplayed", "|#|");
    text_[4] = LongText(t, "info");
    if (t.Has("labels")) {
        QJsonValue v = t.Value("labels");
        if (v.isArray()) {
            QJsonArray a = v.toArray();
            std::vector<std::string> labels;
            for (int i = 0; i < a.size(); ++i) {
                // Label errors are reported under "labels[i]". Every label is still added, so the
                // later labels keep their positions.
                std::string key = "labels[" + std::to_string(i) + "]";
                if (!a[i].isString()) t.Expected(key, "a text", a[i]);
                else if (a[i].toString().contains('|') || a[i].toString().contains("|#|")) t.Error(key, "cannot hold \"|\"");
                else if (std::string why = Unstorable(Str(a[i].toString()), true); !why.empty()) t.Error(key, why);
                labels.push_back(Str(a[i].toString()));
            }
            if (labels.size() > static_cast<std::size_t>(kLabelEntries))
                t.Warning("labels", std::to_string(labels.size()) + " entries; the installer reads entries 0 to " +
                                        std::to_string(kLabelEntries - 1) + " only");
            text_[5] = Join(labels, "|");
        } else if (v.isString()) {
            text_[5] = Field(t, "labels", "|#|");
        } else {
            t.Expected("labels", "a list of texts", v);
        }
    }
    targetFolder_ = Field(t, "targetFolder", "|#|");
    // A missing or empty target folder is reported unless the raw text is used or TextData is
    // omitted. A "targetFolder" that is not a string was already reported by Field, so it is not
    // reported again here.
    if (!t.Has("targetFolder") || targetFolder_.empty()) {
        if (!rawText_ && s_.writeTextData && !(t.Has("targetFolder") && !t.Value("targetFolder").isString()))
            Mismatch("text.targetFolder", "missing: the name of the folder the installation creates");
    } else if (!PlainName(targetFolder_)) {
        t.Error("targetFolder", "expected a folder name without \"/\", not " + Quoted(targetFolder_));
    }
    text_[6] = targetFolder_;
    text_[7] = Field(t, "copyright", "|#|");
    text_[8] = Field(t, "windowTitle", "|#|");
    text_[12] = SwitchField(t, "patch");
    // patch_ changes what ReadPayload expects as the archive's root folder, and makes
    // CheckPostCopy skip its checks.
    patch_ = text_[12] == "1";
    text_[21] = List(t, "choices", false);
    text_[22] = List(t, "options", true);
    static const std::vector<std::string> kMinOS = {"MacOS10.7", "MacOS10.8", "MacOS10.9", "MacOS10.10",
                                                    "MacOS10.11", "MacOS10.12", "MacOS10.13"};
    static const std::vector<std::string> kMinRAM = {"250MB", "500MB", "1GB", "2GB", "4GB", "8GB", "16GB", "32GB"};
    for (auto [key, codes, index] : {std::tuple{"minOS", &kMinOS, 23}, {"minRAM", &kMinRAM, 24}}) {
        std::string code = t.Text(key);
        if (code.empty()) continue;
        // Codes are compared without regard to case. The code is stored exactly as written, even
        // when it is unknown, after the error is recorded.
        bool known = std::any_of(codes->begin(), codes->end(), [&](const std::string& c) { return Lower(c) == Lower(code); });
        if (!known) t.Error(key, "expected one of " + Join(*codes, ", ") + ", not " + Quoted(code));
        text_[index] = code;
    }
    text_[25] = Field(t, "completionURL", "|#|");
    // Both addresses are judged by ForBrowser, and a long address is shortened by QuotedAddress in
    // the message.
    for (auto [key, index] : {std::pair{"url", 2}, {"completionURL", 25}}) {
        if (text_[index].empty()) continue;
        const platform::WebAddress::Verdict v = platform::WebAddress::ForBrowser(text_[index]);
        if (!v.ok)
            Mismatch(t.Key(key), "the installer opens only http and https addresses; " + QuotedAddress(text_[index]) +
                                     " would be refused: " + v.reason);
    }
    text_[26] = LongText(t, "preInstallNotes");
    text_[27] = LongText(t, "postInstallNotes");
    text_[28] = PostCopy(t);
}

// Needs targetFolder_ and patch_ from ReadText. With targetFolder "MyApp" and patching on, the
// expected root is "MyAppPatch".
void DescriptionReader::ReadPayload(const JsonReader& root) {
    if (!root.Has("payload")) return;
    QJsonValue v = root.Value("payload");
    QJsonObject o;
    // A plain string stands for the payload's folder name.
    if (v.isString()) o = QJsonObject{{"folder", v.toString()}};
    else if (v.isObject()) o = v.toObject();
    else return root.Expected("payload", "an object with \"folder\" (or the folder's name)", v);
    JsonReader p(o, "payload", p_, {"folder", "root", "scramble", "split"});
    Payload& pay = s_.payload;
    // The payload counts as present even when its folder is missing or unreadable.
    pay.present = true;
    if (!p.Has("folder")) p.Error("folder", "missing: the folder whose contents are installed");
    else if (std::string folder = p.Text("folder"); !folder.empty()) pay.folder = ExistingFolder(p, "folder", folder);
    std::string expected = targetFolder_ + (patch_ ? "Patch" : "");
    pay.root = expected;
    if (p.Has("root")) {
        pay.root = p.Text("root");
        if (pay.root != expected && !rawText_)
            p.Warning("root", "the archive's top folder " + Quoted(pay.root) + " is not " + Quoted(expected) +
                                  ": the installer looks for the installed folder under the target folder's name");
    }
    if (auto b = p.Switch("scramble")) pay.scramble = *b;
    if (auto split = p.Object("split", "an object with \"pieces\"")) {
        JsonReader sp(*split, "payload.split", p_, {"pieces"});
        auto n = sp.Whole("pieces");
        // A value outside 2 to 1000, or one that is not a whole number, leaves pieces unchanged.
        if (!n || *n < 2 || *n > 1000) sp.Error("pieces", "expected a number of pieces from 2 to 1000");
        else pay.pieces = static_cast<int>(*n);
    }
    // The archive folder's links are judged as the archive will hold them, under pay.root.
    CheckArchiveFolder(p.Key("folder"), pay.folder, pay.root);
}

void DescriptionReader::ReadResources(const JsonReader& root) {
    if (!root.Has("resources")) return;
    QJsonValue v = root.Value("resources");
    if (!v.isArray()) return root.Expected("resources", "a list of objects with \"name\"", v);
    QJsonArray a = v.toArray();
    // The set starts with the names the bundle's own data records use, so a resource cannot take
    // one of them.
    std::set<std::string> names = {"Data", "TextData", "Data2", "Data#1"};
    for (int i = 0; i < a.size(); ++i) {
        std::string key = "resources[" + std::to_string(i) + "]";
        if (!a[i].isObject()) {
            p_.errors.push_back(key + ": expected an object with \"name\", not " + TypeName(a[i]));
            continue;
        }
        JsonReader r(a[i].toObject(), key, p_, {"name", "file", "folder", "root", "text", "scramble", "executable"});
        Resource res;
        res.name = r.Text("name");
        // A resource with a bad or repeated name is still added. One without exactly one source is
        // skipped.
        if (!PlainName(res.name)) r.Error("name", "expected a file name without \"/\", not " + Quoted(res.name));
        else if (!names.insert(res.name).second) Mismatch(r.Key("name"), Quoted(res.name) + " is already in the bundle");
        int sources = r.Has("file") + r.Has("folder") + r.Has("text");
        if (sources != 1) {
            p_.errors.push_back(key + ": expected exactly one of \"file\", \"folder\" or \"text\"");
            continue;
        }
        if (r.Has("file")) {
            res.kind = Resource::Kind::File;
            res.path = ExistingFile(r, "file", r.Text("file"));
        } else if (r.Has("folder")) {
            res.kind = Resource::Kind::Folder;
            res.path = ExistingFolder(r, "folder", r.Text("folder"));
            res.root = r.Text("root");
            CheckArchiveFolder(r.Key("folder"), res.path, res.root);
        } else {
            res.kind = Resource::Kind::Text;
            res.text = r.TextAsIs("text");
        }
        if (r.Has("root") && res.kind != Resource::Kind::Folder) r.Error("root", "only a \"folder\" has a \"root\"");
        res.scramble = r.Switch("scramble").value_or(false);
        res.executable = r.Switch("executable").value_or(false);
        s_.resources.push_back(res);
    }
}

// Field numbers are 1-based: "fields": {"text": {"30": "x"}} grows text_ to 30 slots and sets
// text_[29]. This runs after ReadData and ReadText, so overrides win, and before CheckProgram,
// which checks the values after override.
void DescriptionReader::ApplyOverrides(const JsonReader& root) {
    auto o = root.Object("fields", "an object with \"data\" and \"text\"");
    if (!o) return;
    JsonReader f(*o, "fields", p_, {"data", "text"});
    for (auto [key, fields] : {std::pair{"data", &data_}, {"text", &text_}}) {
        auto overrides = f.Object(key, "an object of field numbers");
        if (!overrides) continue;
        for (auto it = overrides->begin(); it != overrides->end(); ++it) {
            std::string k = std::string("fields.") + key + "." + Str(it.key());
            bool ok = false;
            int index = it.key().toInt(&ok);
            // The upper bound limits how far resize can grow the list of slots.
            if (!ok || index < 1 || index > 10000) {
                p_.errors.push_back(k + ": expected a field number from 1");
                continue;
            }
            QJsonValue v = it.value();
            std::string value;
            // A number is written with 17 significant digits so it comes back unchanged: 3 gives
            // "3", and 0.1 gives "0.10000000000000001".
            if (v.isBool()) value = v.toBool() ? "1" : "0";
            else if (v.isDouble()) value = Str(QString::number(v.toDouble(), 'g', 17));
            else if (v.isString()) value = Str(v.toString());
            else p_.errors.push_back(k + ": expected a text, a number or a Boolean, not " + TypeName(v));
            if (fields->size() < static_cast<std::size_t>(index)) fields->resize(index);
            (*fields)[index - 1] = value;
        }
    }
}

// A name with a known path prefix is accepted as a path. Any other name must be a resource in the
// bundle that is neither a zipped folder nor scrambled.
void DescriptionReader::CheckProgram(const std::string& key, const std::string& name) {
    if (name.empty()) return;
    static const std::vector<std::string> kPrefixes = {"UserAccount/", "InstallFolder/", "FixedPath/", "SetupFolder/"};
    for (const std::string& prefix : kPrefixes) {
        if (!StartsWithNoCase(name, prefix)) continue;
        std::string rest = name.substr(prefix.size());
        // "FixedPath//Library/Tool" leaves "/Library/Tool" and passes, while "FixedPath/Library"
        // leaves "Library" and is reported.
        if (prefix == "FixedPath/" && (rest.empty() || rest[0] != '/') && !StartsWithNoCase(rest, "SetupFolder/"))
            Mismatch(key, "\"FixedPath/\" is followed by the absolute path, as in \"FixedPath//Library/Tool\", not " +
                              Quoted(rest));
        return;
    }
    Resource* r = nullptr;
    // Without a break, the last resource with that name is the one marked executable.
    for (Resource& res : s_.resources)
        if (res.name == name) r = &res;
    if (!r) return Mismatch(key, Quoted(name) + " is not in the bundle: add it to \"resources\" (or give a path prefix)");
    if (r->kind == Resource::Kind::Folder) return Mismatch(key, Quoted(name) + " is a folder zipped into the bundle, not a program");
    if (r->scramble) return Mismatch(key, Quoted(name) + " is scrambled: the installer cannot start it");
    r->executable = true;   // a program is started as it stands: it must be executable
}

void DescriptionReader::CheckLists() {
    for (bool options : {false, true}) {
        for (const ListEntry& e : options ? options_ : choices_) {
            // Entries without a name or an archive were already reported by List.
            if (e.name.empty() || e.archive.empty()) continue;
            const std::string what = Quoted(e.name);
            const std::string scheme = platform::WebAddress::SchemeOf(e.archive);
            // An address the installer will not download is refused (a warning when lenient, and
            // the entry is then checked as the installer will take it): by the downloader's own
            // rule.
            if (options && StartsWithNoCase(e.archive, "http") && scheme != "http" && scheme != "https") {
                Mismatch(e.key, QuotedAddress(e.archive) + " is no http or https address: the download of " + what + " would fail");
                // In strict mode each entry stops at its first address problem.
                if (!lenient_) continue;
            } else if (options && StartsWithNoCase(e.archive, "http")) {
                if (const platform::WebAddress::Verdict v = platform::WebAddress::ForDownload(e.archive); !v.ok) {
                    Mismatch(e.key, "the installer would not download " + QuotedAddress(e.archive) + ", so the download of " +
                                        what + " would fail: " + v.reason);
                    if (!lenient_) continue;
                }
            } else if (!StartsWithNoCase(e.archive, "http") && !scheme.empty() &&
                       e.archive.find("://") != std::string::npos) {
                Mismatch(e.key, QuotedAddress(e.archive) + " is a \"" + scheme +
                                    ":\" address: the installer downloads only http and https addresses and would take "
                                    "this one for the name of a file in the bundle");
                if (!lenient_) continue;
            }
            if (options && StartsWithNoCase(e.archive, "http")) {
                // A web option without a source has nothing to bundle or check here.
                if (e.source.empty()) continue;
                std::string fileName = e.archive.substr(e.archive.rfind('/') + 1);
                if (!PlainName(fileName)) {
                    Mismatch(e.key, "the address of " + what + " does not end in a file name");
                    continue;
                }
                s_.webArchives.push_back({e.key, e.name, fileName, e.source, e.sourceIsFolder});
                if (!e.sourceIsFolder) {
                    if (!LooksLikeZip(FirstBytes(e.source, 4))) Mismatch(e.key, e.source.string() + " is not a zip archive");
                    std::error_code ec;
                    // If the size cannot be found, file_size returns the largest uintmax_t, so no
                    // warning is given.
                    if (fs::file_size(e.source, ec) < kMinimumDownload)
                        p_.warnings.push_back(e.key + ": " + SmallDownloadWarning(e.name));
                }
                continue;
            }
            if (!options && StartsWithNoCase(e.archive, "http")) {
                Mismatch(e.key, "a choice's archive is never downloaded: put it in \"resources\" and give its name");
                continue;
            }
            // An archive "sub/a.zip" is looked up in the resources as "a.zip".
            std::string fileName = e.archive.substr(e.archive.rfind('/') + 1);
            const Resource* r = FindResource(s_, fileName);
            if (!r) {
                Mismatch(e.key, "the archive " + Quoted(fileName) + " of " + what + " is not in \"resources\"");
            } else if (r->scramble) {
                Mismatch(e.key, "the archive " + Quoted(fileName) + " of " + what + " is scrambled: the installer expands it as it stands");
            } else if ((r->kind == Resource::Kind::File && !r->path.empty() && !LooksLikeZip(FirstBytes(r->path, 4))) ||
                       (r->kind == Resource::Kind::Text && !LooksLikeZip(r->text))) {
                Mismatch(e.key, "the archive " + Quoted(fileName) + " of " + what + " is not a zip archive");
            }
        }
    }
}

void DescriptionReader::CheckPostCopy() {
    // Copies are checked only against a payload folder that was found, and never for a patch.
    if (!s_.payload.present || s_.payload.folder.empty() || patch_) return;
    for (const Copy& c : copies_) {
        std::error_code ec;
        // symlink_status makes a link in the payload count as present even when its target is
        // missing.
        if (!fs::exists(fs::symlink_status(s_.payload.folder / c.source, ec)))
            Mismatch(c.key, Quoted(c.source) + " is not in the payload folder " + s_.payload.folder.string());
    }
}

void DescriptionReader::ReadRoot(const QJsonObject& rootObject) {
    JsonReader root(rootObject, "", p_,
                {"name", "executable", "omit", "textDataBom", "data", "text", "fields", "rawData", "rawTextData",
                 "payload", "resources"});
    if (!root.Has("name")) root.Error("name", "missing: the bundle's name");
    s_.name = root.Text("name");
    if (root.Has("name") && root.Value("name").isString() && !PlainName(s_.name))
        root.Error("name", "expected a name without \"/\", not " + Quoted(s_.name));
    // Without "executable", the program file takes the bundle's name.
    s_.executable = root.Has("executable") ? root.Text("executable") : s_.name;
    if (root.Has("executable") && !PlainName(s_.executable)) root.Error("executable", "expected a file name without \"/\"");
    if (root.Has("omit")) {
        QJsonValue v = root.Value("omit");
        if (!v.isArray()) root.Expected("omit", "a list of \"Data\" and \"TextData\"", v);
        for (const QJsonValue& x : v.toArray()) {
            if (x.toString() == "Data") s_.writeData = false;
            else if (x.toString() == "TextData") s_.writeTextData = false;
            else root.Error("omit", "expected \"Data\" or \"TextData\"");
        }
    }
    // ReadText must come before ReadPayload, and ReadResources must come before the checks that
    // look up resources.
    ReadData(rootObject);
    ReadText(rootObject);
    ReadPayload(root);
    ReadResources(root);
    ApplyOverrides(root);
    CheckProgram("data.executeBefore", data_[7]);
    CheckProgram("data.executeAfter", data_[2]);
    CheckLists();
    CheckPostCopy();

    // "rawData" replaces the whole data record, so the data slots and their overrides are not used
    // for it.
    s_.dataRecord = root.Has("rawData") ? root.TextAsIs("rawData") : Join(data_, "$|~");
    s_.textRecord = rawText_ ? root.TextAsIs("rawTextData") : Join(text_, "|#|");
    // The three bytes are the UTF-8 byte order mark, put before the text record.
    if (root.Switch("textDataBom").value_or(false)) s_.textRecord = "\xEF\xBB\xBF" + s_.textRecord;
}
}  // namespace SetupDescription
