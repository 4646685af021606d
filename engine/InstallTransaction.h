// One installation of a folder, from setting the earlier installation aside to the moment the
// new one stands complete. A record beside the target (".<name>.install-record", locked while
// this run holds it) says beforehand what is about to happen, and names every item the run makes
// or moves by what it is (device and inode, and for the folders the run made a token file
// written inside them before they move), not only by its name:
//   the work folder ".<name>.install-work", where the archive is rebuilt and expanded,
//   the earlier installation, set aside as ".<name>.previous-<n>",
//   the new folder placed at the target,
//   the files the post-install copies replace, set aside beside themselves, and the copies made.
// Every item is in the record before the step that makes or moves it. Cancelling, a failure, or
// the next run after a crash reads it and undoes or finishes the work, acting on an item only when
// it is the one the record names; anything else under our names is left where it is, and so is
// everything when the record is not whole and ours (it is renamed aside as damaged). The record's
// text is in InstallRecord, the settling in InstallSettling. The folder holding the target is held
// open for the run's whole life, and every step on the items beside the target is named relative
// to it: what was looked at there is what is acted on.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/InstallRecord.h"
#include "platform/files/FileTree.h"
#include "platform/files/HeldFolder.h"
#include "platform/files/RecordFile.h"

namespace platform {
class BinaryStream;
}

class InstallTransaction {
public:
    // Finishes or undoes what an earlier run left beside `target` (a folder path without a
    // trailing "/"), by its record. Does nothing while another running installer holds it.
    // With `freeSpaceLater`, what a finished run set aside (its earlier installation, a patch's
    // stash), whose removal only gives space back, is removed in the background (the record held
    // until it is gone), so that nothing waits for it.
    static void Recover(const std::string& target, bool freeSpaceLater = false);
    // The record's path beside `target`.
    static std::string RecordPath(const std::string& target);
    // In the process a run hands its unfinished removal to: finishes it by the record it was
    // handed (locked), and removes the record; the exit code.
    static int FinishHandedOver(std::unique_ptr<platform::RecordFile> record);

    // Takes the record for `target` (and first, when given, the record of `alsoHold`, the
    // installed folder a patch is laid over, so that no other installer works on either
    // meanwhile); nullptr when another running installer holds one of them.
    static std::unique_ptr<InstallTransaction> Begin(const std::string& target, const std::string& alsoHold = {});
    ~InstallTransaction();   // undoes the installation unless it was completed
    InstallTransaction(const InstallTransaction&) = delete;
    InstallTransaction& operator=(const InstallTransaction&) = delete;

    const std::string& Target() const { return target_; }
    // Moves whatever stands at the target aside; false when it cannot be moved.
    bool SetAsideExisting();
    // The earlier installation stays at its place until the new one is about to move in; its
    // files leave the system's cache meanwhile, so that the new installation's take their memory
    // rather than memory that stood unused. Nothing of it changes.
    void LetGoOfExisting();
    // True when something other than the item LetGoOfExisting saw stands at the target now:
    // another program's, which the installation does not set aside.
    bool ExistingChanged() const;
    // A fresh, empty work folder of ours beside the target; empty when it cannot be made.
    std::string MakeWorkFolder();
    const std::string& WorkFolder() const { return workPath_; }
    // Moves `from` (a folder inside the work folder) to the target; false when it cannot.
    bool Place(const std::string& from);
    // The placed folder has served (a patch folder, laid over the installed folder): it goes back
    // into the work folder, to be removed with it. False when it cannot be moved there.
    bool RetirePlaced();

    // Removes the folder Place put at the target, by its identity (a patch folder, once laid over
    // the installed folder); true when nothing of it is left. The record still names it: a
    // roll-back finds it gone.
    bool RemovePlaced();

    // Before a later step replaces or makes the item at `path` (any absolute path): what stands
    // there is set aside beside it under a name of ours, so that a roll-back can put it back.
    // False when something stands there and cannot be set aside.
    bool SetAsideItem(const std::string& path);
    // Before a step that changes the placed folder itself (a choice merged into it): the record is
    // written again, so that the next run, seeing the folder changed only just after it, knows the
    // change for this run's own and not the user's. `moving` names what the step moves and where
    // into (said in this write only: once the record is written again, all of it is older).
    void Touch(const std::vector<std::string>& moving = {});
    // Makes the folder at `path` and every missing folder on the way to it, each recorded first
    // (a roll-back removes them again while they are empty). False when one cannot be made.
    bool MakeFolders(const std::string& path);
    // A copy to `destination` (any absolute path where nothing stands now) is made in a folder of
    // the run's beside it: BeginCopy gives the path to copy to (empty when the folder cannot be
    // made), EndCopy records the copy and moves it into place, AbandonCopy removes what was
    // copied. Either way the folder goes.
    std::string BeginCopy(const std::string& destination);
    bool EndCopy(const std::string& destination);
    void AbandonCopy(const std::string& destination);
    // After a step that failed: what SetAsideItem set aside for `path` goes back at once, when
    // nothing took its place.
    void PutBack(const std::string& path);

