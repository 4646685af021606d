// varno-forgetfs: a file system for tests that forgets what was not synced.
//
//   varno-forgetfs <backing folder> <store folder> <mount point> [-d]
//
// Mounted (FUSE, libfuse3's low-level interface) over <mount point>, it serves the tree found in
// <backing folder> when it starts, which it never changes; file bytes written afterwards live in
// <store folder>, the names and attributes in memory. Alongside the live tree it keeps the "disk":
// what a real disk would hold after a power loss at this instant. The commands of
// ForgetFsControl.h make everything durable (syncfs) or lose the power under one of two models;
// then it goes on serving what the disk held.
//
// What makes what durable (model a, the strict one):
// - fsync or fdatasync of a file: its bytes, size, mode, owner, times and extended attributes; not
//   its name: a new file's name is durable once its folder is synced.
// - fsync of a folder: the names in it as they are now (created, removed, renamed in or out,
//   linked) and its own attributes. A rename is one change: it becomes durable, the old name's
//   removal with it, when its destination folder is synced (or the file system); a sync of the
//   source folder alone keeps the old name on the disk until then.
// - syncfs (or sync): everything.
// A name made durable for a file whose bytes are not gives the file as the disk has it: empty when
// new. A folder not durable loses everything below it, whatever was synced there.
//
// Model (b), the delayed-allocation case: the journal keeps every change of names and attributes
// in the order they were made, so all of them survive; file bytes survive only as far as a sync of
// the file wrote them (a truncation is journalled: it stays). A new file never synced is empty.
//
// Identity: inode numbers are the file system's own (stable for the life of the mount, across
// power losses; never reused), and FS_IOC_GETVERSION gives each item a generation of its own.
// Birth times are not reported (libfuse 3.14 has no statx request).
// Locks (flock, fcntl) are kept by the kernel for the mount, as for any FUSE file system without
// lock requests. O_TMPFILE and syncfs, which libfuse 3.14 does not know, are answered by the loop
// of main where the kernel sends them (it sends O_TMPFILE; syncfs only to virtiofs, see
// SyncShim.cpp).
#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>
#include <linux/fs.h>
#include <linux/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/forgetfs/ForgetFsControl.h"

