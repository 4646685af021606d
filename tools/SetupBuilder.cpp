#include "tools/SetupBuilder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <filesystem>
#include <fstream>
#include <random>
#include <utility>
#include <vector>

#include "support/ViewConst.h"
#include "tools/PixelImage.h"
#include "tools/ZipWriter.h"

namespace fs = std::filesystem;

namespace SetupBuilder {
namespace {

struct BuildError {
    std::string message;
};

[[noreturn]] void Fail(const std::string& message) { throw BuildError{message}; }

// Removes the half-built bundle unless released.
class FolderGuard {
public:
    explicit FolderGuard(fs::path p) : path_(std::move(p)) {}
    ~FolderGuard() {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    void Release() { path_.clear(); }
private:
    fs::path path_;
};

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) Fail("cannot read " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) Fail("cannot write " + p.string());
}

std::string Str(const QString& s) { return s.toStdString(); }

// A field as written: Booleans as "1"/"0", numbers as digits, texts as they are.
std::string FieldText(const QJsonValue& v) {
    if (v.isBool()) return v.toBool() ? "1" : "0";
    if (v.isDouble()) {
        double d = v.toDouble();
        if (d == static_cast<double>(static_cast<long long>(d))) return std::to_string(static_cast<long long>(d));
        return Str(QString::number(d));
    }
    if (v.isString()) return Str(v.toString());
    if (v.isUndefined() || v.isNull()) return {};
    Fail("a field must be a text, a number or a Boolean");
}

fs::path Resolve(const fs::path& base, const QString& p) {
    fs::path path(Str(p));
    return path.is_absolute() ? path : base / path;
}

// A picture field: "png"/"picture" file, or "pixels" with "width" and "height", or a raw text.
std::string PictureField(const QJsonValue& v, const fs::path& base) {
    if (!v.isObject()) return FieldText(v);
    QJsonObject o = v.toObject();
    PixelImage::PixelField field;
    if (o.contains("png")) {
        std::string error;
        if (!PixelImage::FromPictureFile(Resolve(base, o["png"].toString()).string(), field, error)) Fail(error);
    } else {
        field.pixels = Str(o["pixels"].toString());
        field.width = o["width"].toInt();
        field.height = o["height"].toInt();
    }
    return field.pixels + "," + std::to_string(field.width) + "," + std::to_string(field.height);
}

// A long text: a plain string, or {"text" | "file", "form": "plain" | "hex"}.
std::string LongText(const QJsonValue& v, const fs::path& base) {
    if (v.isUndefined() || v.isNull()) return {};
    if (v.isString()) return EncodePlainText(Str(v.toString()));
    if (!v.isObject()) Fail("a long text must be a text or an object");
    QJsonObject o = v.toObject();
    std::string text = o.contains("file") ? ReadFile(Resolve(base, o["file"].toString())) : Str(o["text"].toString());
    QString form = o["form"].toString("plain");
    if (form == "hex") return EncodeHexText(text);
    if (form == "plain") return EncodePlainText(text);
    Fail("unknown text form " + Str(form));
}

void ApplyOverrides(std::vector<std::string>& fields, const QJsonValue& overrides) {
    if (!overrides.isObject()) return;
    QJsonObject o = overrides.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool ok = false;
        int index = it.key().toInt(&ok);
        if (!ok || index < 1 || index > 10000) Fail("field index must be a number from 1: " + Str(it.key()));
        if (fields.size() < static_cast<std::size_t>(index)) fields.resize(index);
        fields[index - 1] = FieldText(it.value());
    }
}

std::string Join(const std::vector<std::string>& fields, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? sep : "") + fields[i];
    return out;
}

std::string DataRecord(const QJsonObject& root, const fs::path& base) {
    if (root.contains("rawData")) return Str(root["rawData"].toString());
    QJsonObject d = root["data"].toObject();
    std::vector<std::string> f(12);
    f[0] = FieldText(d["timeStamp"]);
    f[1] = FieldText(d["applicationFolder"]);
    f[2] = FieldText(d["executeAfter"]);
    f[3] = PictureField(d["logo"], base);
    f[5] = PictureField(d["picture"], base);
    f[6] = FieldText(d["promptToReplace"]);
    f[7] = FieldText(d["executeBefore"]);
    f[8] = PictureField(d["background"], base);
    f[9] = FieldText(d["encryptionLen"]);
    f[10] = FieldText(d["centerMessage"]);
    ApplyOverrides(f, root["fields"].toObject()["data"]);
    return Join(f, "$|~");
}

