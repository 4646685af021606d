/*
 * Streams a folder into a zip archive through libarchive, with WriteToOutput as the write callback
 * that feeds a ScrambledOutput. ZipFolder opens the archive and optionally adds the root folder as
 * an entry. Writer::AddTree then walks the folder in sorted order, calling AddEntry for each child
 * and recursing into real directories. Writer keeps only the first error, and ZipFolderToFile
 * removes its output file on any failure.
 */
#include "tools/ZipWriter.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "tools/ScrambledOutput.h"

namespace fs = std::filesystem;

namespace ZipWriter {
namespace {

constexpr std::size_t kReadPiece = 256u << 10;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFreer {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

la_ssize_t WriteToOutput(archive*, void* client, const void* buffer, size_t length) {
    auto* out = static_cast<ScrambledOutput*>(client);
    // Returning -1 tells libarchive the write failed; a success reports the whole length.
    return out->Write(buffer, length) ? static_cast<la_ssize_t>(length) : -1;
}

// Keeps only the permission, setuid, setgid and sticky bits (07777).
unsigned ModeBits(fs::perms p) { return static_cast<unsigned>(p) & 07777u; }

std::string ArchiveError(archive* a, const char* fallback) {
    const char* s = archive_error_string(a);
    return s ? s : fallback;
}

struct Writer {
    archive* a;
    std::vector<char> buffer = std::vector<char>(kReadPiece);
    std::string error;

    bool Fail(const std::string& message) {
        // Only the first message is kept, so a later failure that follows from it doesn't hide the
        // cause.
        if (error.empty()) error = message;
        return false;
    }

    bool AddEntry(const fs::path& host, const std::string& name) {
        std::error_code ec;
        fs::file_status st = fs::symlink_status(host, ec);
        if (ec) return Fail("cannot read " + host.string() + ": " + ec.message());
        std::unique_ptr<archive_entry, EntryFreer> entry(archive_entry_new());
        auto when = fs::last_write_time(host, ec);
        // Falls back to the current time when the file's time can't be read.
        std::time_t mtime = ec ? std::time(nullptr)
                               : std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(when)));
        // Links always get the current time, since last_write_time follows the link to its target.
        if (fs::is_symlink(st)) mtime = std::time(nullptr);
        archive_entry_set_mtime(entry.get(), mtime, 0);
        std::unique_ptr<std::FILE, FileCloser> in;
        if (fs::is_symlink(st)) {
            archive_entry_set_pathname_utf8(entry.get(), name.c_str());
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0755);
            // The link's target text is stored as it is, not followed; a failed read leaves it
            // empty.
            archive_entry_set_symlink_utf8(entry.get(), fs::read_symlink(host, ec).string().c_str());
        } else if (fs::is_directory(st)) {
            // Folder entry names end in '/'.
            archive_entry_set_pathname_utf8(entry.get(), (name + "/").c_str());
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), ModeBits(st.permissions()));
        } else if (fs::is_regular_file(st)) {
            in.reset(std::fopen(host.c_str(), "rb"));
            if (!in) return Fail("cannot read " + host.string());
            archive_entry_set_pathname_utf8(entry.get(), name.c_str());
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), ModeBits(st.permissions()));
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(fs::file_size(host, ec)));
        } else {
            return Fail("not a file, folder or link: " + host.string());
        }
        // Warnings from the header write are accepted; only results below ARCHIVE_WARN fail.
        if (archive_write_header(a, entry.get()) < ARCHIVE_WARN) return Fail(ArchiveError(a, "cannot write an entry"));
        // Links and folders carry no data.
        if (!in) return true;
        while (true) {
            std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
            if (got == 0) break;
            if (archive_write_data(a, buffer.data(), got) != static_cast<la_ssize_t>(got))
                return Fail(ArchiveError(a, "cannot write data"));
        }
        // fread returning 0 ends the loop at end of file and on error alike; ferror tells the two
        // apart.
        if (std::ferror(in.get())) return Fail("cannot read " + host.string());
        return true;
    }

    bool AddTree(const fs::path& folder, const std::string& prefix) {
        std::vector<fs::path> children;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) children.push_back(e.path());
        if (ec) return Fail("cannot list " + folder.string() + ": " + ec.message());
        // Sorting gives the same entry order on every run, whatever order the directory lists in.
        std::sort(children.begin(), children.end());
        for (const fs::path& child : children) {
            std::string name = prefix.empty() ? child.filename().string() : prefix + "/" + child.filename().string();
            if (!AddEntry(child, name)) return false;
            // symlink_status keeps links to folders from being descended into, because AddEntry
            // stored them as links.
            if (fs::is_directory(fs::symlink_status(child)) && !AddTree(child, name)) return false;
        }
        return true;
    }
};

}  // namespace

bool ZipFolder(const std::string& folder, const std::string& root, ScrambledOutput& out, std::string& error) {
    if (!fs::is_directory(folder)) {
        error = "no such folder: " + folder;
        return false;
    }
    std::unique_ptr<archive, ArchiveCloser> a(archive_write_new());
    archive_write_set_format_zip(a.get());
    // Names are written as UTF-8, whatever the locale, with the UTF-8 flag on every name that is
    // not plain ASCII, so that every reader takes them as they are meant.
    archive_write_set_options(a.get(), "zip:compression=deflate,zip:hdrcharset=UTF-8");
    // The output buffers on its own: libarchive hands over whatever it has at once.
    archive_write_set_bytes_per_block(a.get(), 0);
    // The archive gets &out as its client pointer, so `out` must outlive the archive.
    if (archive_write_open2(a.get(), &out, nullptr, WriteToOutput, nullptr, nullptr) != ARCHIVE_OK) {
        error = ArchiveError(a.get(), "cannot start the archive");
        return false;
    }
    Writer w{a.get()};
    // With a root, the folder itself becomes the top entry named root and every child goes under
    // it. With no root, the children sit at the archive's top.
    bool ok = (root.empty() || w.AddEntry(folder, root)) && w.AddTree(folder, root);
    // The archive is closed even after a failed entry. A close error changes the result only when
    // nothing failed before it.
    if (archive_write_close(a.get()) != ARCHIVE_OK && ok) ok = w.Fail(ArchiveError(a.get(), "cannot finish the archive"));
    if (!ok) error = w.error.empty() ? "cannot write the archive" : w.error;
    return ok;
}

bool ZipFolderToFile(const std::string& folder, const std::string& root, const std::string& zipPath,
                     bool scramble, std::string& error) {
    bool ok = false;
    {
        // The inner block ends out's lifetime, closing the file, before a failed file is removed.
        ScrambledOutput out(zipPath, scramble);
        if (!out.Ok()) {
            error = "cannot create " + zipPath;
            return false;
        }
        ok = ZipFolder(folder, root, out, error);
        // A failed Close, such as an error on the last flush, fails even a good archive; an
        // earlier error keeps its own message.
        if (!out.Close() && ok) {
            error = "cannot write " + zipPath;
            ok = false;
        }
    }
    if (!ok) {
        std::error_code ec;
        fs::remove(zipPath, ec);
    }
    return ok;
}

}  // namespace ZipWriter