namespace {

struct Meta {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    timespec atime{}, mtime{}, ctime{};
    std::map<std::string, std::string> xattrs;
};

struct Node {
    fuse_ino_t id = 0;
    std::uint32_t generation = 0;
    mode_t type = 0;   // S_IFREG, S_IFDIR or S_IFLNK
    Meta live, durable;
    std::string link;
    // A file's bytes: host paths of the files that hold them live and on the disk (the same one
    // when the file is synced; empty for no bytes at all).
    std::string liveData, durableData;
    off_t shortestSinceSync = -1;   // the shortest the file was cut to since its last sync
    std::map<std::string, fuse_ino_t> kids, durableKids;
    nlink_t nlink = 0;   // live names
    int fd = -1;         // open on liveData
    int opens = 0;
};

// A rename whose destination folder has not been synced since.
struct Rename {
    fuse_ino_t from = 0, to = 0, id = 0;
    std::string fromName, toName;
};

struct Fs {
    std::string backing, store;
    std::unordered_map<fuse_ino_t, std::unique_ptr<Node>> nodes;
    fuse_ino_t nextId = FUSE_ROOT_ID + 1;
    unsigned long nextData = 0;
    std::vector<Rename> pending;
    std::mt19937 random{std::random_device{}()};
};
Fs g;

timespec Now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

bool Owned(const std::string& path) { return !path.empty() && path.rfind(g.store + "/", 0) == 0; }

Node* Find(fuse_ino_t id) {
    auto it = g.nodes.find(id);
    return it == g.nodes.end() ? nullptr : it->second.get();
}

Node& Make(mode_t type) {
    auto n = std::make_unique<Node>();
    n->id = g.nextId++;
    n->generation = static_cast<std::uint32_t>(g.random());
    n->type = type;
    Node& ref = *n;
    g.nodes[ref.id] = std::move(n);
    return ref;
}

void CloseData(Node& n) {
    if (n.fd >= 0) close(n.fd);
    n.fd = -1;
}

// An fd on the live bytes (-1 with errno when there are none or they cannot be opened).
int DataFd(Node& n) {
    if (n.fd >= 0) return n.fd;
    if (n.liveData.empty()) {
        errno = 0;
        return -1;
    }
    n.fd = open(n.liveData.c_str(), (Owned(n.liveData) ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    return n.fd;
}

off_t DataSize(Node& n) {
    if (n.liveData.empty()) return 0;
    struct stat st {};
    const int fd = DataFd(n);
    if (fd < 0 || fstat(fd, &st) != 0) return 0;
    return st.st_size;
}

// Copies `from` (empty: nothing) into a new file of the store; its path, or empty with errno.
std::string CopyToStore(const std::string& from) {
    const std::string path = g.store + "/d" + std::to_string(g.nextData++);
    const int out = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return {};
    bool ok = true;
    if (!from.empty()) {
        const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
        ok = in >= 0;
        std::vector<char> buffer(1 << 20);
        for (ssize_t r; ok && (r = read(in, buffer.data(), buffer.size())) != 0;) {
            if (r < 0) {
                ok = errno == EINTR;
                continue;
            }
            for (ssize_t w = 0; ok && w < r;) {
                const ssize_t k = write(out, buffer.data() + w, static_cast<std::size_t>(r - w));
                if (k < 0 && errno != EINTR) ok = false;
                if (k > 0) w += k;
            }
        }
        if (in >= 0) close(in);
    }
    close(out);
    if (!ok) {
        const int e = errno;
        unlink(path.c_str());
        errno = e;
        return {};
    }
    return path;
}

// Live bytes of their own, apart from the disk's, that may be written: an fd on them.
int WritableFd(Node& n) {
    if (n.liveData.empty() || n.liveData == n.durableData || !Owned(n.liveData)) {
        const std::string copy = CopyToStore(n.liveData);
        if (copy.empty()) return -1;
        CloseData(n);
        if (Owned(n.liveData) && n.liveData != n.durableData) unlink(n.liveData.c_str());
        n.liveData = copy;
    }
    return DataFd(n);
}

void Forget(const std::string& data, const Node& n) {
    if (Owned(data) && data != n.liveData && data != n.durableData) unlink(data.c_str());
}

// fsync of a file: its bytes and attributes reach the disk.
void SyncFile(Node& n) {
    n.durable = n.live;
    if (n.type != S_IFREG || n.liveData == n.durableData) {
        n.shortestSinceSync = -1;
        return;
    }
    const std::string old = n.durableData;
    n.durableData = n.liveData;
    n.shortestSinceSync = -1;
    Forget(old, n);
}

// fsync of a folder: its names as they are now (see above for renames) and its attributes.
void SyncFolder(Node& d) {
    std::map<std::string, fuse_ino_t> names = d.kids;
    for (const Rename& r : g.pending) {
        if (r.from != d.id || r.to == d.id || names.count(r.fromName)) continue;
        auto old = d.durableKids.find(r.fromName);
        if (old != d.durableKids.end() && old->second == r.id) names[r.fromName] = r.id;
    }
    d.durableKids = std::move(names);
    d.durable = d.live;
    // The renames into this folder are on the disk now, and with them the removal of the names
    // they (and earlier renames of the same item) left.
    std::vector<bool> done(g.pending.size(), false);
    for (std::size_t i = 0; i < g.pending.size(); ++i) {
        if (g.pending[i].to != d.id) continue;
        for (std::size_t j = 0; j <= i; ++j) {
            const Rename& r = g.pending[j];
            if (r.id != g.pending[i].id && j != i) continue;
            done[j] = true;
            if (r.from == d.id) continue;
            Node* from = Find(r.from);
            if (!from) continue;
            auto live = from->kids.find(r.fromName);
            if (live != from->kids.end() && live->second == r.id) continue;
            auto old = from->durableKids.find(r.fromName);
            if (old != from->durableKids.end() && old->second == r.id) from->durableKids.erase(old);
        }
    }
    std::vector<Rename> left;
    for (std::size_t i = 0; i < g.pending.size(); ++i)
        if (!done[i]) left.push_back(g.pending[i]);
    g.pending = std::move(left);
}

void SyncAll() {
    for (auto& [id, n] : g.nodes) {
        SyncFile(*n);
        n->durableKids = n->kids;
    }
    g.pending.clear();
}

// A syncfs of a program on the mount, said on the standard error (a test counts them).
void SyncAllSaid() {
    SyncAll();
    std::fputs("forgetfs: syncfs\n", stderr);
}

void CountNames(Node& d) {
    for (auto& [name, id] : d.kids) {
        Node* k = Find(id);
        if (!k) continue;
        if (k->type == S_IFDIR) CountNames(*k);
        else ++k->nlink;
    }
}

// The power goes; what the disk held is what there is, and all of it is on the disk.
void LosePower(bool namesToo) {
    for (auto& [id, n] : g.nodes) {
        Node& node = *n;
        if (namesToo) {
            node.kids = node.durableKids;
            node.live = node.durable;
        }
        if (node.type != S_IFREG) continue;
        CloseData(node);
        const std::string lost = node.liveData;
        node.liveData = node.durableData;
        Forget(lost, node);
        // A truncation is journalled: the bytes kept are cut to it.
        if (!namesToo && node.shortestSinceSync >= 0 && DataSize(node) > node.shortestSinceSync) {
            const int fd = WritableFd(node);
            if (fd >= 0 && ftruncate(fd, node.shortestSinceSync) != 0) perror("forgetfs: truncate");
        }
        CloseData(node);
        node.shortestSinceSync = -1;
    }
    SyncAll();
    for (auto& [id, n] : g.nodes)
        if (n->type != S_IFDIR) n->nlink = 0;
    CountNames(*Find(FUSE_ROOT_ID));
}

struct stat Stat(Node& n) {
    struct stat st {};
    st.st_ino = n.id;
    st.st_mode = n.type | (n.live.mode & 07777);
    st.st_uid = n.live.uid;
    st.st_gid = n.live.gid;
    st.st_atim = n.live.atime;
    st.st_mtim = n.live.mtime;
    st.st_ctim = n.live.ctime;
    st.st_blksize = 4096;
    if (n.type == S_IFDIR) {
        st.st_nlink = 2;
        for (auto& [name, id] : n.kids)
            if (Node* k = Find(id); k && k->type == S_IFDIR) ++st.st_nlink;
        st.st_size = 4096;
    } else if (n.type == S_IFLNK) {
        st.st_nlink = n.nlink;
        st.st_size = static_cast<off_t>(n.link.size());
    } else {
        st.st_nlink = n.nlink;
        st.st_size = DataSize(n);
    }
    st.st_blocks = (st.st_size + 511) / 512;
    return st;
}

fuse_entry_param Entry(Node& n) {
    fuse_entry_param e{};
    e.ino = n.id;
    e.generation = n.generation;
    e.attr = Stat(n);
    // Nothing cached in the kernel: after a power loss every name and attribute is asked again.
    e.attr_timeout = 0;
    e.entry_timeout = 0;
    return e;
}

void Touch(Node& n) { n.live.mtime = n.live.ctime = Now(); }

// The startup: the backing tree as it is, all of it on the disk.
fuse_ino_t Scan(const std::string& host, std::map<std::pair<dev_t, ino_t>, fuse_ino_t>& seen, bool top) {
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) return 0;
    if (auto it = seen.find({st.st_dev, st.st_ino}); it != seen.end() && !S_ISDIR(st.st_mode)) {
        ++Find(it->second)->nlink;
        return it->second;
    }
    Node* n = nullptr;
    if (top) {
        auto root = std::make_unique<Node>();
        root->id = FUSE_ROOT_ID;
        root->type = S_IFDIR;
        n = root.get();
        g.nodes[FUSE_ROOT_ID] = std::move(root);
    } else if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
        n = &Make(st.st_mode & S_IFMT);
    } else {
        return 0;
    }
    n->live.mode = st.st_mode & 07777;
    n->live.uid = st.st_uid;
    n->live.gid = st.st_gid;
    n->live.atime = st.st_atim;
    n->live.mtime = st.st_mtim;
    n->live.ctime = st.st_ctim;
    n->nlink = 1;
    seen[{st.st_dev, st.st_ino}] = n->id;
    if (S_ISLNK(st.st_mode)) {
        std::string text(4096, '\0');
        const ssize_t k = readlink(host.c_str(), text.data(), text.size());
        text.resize(k > 0 ? static_cast<std::size_t>(k) : 0);
        n->link = text;
    } else {
        char names[4096];
        const ssize_t k = llistxattr(host.c_str(), names, sizeof names);
        for (ssize_t at = 0; at < k; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
            const std::string name = names + at;
            if (name.rfind("user.", 0) != 0) continue;
            char value[4096];
            const ssize_t v = lgetxattr(host.c_str(), name.c_str(), value, sizeof value);
            if (v >= 0) n->live.xattrs[name] = std::string(value, static_cast<std::size_t>(v));
        }
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) n->liveData = n->durableData = host;
    if (S_ISDIR(st.st_mode)) {
        const fuse_ino_t self = n->id;
        if (DIR* d = opendir(host.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            closedir(d);
            for (const std::string& name : names)
                if (fuse_ino_t kid = Scan(host + "/" + name, seen, false)) Find(self)->kids[name] = kid;
        }
        n = Find(self);
        n->durableKids = n->kids;
    }
    n->durable = n->live;
    return n->id;
}

// ---- the requests ----

Node* FolderOr(fuse_req_t req, fuse_ino_t id) {
    Node* d = Find(id);
    if (!d) fuse_reply_err(req, ENOENT);
    else if (d->type != S_IFDIR) fuse_reply_err(req, ENOTDIR), d = nullptr;
    return d;
}

Node* NodeOr(fuse_req_t req, fuse_ino_t id) {
    Node* n = Find(id);
    if (!n) fuse_reply_err(req, ENOENT);
    return n;
}

void OpLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Node* d = FolderOr(req, parent);
    if (!d) return;
    auto it = d->kids.find(name);
    Node* n = it == d->kids.end() ? nullptr : Find(it->second);
    if (!n) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_entry_param e = Entry(*n);
    fuse_reply_entry(req, &e);
}

void OpForget(fuse_req_t req, fuse_ino_t, std::uint64_t) { fuse_reply_none(req); }
void OpForgetMulti(fuse_req_t req, std::size_t, fuse_forget_data*) { fuse_reply_none(req); }

void OpGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    Node* n = NodeOr(req, ino);
    if (!n) return;
    struct stat st = Stat(*n);
    fuse_reply_attr(req, &st, 0);
}

void OpSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int set, fuse_file_info*) {
    Node* n = NodeOr(req, ino);
    if (!n) return;
    if (set & FUSE_SET_ATTR_SIZE) {
        if (n->type != S_IFREG) {
            fuse_reply_err(req, n->type == S_IFDIR ? EISDIR : EINVAL);
            return;
        }
        if (attr->st_size != DataSize(*n)) {
            const int fd = WritableFd(*n);
            if (fd < 0 || ftruncate(fd, attr->st_size) != 0) {
                fuse_reply_err(req, errno ? errno : EIO);
                return;
            }
        }
        if (n->shortestSinceSync < 0 || attr->st_size < n->shortestSinceSync) n->shortestSinceSync = attr->st_size;
        n->live.mtime = Now();
    }
    if (set & FUSE_SET_ATTR_MODE) n->live.mode = attr->st_mode & 07777;
    if (set & FUSE_SET_ATTR_UID) n->live.uid = attr->st_uid;
    if (set & FUSE_SET_ATTR_GID) n->live.gid = attr->st_gid;
    if (set & FUSE_SET_ATTR_ATIME_NOW) n->live.atime = Now();
    else if (set & FUSE_SET_ATTR_ATIME) n->live.atime = attr->st_atim;
    if (set & FUSE_SET_ATTR_MTIME_NOW) n->live.mtime = Now();
    else if (set & FUSE_SET_ATTR_MTIME) n->live.mtime = attr->st_mtim;
    n->live.ctime = (set & FUSE_SET_ATTR_CTIME) ? attr->st_ctim : Now();
    struct stat st = Stat(*n);
    fuse_reply_attr(req, &st, 0);
}

