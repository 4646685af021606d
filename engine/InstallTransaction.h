// One installation of a folder, from setting the earlier installation aside to the moment the
// new one stands complete. A record beside the target (".<name>.install-record", locked while
// this run holds it) says beforehand what is about to happen:
//   aside <name>   the earlier installation, set aside as ".<name>.previous-<n>"
//   work <name>    the work folder ".<name>.install-work", where the archive is rebuilt and
//                  expanded (everything the expansion makes lands inside it)
//   state <s>      prepared (nothing of ours at the target), placed (the new folder is being or
//                  has been moved to the target), complete (it stands; only the set-aside copy
//                  is left to delete)
// Cancelling, a failure, or the next run after a crash reads it and undoes or finishes the work:
// exactly one installation stands afterwards, and only names of our own making are touched.
#pragma once
#include <memory>
#include <string>

namespace platform {
class RecordFile;
}

class InstallTransaction {
public:
    // Finishes or undoes what an earlier run left beside `target` (a folder path without a
    // trailing "/"): its work folder goes, a set-aside earlier installation comes back when
    // nothing stands at the target, and goes when a complete new one does. Does nothing while
    // another running installer holds the record.
    static void Recover(const std::string& target);

    // Takes the record for `target`; nullptr when another running installer holds it.
    static std::unique_ptr<InstallTransaction> Begin(const std::string& target);
    ~InstallTransaction();   // undoes the installation unless it was completed
    InstallTransaction(const InstallTransaction&) = delete;
    InstallTransaction& operator=(const InstallTransaction&) = delete;

    const std::string& Target() const { return target_; }
    // Moves whatever stands at the target aside; false when it cannot be moved.
    bool SetAsideExisting();
    // A fresh, empty work folder of ours beside the target; empty when it cannot be made.
    std::string MakeWorkFolder();
    // Moves `from` (inside the work folder) to the target; false when it cannot.
    bool Place(const std::string& from);
    // The installation stands: the work folder and the set-aside copy go. When the set-aside copy
    // cannot be deleted it is given a visible name beside the target, and its path is returned;
    // otherwise the empty text.
    std::string Complete();
    // Removes what this run made and puts the earlier installation back.
    void RollBack();

    InstallTransaction(const std::string& target, std::unique_ptr<platform::RecordFile> record);

private:
    void Save();

    std::string target_, base_, name_;
    std::unique_ptr<platform::RecordFile> record_;
    std::string aside_, work_, state_ = "prepared";
    bool finished_ = false;
};
