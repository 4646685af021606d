/*
 * Keeps the library's message table and the two globals that choose a message, and shows messages
 * on the shared MessageModal. MyGetString joins a row's title and text with two copies of
 * ViewConst::gLineBreak, which stays empty until LumenoInit sets it. PoseConflictDialog turns
 * gConflictType into text through MessageTextOf and shows it with a single OK button.
 * LuPoseInfoDialog does the same for a given text. YesNoDlg passes its question through the same
 * globals.
 */
#include "support/GlobalsLu.h"

#include <memory>

#include "platform/app/Ticks.h"
#include "support/MessageModal.h"
#include "support/ViewConst.h"

namespace GlobalsLu {

std::int64_t gConflictType = 0;
std::string gErrorString;

// Each call makes a new generator for gRandom; code that already copied the old shared pointer
// keeps using the old one.
void LumenoInit() {
    ViewConst::gLineBreak = std::string(1, '\n');
    ViewConst::gRandom = std::make_shared<platform::Random>();
}

// Only the first character is checked, so "" and "docs/a" give nullptr, while any path beginning
// with "/" goes on to FileItem::FromPath.
platform::FileItemRef MyGetFolderItem(const std::string& path) {
    if (path.empty() || path[0] != '/') return nullptr;
    return platform::FileItem::FromPath(path);
}

namespace {
// Each code appears in one row only, and MyGetString stops at the first match.
struct Row {
    std::int64_t code;
    const char* title;   // nullptr: a one-part row
    const char* text;
};

// The library's own messages. Several texts end in a blank (a name or path follows), one begins
// with a blank (a number goes in front).
const Row kRows[] = {
    {-1, nullptr, "UNKNOWN ERROR. "},
    {1, "TOO MANY LINES.", "This file contains more lines of text then this application is configured to support."},
    {2, "TOO MUCH TEXT.", "This command failed because it would add more text than this application is configured to support."},
    {3, "READONLY.", "This read only text cannot be edited."},
    {4, "LIVE SCROLL REQUIRED.", "LuEdit requires that the live scroll property must be set on the horizontal and/or vertical scrollbars."},
    {5, "SAVE CHANGES.", "Do you want to save editing changes before closing file: "},
    {6, nullptr, "Continue search from beginning of document?"},
    {7, nullptr, " replacements made."},
    {8, "FOCUS REQUIRED.", "LuEdit requires that the AcceptFocus property be set on the Canvas control."},
    {26, "DELETE FILE.", "Do you want to permanently delete this chart or data file from the Chart folder?"},
    {27, "CANNOT CREATE FILE.", "The specified chart or data file could not be created (may already exist or not enough disk space)."},
    {28, "CANNOT CREATE FILE.", "This file may currently be opened by another application: "},
    {29, "DATAFILE ERROR.", "Unable to write data file: "},
    {30, "INVALID DIMENSION.", "Original dimension restored.  Valid dimension takes the form A or A|B where A and B are integers."},
    {31, "REPLACE CHART FILE.", "A chart with this file name already exists.  Click YES to replace it, NO to use a different file name or CANCEL to abort the save."},
    {32, "CHART TOO BIG.", "Due to its size, the chart exceeds the bitmap capacity of this machine."},
    {33, "FILE NOT FOUND.", "Unable to locate file: "},
    {34, "VOLUME NOT FOUND.", "This volume does not exist: "},
    {35, "FOLDER NOT FOUND.", "This folder does not exist: "},
    {36, "FILE ALREADY EXISTS.", "A file already exists at this path: "},
    {37, "FILE WILL NOT OPEN.", "The referenced file could not be opened.  It may be locked by another user."},
    {38, nullptr, "Cannot open or read image file."},
    {39, "INSUFFICIENT RAM.", "Unable to process picture due to RAM shortage."},
};

// The text of a message code as the dialogs show it: 999 is the caller's text, an empty row
// becomes "UNKNOWN ERROR. ".
std::string MessageTextOf(std::int64_t code) {
    // For example, code 5 gives "SAVE CHANGES." followed by two line breaks and its text. Code 12
    // has no row, so its empty result is replaced by row -1. Code 999 with an empty gErrorString
    // stays empty.
    std::string text = code == 999 ? gErrorString : MyGetString(code);
    if (code != 999 && text.empty()) text = MyGetString(-1);
    return text;
}

// Btn1 and Btn2 are only hidden on the shared window, so a later caller that needs them must show
// them again. Btn3 becomes the default button, so Return presses it, and its caption "OK" is what
// fBtnName records.
void ShowOneButton(MessageModal* w) {
    w->Btn1()->SetVisible(false);
    w->Btn2()->SetVisible(false);
    auto* ok = w->Btn3();
    ok->SetCaption("OK");
    ok->SetDefault(true);
    ok->SetVisible(true);
    ViewConst::DoShowModal(w);
}
}  // namespace

std::string MyGetString(std::int64_t code) {
    for (const Row& row : kRows) {
        if (row.code != code) continue;
        if (!row.title) return row.text;
        // The line break is read now, not when the table was made.
        return std::string(row.title) + ViewConst::gLineBreak + ViewConst::gLineBreak + row.text;
    }
    // Code 0, codes 9 to 25 and any other code not in the table end up here.
    return {};
}

// The window title is not set here, so it shows whatever title the shared window was last given,
// for instance LuPoseInfoDialog's.
void PoseConflictDialog() {
    if (gConflictType == 0) return;
    std::string text = MessageTextOf(gConflictType);
    MessageModal* w = MessageModal::SharedInstance();
    w->MessageText()->SetText(text);
    w->fIsInfoDialog = false;
    ShowOneButton(w);
}

void LuPoseInfoDialog(const std::string& text) {
    MessageModal* w = MessageModal::SharedInstance();
    w->SetTitle("Information Message");
    w->MessageText()->SetText(text);
    w->fIsInfoDialog = true;
    ShowOneButton(w);
    // This runs after ShowOneButton, so any pending conflict code is dropped and a later
    // PoseConflictDialog shows nothing.
    gConflictType = 0;
}

bool YesNoDlg(const std::string& question) {
    gErrorString = question;
    // In MessageTextOf, code 999 reads gErrorString. Once the answer is in, the code goes back to
    // 0, so the question is not shown again as a conflict message.
    gConflictType = 999;
    bool yes = ViewConst::YesNoDialog(999);
    gConflictType = 0;
    return yes;
}

}  // namespace GlobalsLu
