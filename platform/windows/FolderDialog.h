// The folder-selection dialog. It shows the emulated Mac only (FolderBrowser): mac paths, a
// side bar of the Applications folder, the home folder, its Desktop and the volumes, a New
// Folder button, a line that says why a typed path or a step was refused, and a pick that is a
// mac path inside the emulated root (checked once more before it is returned).
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "platform/files/FileItem.h"

namespace platform {

struct FolderDialogOptions {
    std::string title;
    std::string actionCaption;
    std::string cancelCaption;
    FileItemRef initialFolder;
};

// The folder picked, or nullptr when cancelled. Answerable through the test hooks.
FileItemRef SelectFolder(const FolderDialogOptions& options);

// What a user sees of the open folder dialog and does in it, through its own widgets.
class FolderDialogView {
public:
    virtual ~FolderDialogView() = default;
    virtual std::string Title() const = 0;
    virtual std::string Where() const = 0;                  // the folder listed, a mac path
    virtual std::string PathText() const = 0;               // the path field as it reads
    virtual std::string NewFolderText() const = 0;          // the new folder's name field ("" when closed)
    virtual std::vector<std::string> Places() const = 0;    // the side bar's labels
    virtual std::vector<std::string> Folders() const = 0;   // the folders listed
    virtual std::string ActionCaption() const = 0;
    virtual std::string CancelCaption() const = 0;
    virtual bool ClickPlace(const std::string& label) = 0;
    virtual bool OpenFolder(const std::string& name) = 0;   // a double click
    virtual bool SelectItem(const std::string& name) = 0;   // a single click
    // Into the path field, then Return; refused, the typing stays in the field.
    virtual void TypePath(const std::string& text) = 0;
    virtual void EditPath(const std::string& text) = 0;     // into the path field, no Return
    // The New Folder button, the name typed into the field it opens, then Return; true when the
    // folder was made (it is then selected in the list). Refused, the field stays open with the
    // name in it.
    virtual bool NewFolder(const std::string& name) = 0;
    // The line under the list that says why the last step was refused ("" when none shows).
    virtual std::string Notice() const = 0;
    virtual bool Up() = 0;
    virtual void PressAction() = 0;
    virtual void PressCancel() = 0;
    virtual bool Screenshot(const std::string& hostPngPath) = 0;
};

// Tests: the next folder dialog shows and is handed to `user` (queued users go in turn, before
// any other answer). A user that leaves the dialog open fails the show.
void QueueFolderDialogUser(std::function<void(FolderDialogView&)> user);
void ClearFolderDialogUsers();

}  // namespace platform