std::string TextRecord(const QJsonObject& root, const fs::path& base) {
    if (root.contains("rawTextData")) return Str(root["rawTextData"].toString());
    QJsonObject t = root["text"].toObject();
    std::vector<std::string> f(29);
    f[0] = LongText(t["agreement"], base);
    f[1] = FieldText(t["message"]);
    f[2] = FieldText(t["url"]);
    f[3] = FieldText(t["urlDisplayed"]);
    f[4] = LongText(t["info"], base);
    if (t["labels"].isArray()) {
        std::vector<std::string> labels;
        for (const QJsonValue& l : t["labels"].toArray()) labels.push_back(FieldText(l));
        f[5] = Join(labels, "|");
    } else {
        f[5] = FieldText(t["labels"]);
    }
    f[6] = FieldText(t["targetFolder"]);
    f[7] = FieldText(t["copyright"]);
    f[8] = FieldText(t["windowTitle"]);
    f[12] = FieldText(t["patch"]);
    f[21] = FieldText(t["choices"]);
    f[22] = FieldText(t["options"]);
    f[23] = FieldText(t["minOS"]);
    f[24] = FieldText(t["minRAM"]);
    f[25] = FieldText(t["completionURL"]);
    f[26] = LongText(t["preInstallNotes"], base);
    f[27] = LongText(t["postInstallNotes"], base);
    f[28] = FieldText(t["postCopy"]);
    ApplyOverrides(f, root["fields"].toObject()["text"]);
    std::string record = Join(f, "|#|");
    if (root["textDataBom"].toBool()) record = "\xEF\xBB\xBF" + record;
    return record;
}

// Zips `folder` (under `zipRoot` when not empty) and returns the archive's bytes.
std::string ZipBytes(const fs::path& folder, const std::string& zipRoot, const fs::path& scratch) {
    fs::path zip = scratch / "archive.zip";
    std::string error;
    if (!ZipWriter::ZipFolder(folder.string(), zipRoot, zip.string(), error)) Fail(error);
    std::string bytes = ReadFile(zip);
    fs::remove(zip);
    return bytes;
}

bool Omitted(const QJsonObject& root, const char* name) {
    for (const QJsonValue& v : root["omit"].toArray())
        if (v.toString() == name) return true;
    return false;
}

bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void BuildInto(const QJsonObject& root, const fs::path& base, const Options& options, const fs::path& app,
               const std::string& name, std::vector<std::pair<std::string, std::string>>& beside) {
    fs::path contents = app / "Contents";
    fs::path resources = contents / "Resources";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(resources);

    std::string executable = root.contains("executable") ? Str(root["executable"].toString()) : name;
    if (!PlainName(executable)) Fail("bad executable name");
    fs::path exe = contents / "MacOS" / executable;
    std::error_code ec;
    fs::copy_file(options.installer, exe, ec);
    if (ec) Fail("cannot copy the installer " + options.installer + ": " + ec.message());
    fs::permissions(exe, fs::perms(0755), ec);

    WriteFile(contents / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "  <key>CFBundleExecutable</key><string>" + executable + "</string>\n"
              "  <key>CFBundleName</key><string>" + name + "</string>\n"
              "  <key>CFBundlePackageType</key><string>APPL</string>\n</dict>\n</plist>\n");

    if (!Omitted(root, "Data")) WriteFile(resources / "Data", ViewConst::Encrypt(DataRecord(root, base)));
    if (!Omitted(root, "TextData")) WriteFile(resources / "TextData", TextRecord(root, base));

    QJsonValue payload = root["payload"];
    if (!payload.isUndefined() && !payload.isNull()) {
        QJsonObject p = payload.isString() ? QJsonObject{{"folder", payload.toString()}} : payload.toObject();
        std::string zipRoot;
        if (p.contains("root")) {
            zipRoot = Str(p["root"].toString());
        } else {
            QJsonObject t = root["text"].toObject();
            zipRoot = FieldText(t["targetFolder"]);
            if (t["patch"].toBool() || t["patch"].toString() == "1") zipRoot += "Patch";
        }
        std::string zip = ZipBytes(Resolve(base, p["folder"].toString()), zipRoot, app);
        std::string stored = p["scramble"].toBool(true) ? ViewConst::Encrypt(zip) : zip;
        if (p.contains("split")) {
            // "Data#1" in the bundle; "Data#2" … and last "Data#End" beside it, as on the discs.
            const int pieces = p["split"].toObject()["pieces"].toInt();
            if (pieces < 2) Fail("a split payload needs \"pieces\" of at least 2");
            const std::size_t size = stored.size() / static_cast<std::size_t>(pieces);
            for (int k = 1; k <= pieces; ++k) {
                std::string piece = stored.substr((k - 1) * size, k == pieces ? std::string::npos : size);
                if (k == 1) WriteFile(resources / "Data#1", piece);
                else beside.emplace_back(k == pieces ? "Data#End" : "Data#" + std::to_string(k), std::move(piece));
            }
        } else {
            WriteFile(resources / "Data2", stored);
        }
    }

    for (const QJsonValue& v : root["resources"].toArray()) {
        QJsonObject r = v.toObject();
        std::string resName = Str(r["name"].toString());
        if (!PlainName(resName)) Fail("bad resource name '" + resName + "'");
        std::string bytes;
        if (r.contains("file")) {
            bytes = ReadFile(Resolve(base, r["file"].toString()));
        } else if (r.contains("folder")) {
            bytes = ZipBytes(Resolve(base, r["folder"].toString()), Str(r["root"].toString()), app);
        } else {
            bytes = Str(r["text"].toString());
        }
        if (r["scramble"].toBool()) bytes = ViewConst::Encrypt(bytes);
        WriteFile(resources / resName, bytes);
        if (r["executable"].toBool()) fs::permissions(resources / resName, fs::perms(0755), ec);
    }
}

}  // namespace

std::string EncodeHexText(const std::string& utf8) {
    static const char kHex[] = "0123456789ABCDEF";
    QString s = QString::fromStdString(utf8);
    std::string out = "$HTML$";
    for (QChar c : s) {
        unsigned u = c.unicode();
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
        if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
        out += (utf8[i] == '\n' || utf8[i] == '\r') ? '|' : utf8[i];
    }
    return out;
}

bool Build(const Options& options, std::string& bundle, std::string& error) {
    try {
        QFile file(QString::fromStdString(options.description));
        if (!file.open(QIODevice::ReadOnly)) Fail("cannot read " + options.description);
        QJsonParseError parseError;
        QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (!doc.isObject()) Fail(options.description + ": " + Str(parseError.errorString()));
        QJsonObject root = doc.object();
        std::string name = Str(root["name"].toString());
        if (!PlainName(name)) Fail("the description needs a plain \"name\"");
        fs::path base = fs::absolute(options.description).parent_path();

        fs::path out = fs::absolute(options.out);
        fs::create_directories(out);
        fs::path finalApp = out / (name + ".app");
        std::random_device rd;
        fs::path staging = out / ("." + name + ".app.partial-" + std::to_string(rd()));
        FolderGuard guard(staging);
        fs::create_directories(staging);
        std::vector<std::pair<std::string, std::string>> beside;
        BuildInto(root, base, options, staging, name, beside);

        std::error_code ec;
        fs::remove_all(finalApp, ec);
        fs::rename(staging, finalApp, ec);
        if (ec) Fail("cannot put the bundle in place: " + ec.message());
        guard.Release();
        if (!beside.empty()) {
            // Numbered pieces of an earlier, longer split would be joined too: they go first.
            for (int k = 2;; ++k) {
                fs::path stale = out / ("Data#" + std::to_string(k));
                if (!fs::is_regular_file(fs::symlink_status(stale))) break;
                fs::remove(stale, ec);
            }
            for (const auto& [pieceName, bytes] : beside) WriteFile(out / pieceName, bytes);
        }
        bundle = finalApp.string();
        return true;
    } catch (const BuildError& e) {
        error = e.message;
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

}  // namespace SetupBuilder
