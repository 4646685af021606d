// A small record file that says what a piece of work is about to do, so that the next run can
// finish or undo it after a crash. The process holding it keeps a lock on it for as long as the
// object lives; the lock ends with the process, also when the process is killed.
#pragma once
#include <memory>
#include <string>

namespace platform {

class RecordFile {
public:
    // Opens the file at the mac path, creating it (mode 0600) when missing, and takes its lock
    // without waiting. nullptr when another process holds it, or it cannot be opened.
    static std::unique_ptr<RecordFile> Lock(const std::string& macPath);
    ~RecordFile();   // releases the lock; the file stays
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    std::string Read() const;
    // How far a change goes before the call returns: into the system's cache (it survives our
    // crash or kill, not a power loss), or through to the disk, with the file's folder entry.
    enum class Reach { Cache, Disk };
    // Replaces the content.
    bool Write(const std::string& text, Reach reach = Reach::Disk);
    // Deletes the file, while its name is still this file (one put there since stays); the lock
    // ends with this object.
    void Remove(Reach reach = Reach::Disk);
    // Renames the file to the mac path (never over anything there), keeping its lock; false when
    // it cannot be renamed.
    bool MoveTo(const std::string& macPath);

    // For the platform's own hand-over of a record to another process, which keeps its lock.
    int Descriptor() const;
    std::string HostPath() const;

    // Writes the folder's entries through to the disk (after renames in it).
    static void SyncFolder(const std::string& macFolder);

    struct Impl;
    explicit RecordFile(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