void OpReadlink(fuse_req_t req, fuse_ino_t ino) {
    Node* n = NodeOr(req, ino);
    if (!n) return;
    if (n->type != S_IFLNK) fuse_reply_err(req, EINVAL);
    else fuse_reply_readlink(req, n->link.c_str());
}

// A new item named `name` in the folder `parent`; null (answered) when it cannot be.
Node* MakeIn(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t type, mode_t mode) {
    Node* d = FolderOr(req, parent);
    if (!d) return nullptr;
    if (d->kids.count(name)) {
        fuse_reply_err(req, EEXIST);
        return nullptr;
    }
    if (std::strlen(name) > 255) {
        fuse_reply_err(req, ENAMETOOLONG);
        return nullptr;
    }
    const fuse_ctx* ctx = fuse_req_ctx(req);
    Node& n = Make(type);
    d = Find(parent);
    n.live.mode = mode & 07777;
    n.live.uid = ctx->uid;
    n.live.gid = (d->live.mode & S_ISGID) ? d->live.gid : ctx->gid;
    if (type == S_IFDIR && (d->live.mode & S_ISGID)) n.live.mode |= S_ISGID;
    n.live.atime = n.live.mtime = n.live.ctime = Now();
    n.durable = n.live;
    n.nlink = 1;
    d->kids[name] = n.id;
    Touch(*d);
    return &n;
}

void OpMknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
    if (!S_ISREG(mode)) {
        fuse_reply_err(req, EPERM);
        return;
    }
    if (Node* n = MakeIn(req, parent, name, S_IFREG, mode)) {
        fuse_entry_param e = Entry(*n);
        fuse_reply_entry(req, &e);
    }
}

void OpMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    if (Node* n = MakeIn(req, parent, name, S_IFDIR, mode)) {
        fuse_entry_param e = Entry(*n);
        fuse_reply_entry(req, &e);
    }
}

