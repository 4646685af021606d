// Paths: absolute POSIX path strings, file items, the application's own place.
#include "support/ViewConst.h"

#include <algorithm>

#include "platform/app/Application.h"
#include "platform/launch/Process.h"
#include "support/GlobalsLu.h"
#include "support/TGatekeeperTranslocationDlg.h"

using platform::FileItem;
using platform::FileItemRef;
using platform::Text;
namespace Enc = platform::Encodings;

namespace ViewConst {

bool FileExists(const std::string& path) {
    FileItemRef item = GlobalsLu::MyGetFolderItem(path);
    return item && item->Exists();
}

bool DirectoryExists(const std::string& path) {
    try {
        if (path.empty()) return false;
        std::string p = path;
        DropTrailingPathSeparator(p);
        FileItemRef item = GlobalsLu::MyGetFolderItem(p);
        if (!item) return false;
        return item->IsFolder() && item->Exists();
    } catch (...) {
        return false;
    }
}

std::string MyAbsolutePath(const FileItemRef& item) {
    if (!item) return {};
    std::string p = item->Path();
    if (item->IsFolder() && !p.empty() && p.back() != '/') p += '/';
    return p;
}

std::string GetPathSeparator() { return "/"; }

void DropTrailingPathSeparator(std::string& path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
}

std::string ExtractFilePath(const std::string& path) {
    std::size_t i = path.rfind('/');
    return i == std::string::npos ? std::string() : path.substr(0, i + 1);
}

std::string MyExtractFilePath(const std::string& path) {
    std::string folder = ExtractFilePath(path);
    if (!folder.empty()) folder.pop_back();
    if (Enc::EqualsNoCase(ExtractFileExt(folder), ".app")) {
        folder = ExtractFilePath(folder);
        if (!folder.empty()) folder.pop_back();
    }
    return folder;
}

std::string ExtractFileName(const std::string& path) {
    std::size_t i = path.rfind('/');
    return i == std::string::npos ? path : path.substr(i + 1);
}

namespace {
// Byte offset of the extension's "." in the last component, npos when none.
std::size_t ExtensionDot(const std::string& path) {
    for (std::size_t i = path.size(); i-- > 0;) {
        if (path[i] == '/') return std::string::npos;
        if (path[i] == '.') return i;
    }
    return std::string::npos;
}
}  // namespace

std::string ExtractFileExt(const std::string& path) {
    std::size_t dot = ExtensionDot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
    std::size_t dot = ExtensionDot(path);
    return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

std::string DirectoryPathExtract(const std::string& path, std::int64_t level) {
    DebugConsole("DPE0");
    const char sep = '/';
    DebugConsole("DPE1");
    std::string result;
    std::size_t from = 0;
    for (std::int64_t count = 1; level >= 1; ++count) {
        std::size_t found = from <= path.size() ? path.find(sep, from) : std::string::npos;
        DebugConsole("DPE2");
        if (count == level) {
            result = found == std::string::npos ? path : path.substr(0, found);
            break;
        }
        if (found == std::string::npos) break;
        from = found + 1;
    }
    DebugConsole("DPE3");
    return result;
}

FileItemRef GetApplicationFolder() {
    FileItemRef system = FileItem::SystemFolder();
    FileItemRef root = system ? system->Parent() : nullptr;
    if (!root) throw NilObjectException("no boot volume");
    return root->Child("Applications");
}

namespace {
// The prompt asks for the real path and a password, then the application quits either way.
void RunQuarantinePrompt() {
    TGatekeeperTranslocationDlg dlg;
    dlg.ShowModal();
    if (Enc::EqualsNoCase(dlg.fBtnName, "OKBtn")) {
        if (!dlg.RemoveQuarantine()) {
            GlobalsLu::gErrorString =
                "QUARANTINE NOT REMOVED." + gLineBreak + gLineBreak +
                "The quarantine attribute could not be removed from: " + dlg.AppPathEdit()->Text();
            GlobalsLu::gConflictType = 999;
            GlobalsLu::PoseConflictDialog();
        }
    } else {
        dlg.AdminPasswordEdit()->ClearSecret();
    }
    platform::Application::Quit(0);
}
}  // namespace

std::string GetApplicationPath() {
    platform::Application* app = platform::Application::Registered();
    if (!app) throw NilObjectException("no application object is registered");
    // The process's executable is the registered application's (tests may set it).
    FileItemRef exe = platform::Process::ExecutableFile();
    if (!exe) throw NilObjectException("the application has no executable file");
    const std::string exePath = exe->Path();
    // The bundle is the folder above the executable's Contents/MacOS/, wherever a folder of a
    // similar name stands higher up the path.
    std::string exeFolder = ExtractFilePath(exePath);
    const std::string tail = "/Contents/MacOS/";
    std::string folder;
    if (exeFolder.size() >= tail.size() &&
        Enc::EqualsNoCase(std::string_view(exeFolder).substr(exeFolder.size() - tail.size()), tail)) {
        folder = ExtractFilePath(exeFolder.substr(0, exeFolder.size() - tail.size()));
    } else {
        folder = exeFolder;   // not inside a bundle: the executable's own folder
    }
    if (Pos("AppTranslocation", folder) > 0 && !gIgnoreTranslocationError) {
        RunQuarantinePrompt();
        return {};
    }
    return folder;
}

namespace {
// Every "/" turned into ":", every name kept as it is (UTF-8): a name Mac Roman cannot hold
// would otherwise reach the help viewer as question marks, naming no file. Neither character
// ever occurs inside a UTF-8 sequence, so the bytes can be replaced as they are.
std::string ColonPath(const std::string& path) {
    std::string colon = path;
    std::replace(colon.begin(), colon.end(), '/', ':');
    return colon;
}
}  // namespace

std::string CocoaToCarbonPath(const std::string& path) {
    if (path.empty()) return path;
    FileItemRef boot = FileItem::Volume(0);
    const std::string volume = boot ? boot->Name() : std::string();
    std::string text = path;
    if (text.size() >= 9 && Enc::EqualsNoCase(std::string_view(text).substr(0, 9), "/Volumes/")) {
        std::string rest = text.substr(9);
        std::size_t slash = rest.find('/');
        if (slash != std::string::npos && slash != 0) {
            if (rest.substr(0, slash) == volume) rest = rest.substr(slash);
            rest = ColonPath(rest);
        }
        text = rest;
    }
    if (!text.empty() && text[0] == '/') text = volume + ColonPath(text);
    return text;
}

}  // namespace ViewConst
