/*
 * Builds an installer bundle in hidden staging folders and only then moves it into the output
 * folder. Build reads and checks the description, and BuildInto lays out Contents/MacOS,
 * Info.plist and Contents/Resources. Files meant to sit next to the bundle go into a second
 * staging folder. Every failure below Build is thrown through Fail and caught in Build, where it
 * becomes one error line, while FolderGuard removes the staging folders left behind.
 */
#include "tools/SetupBuilder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "support/ViewConst.h"
#include "tools/ScrambledOutput.h"
#include "tools/ZipWriter.h"

namespace fs = std::filesystem;
using SetupDescription::Resource;
using SetupDescription::Setup;

namespace SetupBuilder {
namespace {

struct BuildError {
    std::string message;
};

// Never returns: the throw unwinds to Build, running each FolderGuard destructor on the way.
[[noreturn]] void Fail(const std::string& message) { throw BuildError{message}; }

// Removes a half-built folder unless released.
class FolderGuard {
public:
    explicit FolderGuard(fs::path p) : path_(std::move(p)) {}
    ~FolderGuard() {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    // With the path cleared, the destructor removes nothing; this is called once the folder has
    // been renamed into place.
    void Release() { path_.clear(); }
private:
    fs::path path_;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void WriteFile(const fs::path& p, const std::string& bytes) {
    ScrambledOutput out(p.string(), false);
    // Written unscrambled. A failed Write skips Close and leaves the destructor to close the file;
    // either failure throws.
    if (!out.Write(bytes.data(), bytes.size()) || !out.Close()) Fail("cannot write " + p.string());
}

// Copies `length` bytes of `in` (from where it stands) into `to`, piece by piece.
void CopyStream(std::FILE* in, std::uintmax_t length, const fs::path& to, bool scramble, const fs::path& from) {
    ScrambledOutput out(to.string(), scramble);
    if (!out.Ok()) Fail("cannot create " + to.string());
    std::vector<char> buffer(256u << 10);
    while (length > 0) {
        // Reads at most one 256 KiB buffer at a time; a length of 0 copies nothing and leaves an
        // empty file.
        std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(length, buffer.size()));
        std::size_t got = std::fread(buffer.data(), 1, want, in);
        // Running out of input before `length` bytes ends the copy with an error rather than a
        // shorter output.
        if (got == 0) Fail("cannot read " + from.string());
        // A failed Write stops the loop, and the failure then comes out of Close below.
        if (!out.Write(buffer.data(), got)) break;
        length -= got;
    }
    if (!out.Close()) Fail("cannot write " + to.string());
}

void CopyFile(const fs::path& from, const fs::path& to, bool scramble) {
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(from.c_str(), "rb"));
    if (!in) Fail("cannot read " + from.string());
    CopyStream(in.get(), fs::file_size(from), to, scramble, from);
}

void Zip(const fs::path& folder, const std::string& root, const fs::path& to, bool scramble) {
    std::string error;
    if (!ZipWriter::ZipFolderToFile(folder.string(), root, to.string(), scramble, error)) Fail(error);
}

// The payload: zipped and scrambled in one pass into "Data2", or, split, into a scratch file cut
// into "Data#1" (in the bundle) and the later pieces (into `beside`).
void WritePayload(const Setup& s, const fs::path& resources, const fs::path& beside) {
    const auto& p = s.payload;
    // Without pieces, the payload is zipped straight into the bundle, scrambled as the payload
    // asks.
    if (p.pieces == 0) return Zip(p.folder, p.root, resources / "Data2", p.scramble);
    fs::path whole = beside / "payload.zip";
    Zip(p.folder, p.root, whole, p.scramble);
    const std::uintmax_t total = fs::file_size(whole);
    // Every piece but the last takes total / pieces bytes, and the last also takes the remainder.
    // For example, 10 bytes in 3 pieces gives 3, 3 and 4.
    const std::uintmax_t size = total / static_cast<std::uintmax_t>(p.pieces);
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(whole.c_str(), "rb"));
    if (!in) Fail("cannot read " + whole.string());
    for (int k = 1; k <= p.pieces; ++k) {
        std::uintmax_t length = k == p.pieces ? total - size * (p.pieces - 1) : size;
        // Only the first piece goes inside the bundle. Middle pieces are numbered from 2, and the
        // last is named Data#End, all beside the bundle.
        fs::path to = k == 1 ? resources / "Data#1" : beside / (k == p.pieces ? "Data#End" : "Data#" + std::to_string(k));
        // Pieces are copied unscrambled because the zip was already scrambled when written; all
        // are read one after another from the same open stream.
        CopyStream(in.get(), length, to, false, whole);
    }
    in.reset();
    fs::remove(whole);
}

void BuildInto(const Setup& s, const Options& options, const fs::path& app, const fs::path& beside,
               SetupDescription::Problems& problems) {
    fs::path contents = app / "Contents";
    fs::path resources = contents / "Resources";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(resources);

    fs::path exe = contents / "MacOS" / s.executable;
    std::error_code ec;
    fs::copy_file(options.installer, exe, ec);
    if (ec) Fail("cannot copy the installer " + options.installer + ": " + ec.message());
    fs::permissions(exe, fs::perms(0755), ec);

    WriteFile(contents / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "  <key>CFBundleExecutable</key><string>" + s.executable + "</string>\n"
              "  <key>CFBundleName</key><string>" + s.name + "</string>\n"
              "  <key>CFBundlePackageType</key><string>APPL</string>\n</dict>\n</plist>\n");

    // The Data record is always scrambled, while TextData is written as it stands.
    if (s.writeData) WriteFile(resources / "Data", ViewConst::Encrypt(s.dataRecord));
    if (s.writeTextData) WriteFile(resources / "TextData", s.textRecord);
    if (s.payload.present) WritePayload(s, resources, beside);

    for (const Resource& r : s.resources) {
        fs::path to = resources / r.name;
        switch (r.kind) {
        case Resource::Kind::File: CopyFile(r.path, to, r.scramble); break;
        case Resource::Kind::Folder: Zip(r.path, r.root, to, r.scramble); break;
        case Resource::Kind::Text: WriteFile(to, r.scramble ? ViewConst::Encrypt(r.text) : r.text); break;
        }
        if (r.executable) fs::permissions(to, fs::perms(0755), ec);
    }
    for (const auto& w : s.webArchives) {
        if (w.folder) Zip(w.source, "", beside / w.fileName, false);
        else CopyFile(w.source, beside / w.fileName, false);
        // Only zipped folders are checked against the 10,000-byte size the warning names.
        if (w.folder && fs::file_size(beside / w.fileName) < 10000)
            problems.warnings.push_back(w.key + ": " + SetupDescription::SmallDownloadWarning(w.name));
    }
}

}  // namespace

