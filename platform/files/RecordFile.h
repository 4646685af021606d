// A small record file that says what a piece of work is about to do, so that the next run can
// finish or undo it after a crash. The process holding it keeps a lock on it for as long as the
// object lives; the lock ends with the process, also when the process is killed.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class HeldFolder;

class RecordFile {
public:
    // The largest record file that is read: twice the largest version any of ours writes, and far
    // more. A larger file is no record of ours, and is never read. Lock refuses one only when
    // asked to (`most`): a lock alone (a download's body file) is taken on a file of any size.
    static constexpr std::int64_t kMostBytes = 1 << 20;
    static constexpr std::int64_t kAnySize = -1;
    // Why Lock gave nothing.
    enum class Refusal {
        None,
        Busy,        // another process holds its lock
        NotOurs,     // not a plain file of one name owned by this account, or over `most`: it was
                     // not opened (a FIFO, a device, a link, another account's file)
        Unopenable,  // it could not be made or opened
    };
    // Opens the file at the mac path, creating it (mode 0600) when missing, and takes its lock
    // without waiting. nullptr when another process holds it, or it cannot be opened, or what
    // stands there is not ours (`why` says which).
    static std::unique_ptr<RecordFile> Lock(const std::string& macPath, Refusal* why = nullptr,
                                            std::int64_t most = kAnySize);
    // The same for the file `name` in a folder held open: every later step on it (its removal, a
    // rename, the sync of its folder's entries) is named relative to that folder, whatever is
    // renamed above it meanwhile.
    static std::unique_ptr<RecordFile> Lock(const HeldFolder& in, const std::string& name, Refusal* why = nullptr,
                                            std::int64_t most = kAnySize);
    ~RecordFile();   // releases the lock; the file stays
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // The content is a series of whole versions, each written after the one before, never over
    // it: a version is framed by its length and a checksum, so a write cut short by a kill or a
    // power loss leaves the version before it readable, and the file is never seen empty or half
    // written once anything has been written to it.
    //
    // The last whole version; the empty text when nothing was ever written (also when the file
    // holds only NUL bytes, or a first version cut short: what a power loss leaves of a file
    // whose first write never reached the disk); nothing when the file holds bytes but no whole
    // version (damaged, or not one of ours). Read in time linear in the file's size.
    std::optional<std::string> Read() const;
    // How far a change goes before the call returns: into the system's cache (it survives our
    // crash or kill, not a power loss), or through to the disk, with the file's folder entry.
    enum class Reach { Cache, Disk };
    // Adds `text` as the new version. The text is empty or ends with a line break, and no line of
    // it begins with the framing's tag ("varno-record "): false, nothing written, otherwise.
    bool Write(const std::string& text, Reach reach = Reach::Disk);
    // `text` as one version in the file's form, as Write adds it (for a test that writes a file
    // such as an earlier run would have left).
    static std::string Framed(const std::string& text);
    // The newest whole version in a record file's bytes, as Read gives it.
    static std::optional<std::string> NewestIn(const std::string& bytes);
    // Deletes the file, while its name is still this file (one put there since stays); the lock
    // ends with this object.
    void Remove(Reach reach = Reach::Disk);
    // Renames the file to the mac path (never over anything there), keeping its lock; false when
    // it cannot be renamed.
    bool MoveTo(const std::string& macPath);
    // Renames the file to `name` in the folder it is in (never over anything there).
    bool Rename(const std::string& name);

    // When the file was last written (nanoseconds since the epoch).
    std::int64_t ModifiedNs() const;
    // When the file last changed in any way, its content or its name (its change time, from the
    // same clock as every other item's, which no tool can set back): a reference that an item
    // changed later than the last write of the record was changed by someone else.
    std::int64_t ChangedNs() const;

    // The record handed over as the open descriptor `fd` (which this object then owns), locked by
    // the process that handed it, when the host path still names that very file; nullptr
    // otherwise (the descriptor is closed).
    static std::unique_ptr<RecordFile> Adopt(int fd, const std::string& hostPath);

    // For the platform's own hand-over of a record to another process, which keeps its lock.
    int Descriptor() const;
    std::string HostPath() const;

    // The bytes of a list of ours that is not a record (a list appended to line by line): only when
    // the item at the mac path is a plain file of one name, this account's, of at most `most`
    // bytes; nothing otherwise, and nothing else is opened (a FIFO, a device, a link). Linear in
    // its size.
    static std::optional<std::string> ReadOwn(const std::string& macPath, std::int64_t most);

    // Writes the folder's entries through to the disk (after renames in it).
    static void SyncFolder(const std::string& macFolder);

    struct Impl;
    explicit RecordFile(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