    // The same for steps of many items (a patch laid over the installed folder, and a choice or
    // option merged into it): what stands at `path` is moved into a folder of this run's beside
    // the target, each item noted in a list inside it rather than in the record, and written
    // through once the step ends (Flush). Only items inside the installed folder are stashed:
    // the patch run's target is the patch folder, whose path is the installed folder's with
    // "Patch" after it. False when something stands there and cannot be moved.
    bool Stash(const std::string& path);
    void StashMade(const std::string& path);
    void Unstash(const std::string& path);
    void Flush();
    // Makes the folder at `path` inside the installed folder and every missing folder on the way,
    // each noted in the stash's list before it is made (a roll-back removes them again while
    // they are empty). False when one cannot be made.
    bool StashFolders(const std::string& path);
    // Makes the stash ready (its folder, its list, noted in the record), on the main thread,
    // before a step that stashes from a worker; false when it cannot be made.
    bool PrepareStash() { return MakeStash(); }
    // True when `path` lies inside the installed folder the stash is for.
    bool Stashes(const std::string& path) const;
    // Puts the run's own item `fresh` (in a folder of the run's, on the same file system) at
    // `path` by renaming it, what stood there stashed first; both are noted in the list before
    // either moves, so that a crash at any point leaves a list that undoes it. NotMoved when
    // nothing was changed because the two lie on different file systems (the caller copies).
    enum class Laid { Moved, NotMoved, Failed };
    Laid LayInPlace(const std::string& fresh, const std::string& path);
    // LayInPlace for many pairs of `fresh` and `path` at once; one outcome for each, in order.
    std::vector<Laid> LayAllInPlace(const std::vector<std::pair<std::string, std::string>>& items);

    // The installation stands: the work folder and the set-aside items go. When the set-aside
    // earlier installation cannot be deleted it is given a visible name beside the target, and
    // its path is returned; otherwise the empty text.
    std::string Complete();
    // Removes what this run made and puts back what it set aside.
    void RollBack();

    InstallTransaction(const std::string& target, std::shared_ptr<platform::HeldFolder> beside,
                       std::unique_ptr<platform::RecordFile> record);

private:
    // MakeWorkFolder, Place and Complete, each run on the worker as one step.
    std::string MakeWorkFolderSteps();
    bool PlaceSteps(const std::string& from);
    std::string CompleteSteps();
    void Save();
    void Save(platform::RecordFile::Reach reach);
    // How far the record's changes must go: through to the disk once it names anything of the
    // user's (an earlier installation, a replaced file, a patched folder), into the system's
    // cache while everything it names is the run's own.
    platform::RecordFile::Reach RecordReach();
    bool MakeStash();
    bool AppendStash(const std::string& line);
    // The list's lines appended since its last sync go through to the disk, before any item they
    // protect moves: a power loss must never leave a set-aside item the list does not name.
    bool SyncStash();

    std::string target_, name_, workPath_, heldTarget_;
    std::shared_ptr<platform::HeldFolder> beside_;   // the folder holding the target
    std::unique_ptr<platform::RecordFile> record_, held_;
    std::unique_ptr<InstallRecord> state_;
    std::string stashPath_;   // the stash folder once made
    std::unique_ptr<platform::BinaryStream> stashList_;   // its list, open for appending
    struct Stashed {
        std::string slot;
        platform::FileTree::Identity id;
    };
    std::unordered_map<std::string, Stashed> stashed_;   // by path: where each item went
    // The folders held for laying the items of one folder, and their paths.
    struct Holders {
        std::unique_ptr<platform::FileTree::Laying> laying;
        std::string from, to;
    };
    // What the list already notes for one item before it is laid (the slot its old item goes to).
    struct Noted {
        platform::FileTree::Identity made, old;
        std::string slot;
    };
    Laid LayOne(Holders& holders, const std::string& fresh, const std::string& path, const Noted* noted = nullptr);
    Holders laying_;
    // The stash's list, count and items, as workers laying side by side change them.
    std::mutex stashMutex_;
    int stashCount_ = 0;
    bool stashUnsynced_ = false;   // lines appended since the list's last sync
    // While the new installation is written, the set-aside earlier one's files are let go of by
    // the file cache on a thread of their own, until the new folder is placed or the run ends.
    void StopLettingGo();
    void LetGoOf(const std::string& name, const platform::FileTree::Identity& id);
    std::thread lettingGo_;
    platform::FileTree::Identity existing_;   // what stood at the target as the run began
    std::atomic<bool> stopLettingGo_{false};
    bool finished_ = false;
    bool usersItems_ = false;   // once true, stays so
    bool listedOnDisk_ = false;  // the user's list of pending installations names the target on the disk

public:
    // Moves `fresh`, an item the run made in a folder of its own on the same file system (an
    // archive expanded in the work folder), to `destination` (any absolute path where nothing
    // stands), as one step: noted as made before it moves, so that a roll-back or the next run
    // after a crash takes it out again; inside the installed folder a patch is laid over, noted in
    // the stash's list as LayInPlace notes it; inside the folder this run placed, part of that
    // folder, the record written just before and after. False when it cannot be moved (nothing
    // changed).
    bool PlaceMade(const std::string& fresh, const std::string& destination);
};