bool Build(const Options& options, std::string& bundle, SetupDescription::Problems& problems) {
    Setup s;
    if (!SetupDescription::Read(options.description, options.lenient, s, problems)) return false;
    try {
        fs::path out = fs::absolute(options.out);
        fs::create_directories(out);
        fs::path finalApp = out / (s.name + ".app");
        // The random tag keeps the staging names of separate builds apart.
        const std::string tag = std::to_string(std::random_device()());
        // Everything is made in hidden staging folders, then moved into place.
        fs::path staging = out / ("." + s.name + ".app.partial-" + tag);
        fs::path beside = out / ("." + s.name + ".beside.partial-" + tag);
        // Both folders are removed if anything throws before release. Beside is never released, so
        // it is removed whenever this block is left, after its contents were moved out.
        FolderGuard guard(staging), besideGuard(beside);
        fs::create_directories(staging);
        fs::create_directories(beside);
        BuildInto(s, options, staging, beside, problems);

        std::error_code ec;
        // An earlier bundle of this name is removed only once the new one is complete, just before
        // the rename.
        fs::remove_all(finalApp, ec);
        fs::rename(staging, finalApp, ec);
        if (ec) Fail("cannot put the bundle in place: " + ec.message());
        guard.Release();
        if (s.payload.pieces > 0) {
            // Numbered pieces of an earlier, longer split would be joined too: they go first.
            for (int k = 2;; ++k) {
                // Walks Data#2, Data#3 and so on in the output folder, stopping at the first name
                // that is not a regular file; links are not followed.
                fs::path stale = out / ("Data#" + std::to_string(k));
                if (!fs::is_regular_file(fs::symlink_status(stale))) break;
                fs::remove(stale, ec);
            }
        }
        // Moves each staged side file, such as the pieces and web archives, into the output folder
        // next to the bundle.
        for (const auto& e : fs::directory_iterator(beside)) {
            fs::rename(e.path(), out / e.path().filename(), ec);
            if (ec) Fail("cannot put " + e.path().filename().string() + " in place: " + ec.message());
        }
        bundle = finalApp.string();
        return true;
    } catch (const BuildError& e) {
        // Errors from Fail keep their message; other exceptions, such as those from throwing
        // std::filesystem calls, give what().
        problems.errors.push_back(e.message);
    } catch (const std::exception& e) {
        problems.errors.push_back(e.what());
    }
    return false;
}

}  // namespace SetupBuilder