void OpSymlink(fuse_req_t req, const char* text, fuse_ino_t parent, const char* name) {
    if (Node* n = MakeIn(req, parent, name, S_IFLNK, 0777)) {
        n->link = text;
        fuse_entry_param e = Entry(*n);
        fuse_reply_entry(req, &e);
    }
}

void OpLink(fuse_req_t req, fuse_ino_t ino, fuse_ino_t parent, const char* name) {
    Node* n = NodeOr(req, ino);
    Node* d = n ? FolderOr(req, parent) : nullptr;
    if (!d) return;
    if (n->type == S_IFDIR) {
        fuse_reply_err(req, EPERM);
        return;
    }
    if (d->kids.count(name)) {
        fuse_reply_err(req, EEXIST);
        return;
    }
    d->kids[name] = n->id;
    ++n->nlink;
    n->live.ctime = Now();
    Touch(*d);
    fuse_entry_param e = Entry(*n);
    fuse_reply_entry(req, &e);
}

void Unname(Node& d, const std::string& name, Node& n) {
    d.kids.erase(name);
    if (n.type != S_IFDIR && n.nlink > 0) --n.nlink;
    n.live.ctime = Now();
    Touch(d);
}

void OpUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Node* d = FolderOr(req, parent);
    if (!d) return;
    auto it = d->kids.find(name);
    Node* n = it == d->kids.end() ? nullptr : Find(it->second);
    if (!n) return (void)fuse_reply_err(req, ENOENT);
    if (n->type == S_IFDIR) return (void)fuse_reply_err(req, EISDIR);
    Unname(*d, name, *n);
    fuse_reply_err(req, 0);
}

void OpRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Node* d = FolderOr(req, parent);
    if (!d) return;
    auto it = d->kids.find(name);
    Node* n = it == d->kids.end() ? nullptr : Find(it->second);
    if (!n) return (void)fuse_reply_err(req, ENOENT);
    if (n->type != S_IFDIR) return (void)fuse_reply_err(req, ENOTDIR);
    if (!n->kids.empty()) return (void)fuse_reply_err(req, ENOTEMPTY);
    Unname(*d, name, *n);
    fuse_reply_err(req, 0);
}

void OpRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent, const char* newname,
              unsigned flags) {
    Node* from = FolderOr(req, parent);
    Node* to = from ? FolderOr(req, newparent) : nullptr;
    if (!to) return;
    if (flags & ~static_cast<unsigned>(RENAME_NOREPLACE | RENAME_EXCHANGE)) return (void)fuse_reply_err(req, EINVAL);
    auto it = from->kids.find(name);
    Node* n = it == from->kids.end() ? nullptr : Find(it->second);
    if (!n) return (void)fuse_reply_err(req, ENOENT);
    auto there = to->kids.find(newname);
    Node* old = there == to->kids.end() ? nullptr : Find(there->second);
    if (std::strlen(newname) > 255) return (void)fuse_reply_err(req, ENAMETOOLONG);
    if (flags & RENAME_EXCHANGE) {
        if (!old) return (void)fuse_reply_err(req, ENOENT);
        from->kids[name] = old->id;
        to->kids[newname] = n->id;
        g.pending.push_back({from->id, to->id, n->id, name, newname});
        g.pending.push_back({to->id, from->id, old->id, newname, name});
        n->live.ctime = old->live.ctime = Now();
        Touch(*from);
        Touch(*to);
        return (void)fuse_reply_err(req, 0);
    }
    if (old) {
        if (flags & RENAME_NOREPLACE) return (void)fuse_reply_err(req, EEXIST);
        if (old == n) return (void)fuse_reply_err(req, 0);
        if (n->type == S_IFDIR && old->type != S_IFDIR) return (void)fuse_reply_err(req, ENOTDIR);
        if (n->type != S_IFDIR && old->type == S_IFDIR) return (void)fuse_reply_err(req, EISDIR);
        if (old->type == S_IFDIR && !old->kids.empty()) return (void)fuse_reply_err(req, ENOTEMPTY);
        Unname(*to, newname, *old);
    }
    from->kids.erase(name);
    to->kids[newname] = n->id;
    g.pending.push_back({from->id, to->id, n->id, name, newname});
    n->live.ctime = Now();
    Touch(*from);
    Touch(*to);
    fuse_reply_err(req, 0);
}

void Opened(Node& n, fuse_file_info* fi) {
    fi->fh = 0;
    fi->keep_cache = 0;
    fi->direct_io = 0;
    ++n.opens;
}

void OpOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Node* n = NodeOr(req, ino);
    if (!n) return;
    if (n->type == S_IFDIR) return (void)fuse_reply_err(req, EISDIR);
    if ((fi->flags & O_TRUNC) && (fi->flags & O_ACCMODE) != O_RDONLY && n->type == S_IFREG) {
        if (DataSize(*n) > 0) {
            const int fd = WritableFd(*n);
            if (fd < 0 || ftruncate(fd, 0) != 0) return (void)fuse_reply_err(req, errno ? errno : EIO);
        }
        n->shortestSinceSync = 0;
        Touch(*n);
    }
    Opened(*n, fi);
    fuse_reply_open(req, fi);
}

void OpCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
    if (Node* n = MakeIn(req, parent, name, S_IFREG, mode)) {
        Opened(*n, fi);
        fuse_entry_param e = Entry(*n);
        fuse_reply_create(req, &e, fi);
    }
}

void OpRead(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, fuse_file_info*) {
    Node* n = NodeOr(req, ino);
    if (!n) return;
    const int fd = DataFd(*n);
    if (fd < 0) return (void)(errno ? fuse_reply_err(req, errno) : fuse_reply_buf(req, nullptr, 0));
    std::vector<char> buffer(size);
    ssize_t got = 0;
    while (static_cast<std::size_t>(got) < size) {
        const ssize_t r = pread(fd, buffer.data() + got, size - static_cast<std::size_t>(got), off + got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return (void)fuse_reply_err(req, errno);
        if (r == 0) break;
        got += r;
    }
    fuse_reply_buf(req, buffer.data(), static_cast<std::size_t>(got));
}

void OpWrite(fuse_req_t req, fuse_ino_t ino, const char* buf, std::size_t size, off_t off, fuse_file_info*) {
    Node* n = NodeOr(req, ino);
    if (!n) return;
    const int fd = WritableFd(*n);
    if (fd < 0) return (void)fuse_reply_err(req, errno ? errno : EIO);
    std::size_t put = 0;
    while (put < size) {
        const ssize_t w = pwrite(fd, buf + put, size - put, off + static_cast<off_t>(put));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return (void)fuse_reply_err(req, errno);
        put += static_cast<std::size_t>(w);
    }
    Touch(*n);
    fuse_reply_write(req, put);
}

void OpFlush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

void OpRelease(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    if (Node* n = Find(ino); n && --n->opens <= 0) {
        n->opens = 0;
        CloseData(*n);
    }
    fuse_reply_err(req, 0);
}

void OpFsync(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
    Node* n = NodeOr(req, ino);
    if (!n) return;
    if (n->type == S_IFDIR) SyncFolder(*n);
    else SyncFile(*n);
    fuse_reply_err(req, 0);
}

struct Listing {
    std::vector<std::pair<std::string, Node*>> items;
};

void OpOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Node* d = FolderOr(req, ino);
    if (!d) return;
    auto* l = new Listing;
    l->items.emplace_back(".", d);
    l->items.emplace_back("..", d);
    for (auto& [name, id] : d->kids)
        if (Node* k = Find(id)) l->items.emplace_back(name, k);
    fi->fh = reinterpret_cast<std::uint64_t>(l);
    fuse_reply_open(req, fi);
}

void OpReaddir(fuse_req_t req, fuse_ino_t, std::size_t size, off_t off, fuse_file_info* fi) {
    auto* l = reinterpret_cast<Listing*>(fi->fh);
    std::vector<char> buffer(size);
    std::size_t used = 0;
    for (std::size_t i = static_cast<std::size_t>(off); i < l->items.size(); ++i) {
        struct stat st {};
        st.st_ino = l->items[i].second->id;
        st.st_mode = l->items[i].second->type;
        const std::size_t k = fuse_add_direntry(req, buffer.data() + used, size - used, l->items[i].first.c_str(), &st,
                                                static_cast<off_t>(i + 1));
        if (k > size - used) break;
        used += k;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void OpReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    delete reinterpret_cast<Listing*>(fi->fh);
    fuse_reply_err(req, 0);
}

void OpFsyncdir(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
    Node* d = FolderOr(req, ino);
    if (!d) return;
    SyncFolder(*d);
    fuse_reply_err(req, 0);
}

void OpStatfs(fuse_req_t req, fuse_ino_t) {
    struct statvfs sv {};
    if (statvfs(g.store.c_str(), &sv) != 0) return (void)fuse_reply_err(req, errno);
    fuse_reply_statfs(req, &sv);
}

void OpSetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, std::size_t size, int flags) {
    Node* n = NodeOr(req, ino);
    if (!n) return;
    if (std::strncmp(name, "user.", 5) != 0 && std::strncmp(name, "trusted.", 8) != 0)
        return (void)fuse_reply_err(req, EOPNOTSUPP);
    const bool has = n->live.xattrs.count(name) > 0;
    if ((flags & XATTR_CREATE) && has) return (void)fuse_reply_err(req, EEXIST);
    if ((flags & XATTR_REPLACE) && !has) return (void)fuse_reply_err(req, ENODATA);
    n->live.xattrs[name] = std::string(value, size);
    n->live.ctime = Now();
    fuse_reply_err(req, 0);
}

void OpGetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, std::size_t size) {
    Node* n = NodeOr(req, ino);
    if (!n) return;
    auto it = n->live.xattrs.find(name);
    if (it == n->live.xattrs.end()) return (void)fuse_reply_err(req, ENODATA);
    if (size == 0) return (void)fuse_reply_xattr(req, it->second.size());
    if (size < it->second.size()) return (void)fuse_reply_err(req, ERANGE);
    fuse_reply_buf(req, it->second.data(), it->second.size());
}

void OpListxattr(fuse_req_t req, fuse_ino_t ino, std::size_t size) {
    Node* n = NodeOr(req, ino);
    if (!n) return;
    std::string names;
    for (auto& [name, value] : n->live.xattrs) names += name + '\0';
    if (size == 0) return (void)fuse_reply_xattr(req, names.size());
    if (size < names.size()) return (void)fuse_reply_err(req, ERANGE);
    fuse_reply_buf(req, names.data(), names.size());
}

void OpRemovexattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
    Node* n = NodeOr(req, ino);
    if (!n) return;
    if (n->live.xattrs.erase(name) == 0) return (void)fuse_reply_err(req, ENODATA);
    n->live.ctime = Now();
    fuse_reply_err(req, 0);
}

void OpIoctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void*, fuse_file_info*, unsigned flags, const void*,
             std::size_t, std::size_t outSize) {
    Node* n = NodeOr(req, ino);
    if (!n) return;
    if (flags & FUSE_IOCTL_COMPAT) return (void)fuse_reply_err(req, ENOSYS);
    if (cmd == static_cast<unsigned>(FS_IOC_GETVERSION)) {
        // As ext4 answers it: an int.
        if (outSize < sizeof n->generation) return (void)fuse_reply_err(req, EINVAL);
        return (void)fuse_reply_ioctl(req, 0, &n->generation, sizeof n->generation);
    }
    if (cmd == static_cast<unsigned>(forgetfs::kSyncAll)) SyncAllSaid();
    else if (cmd == static_cast<unsigned>(forgetfs::kLosePowerAll)) LosePower(true);
    else if (cmd == static_cast<unsigned>(forgetfs::kLosePowerData)) LosePower(false);
    else return (void)fuse_reply_err(req, ENOTTY);
    fuse_reply_ioctl(req, 0, nullptr, 0);
}

// O_TMPFILE (the kernel's FUSE_TMPFILE request, which libfuse 3.14 does not know): a file of no
// name, open, with its bytes apart from the disk's like any new file's; a link gives it a name.
// Answered here as the kernel expects a create to be: an entry and an open file.
void Tmpfile(int session, const fuse_in_header& in, const fuse_create_in& create) {
    struct {
        fuse_out_header header;
        fuse_entry_out entry;
        fuse_open_out open;
    } out{};
    out.header.unique = in.unique;
    Node* d = Find(in.nodeid);
    if (!d || d->type != S_IFDIR) {
        out.header.len = sizeof out.header;
        out.header.error = d ? -ENOTDIR : -ENOENT;
    } else {
        Node& n = Make(S_IFREG);
        n.live.mode = create.mode & 07777;
        n.live.uid = in.uid;
        n.live.gid = in.gid;
        n.live.atime = n.live.mtime = n.live.ctime = Now();
        n.durable = n.live;
        n.nlink = 0;
        n.opens = 1;
        const struct stat st = Stat(n);
        out.header.len = sizeof out;
        out.entry.nodeid = n.id;
        out.entry.generation = n.generation;
        fuse_attr& a = out.entry.attr;
        a.ino = st.st_ino;
        a.size = static_cast<std::uint64_t>(st.st_size);
        a.blocks = static_cast<std::uint64_t>(st.st_blocks);
        a.atime = static_cast<std::uint64_t>(st.st_atim.tv_sec);
        a.mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
        a.ctime = static_cast<std::uint64_t>(st.st_ctim.tv_sec);
        a.atimensec = static_cast<std::uint32_t>(st.st_atim.tv_nsec);
        a.mtimensec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
        a.ctimensec = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
        a.mode = st.st_mode;
        a.nlink = static_cast<std::uint32_t>(st.st_nlink);
        a.uid = st.st_uid;
        a.gid = st.st_gid;
        a.blksize = 4096;
    }
    if (write(session, &out, out.header.len) < 0) perror("forgetfs: reply");
}

