// The folder-selection dialog.
#pragma once
#include <string>
#include "platform/FileItem.h"

namespace platform {

struct FolderDialogOptions {
    std::string title;
    std::string actionCaption;
    std::string cancelCaption;
    FileItemRef initialFolder;
};

// The folder picked, or nullptr when cancelled. Answerable through the test hooks.
FileItemRef SelectFolder(const FolderDialogOptions& options);

}  // namespace platform
