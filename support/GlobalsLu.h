// The library's start-up, its path-to-item resolution, its message table and its one-button
// message and Yes/No question routines.
#pragma once
#include <cstdint>
#include <string>

#include "platform/files/FileItem.h"

namespace GlobalsLu {

// Code of the message PoseConflictDialog shows next: 0 none, 999 the text in gErrorString,
// else a row of the message table.
extern std::int64_t gConflictType;
extern std::string gErrorString;

// Sets ViewConst::gLineBreak to a line feed and makes a fresh ViewConst::gRandom.
void LumenoInit();

// The file item of an absolute path (it need not exist); nullptr for an empty or relative path.
platform::FileItemRef MyGetFolderItem(const std::string& path);

// The message table: title + 2 x gLineBreak + text, or a text alone; empty for a code with no row.
std::string MyGetString(std::int64_t code);

// One-button message of gConflictType on the shared MessageModal (nothing for code 0).
void PoseConflictDialog();
// Information text on the shared MessageModal; sets gConflictType to 0 afterwards.
void LuPoseInfoDialog(const std::string& text);
// Asks a Yes/No question in a window of its own; true for Yes.
bool YesNoDlg(const std::string& question);

}  // namespace GlobalsLu