void OpInit(void*, fuse_conn_info* conn) {
    conn->want |= FUSE_CAP_IOCTL_DIR;
    // Requests are read into memory, where the loop below can look at them.
    conn->want &= ~static_cast<unsigned>(FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_MOVE | FUSE_CAP_SPLICE_WRITE);
    conn->want &= ~static_cast<unsigned>(FUSE_CAP_WRITEBACK_CACHE);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <backing folder> <store folder> <mount point> [-d]\n", argv[0]);
        return 2;
    }
    // Ends (and unmounts) with the test that started it, whatever way that ends.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 1;
    g.backing = argv[1];
    g.store = argv[2];
    const std::string mountPoint = argv[3];
    const bool debug = argc > 4 && std::string(argv[4]) == "-d";
    std::map<std::pair<dev_t, ino_t>, fuse_ino_t> seen;
    if (Scan(g.backing, seen, true) != FUSE_ROOT_ID || Find(FUSE_ROOT_ID)->type != S_IFDIR) {
        std::fprintf(stderr, "forgetfs: cannot read the folder %s\n", argv[1]);
        return 1;
    }

    fuse_lowlevel_ops ops{};
    ops.init = OpInit;
    ops.lookup = OpLookup;
    ops.forget = OpForget;
    ops.forget_multi = OpForgetMulti;
    ops.getattr = OpGetattr;
    ops.setattr = OpSetattr;
    ops.readlink = OpReadlink;
    ops.mknod = OpMknod;
    ops.mkdir = OpMkdir;
    ops.symlink = OpSymlink;
    ops.link = OpLink;
    ops.unlink = OpUnlink;
    ops.rmdir = OpRmdir;
    ops.rename = OpRename;
    ops.open = OpOpen;
    ops.create = OpCreate;
    ops.read = OpRead;
    ops.write = OpWrite;
    ops.flush = OpFlush;
    ops.release = OpRelease;
    ops.fsync = OpFsync;
    ops.opendir = OpOpendir;
    ops.readdir = OpReaddir;
    ops.releasedir = OpReleasedir;
    ops.fsyncdir = OpFsyncdir;
    ops.statfs = OpStatfs;
    ops.setxattr = OpSetxattr;
    ops.getxattr = OpGetxattr;
    ops.listxattr = OpListxattr;
    ops.removexattr = OpRemovexattr;
    ops.ioctl = OpIoctl;

    std::vector<std::string> words = {argv[0], "-o", "fsname=forgetfs,subtype=forgetfs,allow_other,default_permissions"};
    if (debug) words.push_back("-d");
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(args.size()), args.data());
    fuse_session* se = fuse_session_new(&fargs, &ops, sizeof ops, nullptr);
    if (!se) return 1;
    if (fuse_set_signal_handlers(se) != 0 || fuse_session_mount(se, mountPoint.c_str()) != 0) {
        fuse_session_destroy(se);
        return 1;
    }
    // The loop of fuse_session_loop, with one request libfuse 3.14 does not know answered here:
    // the kernel's syncfs, where a kernel sends it to a FUSE daemon.
    fuse_buf buf{};
    int status = 0;
    while (!fuse_session_exited(se)) {
        const int r = fuse_session_receive_buf(se, &buf);
        if (r == -EINTR) continue;
        if (r <= 0) {
            status = r < 0 ? 1 : 0;
            break;
        }
        if (!(buf.flags & FUSE_BUF_IS_FD) && buf.mem && static_cast<std::size_t>(r) >= sizeof(fuse_in_header)) {
            const auto* in = static_cast<const fuse_in_header*>(buf.mem);
            if (debug) std::fprintf(stderr, "forgetfs: opcode %u\n", in->opcode);
            if (in->opcode == FUSE_SYNCFS) {
                SyncAllSaid();
                fuse_out_header out{};
                out.len = sizeof out;
                out.unique = in->unique;
                if (write(fuse_session_fd(se), &out, sizeof out) < 0) perror("forgetfs: reply");
                continue;
            }
            if (in->opcode == FUSE_TMPFILE && static_cast<std::size_t>(r) >= sizeof(fuse_in_header) + sizeof(fuse_create_in)) {
                Tmpfile(fuse_session_fd(se), *in, *reinterpret_cast<const fuse_create_in*>(in + 1));
                continue;
            }
        }
        fuse_session_process_buf(se, &buf);
    }
    std::free(buf.mem);
    fuse_session_unmount(se);
    fuse_remove_signal_handlers(se);
    fuse_session_destroy(se);
    return status;
}
