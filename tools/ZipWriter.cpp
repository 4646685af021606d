#include "tools/ZipWriter.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace ZipWriter {
namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFreer {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

unsigned ModeBits(fs::perms p) { return static_cast<unsigned>(p) & 07777u; }

bool AddEntry(archive* a, const fs::path& host, const std::string& name, std::string& error) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(host, ec);
    if (ec) {
        error = "cannot read " + host.string() + ": " + ec.message();
        return false;
    }
    std::unique_ptr<archive_entry, EntryFreer> entry(archive_entry_new());
    archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
    std::string content;
    if (fs::is_symlink(st)) {
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_perm(entry.get(), 0755);
        archive_entry_set_symlink_utf8(entry.get(), fs::read_symlink(host, ec).string().c_str());
    } else if (fs::is_directory(st)) {
        archive_entry_set_pathname_utf8(entry.get(), (name + "/").c_str());
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), ModeBits(st.permissions()));
    } else if (fs::is_regular_file(st)) {
        std::ifstream in(host, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) {
            error = "cannot read " + host.string();
            return false;
        }
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), ModeBits(st.permissions()));
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    } else {
        error = "not a file, folder or link: " + host.string();
        return false;
    }
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK) {
        error = archive_error_string(a) ? archive_error_string(a) : "cannot write entry";
        return false;
    }
    if (!content.empty() &&
        archive_write_data(a, content.data(), content.size()) != static_cast<la_ssize_t>(content.size())) {
        error = archive_error_string(a) ? archive_error_string(a) : "cannot write data";
        return false;
    }
    return true;
}

bool AddTree(archive* a, const fs::path& folder, const std::string& prefix, std::string& error) {
    std::vector<fs::path> children;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) children.push_back(e.path());
    if (ec) {
        error = "cannot list " + folder.string() + ": " + ec.message();
        return false;
    }
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) {
        std::string name = prefix.empty() ? child.filename().string() : prefix + "/" + child.filename().string();
        if (!AddEntry(a, child, name, error)) return false;
        if (fs::is_directory(fs::symlink_status(child)) && !AddTree(a, child, name, error)) return false;
    }
    return true;
}

}  // namespace

bool ZipFolder(const std::string& folder, const std::string& root, const std::string& zipPath,
               std::string& error) {
    if (!fs::is_directory(folder)) {
        error = "no such folder: " + folder;
        return false;
    }
    bool ok = false;
    {
        std::unique_ptr<archive, ArchiveCloser> a(archive_write_new());
        archive_write_set_format_zip(a.get());
        // Names are written as UTF-8, whatever the locale, with the UTF-8 flag on every name that is
        // not plain ASCII, so that every reader takes them as they are meant.
        archive_write_set_options(a.get(), "zip:compression=deflate,zip:hdrcharset=UTF-8");
        if (archive_write_open_filename(a.get(), zipPath.c_str()) != ARCHIVE_OK) {
            error = "cannot create " + zipPath;
            return false;
        }
        ok = true;
        if (!root.empty()) ok = AddEntry(a.get(), folder, root, error);
        ok = ok && AddTree(a.get(), folder, root, error);
        if (archive_write_close(a.get()) != ARCHIVE_OK && ok) {
            error = "cannot finish " + zipPath;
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
