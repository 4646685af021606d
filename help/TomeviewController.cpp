#include "help/TomeviewController.h"

#include "platform/launch/AppleEvents.h"
#include "platform/app/Keyboard.h"
#include "platform/launch/Launcher.h"
#include "platform/windows/MessageBox.h"
#include "platform/app/Ticks.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"

namespace {

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool HasSlash(const std::string& path) { return path.find('/') != std::string::npos; }

// The runtime folder with its trailing separator; empty while none is set.
std::string RuntimeFolderPrefix() {
    std::string prefix = ViewConst::TomeviewRuntimeFolderPath;
    if (!prefix.empty() && prefix.back() != '/') prefix += ViewConst::GetPathSeparator();
    return prefix;
}

// A relative path names an item in the folder holding the running application's bundle.
std::string Anchored(const std::string& path) {
    return IsAbsolute(path) ? path : ViewConst::GetApplicationPath() + path;
}

}  // namespace

void TomeviewController::Init(std::string viewerPath, std::string helpFilePath, std::string topic) {
    if (!ViewConst::FileExists(viewerPath) && ViewConst::ExtractFileExt(viewerPath).empty())
        viewerPath += ".app";
    fTomeviewPath = std::move(viewerPath);
    fHelpFilePath = std::move(helpFilePath);
    // Both paths lie inside the runtime folder, absolute ones too: a runtime folder may hold a
    // whole tree, "/Applications/Tomeview.app" included.
    const std::string prefix = RuntimeFolderPrefix();
    if (!prefix.empty()) {
        fHelpFilePath = prefix + fHelpFilePath;
        fTomeviewPath = prefix + fTomeviewPath;
    }
    fTopicID = std::move(topic);
}

void TomeviewController::SetTopic(const std::string& topic) { fTopicID = topic; }

std::string TomeviewController::GetTopic() { return fTopicID; }

bool TomeviewController::CheckFile(const std::string& path) {
    platform::FileItemRef item = GlobalsLu::MyGetFolderItem(Anchored(path));
    return item && item->Exists();
}

void TomeviewController::ShowTopic() {
    // The viewer is checked first: with both missing only its message shows.
    if (!CheckFile(fTomeviewPath)) {
        if (HasSlash(fTomeviewPath))
            platform::MsgBox("Tomeview was not found at: " + fTomeviewPath);
        else
            platform::MsgBox("Tomeview was not found in the folder containing this application.");
        return;
    }
    if (!CheckFile(fHelpFilePath)) {
        if (HasSlash(fHelpFilePath))
            platform::MsgBox("Help file not found at: " + fHelpFilePath);
        else
            platform::MsgBox("Help file was not found in the folder containing this application.");
        return;
    }
    if (!IsAbsolute(fTomeviewPath)) fTomeviewPath = ViewConst::GetApplicationPath() + fTomeviewPath;
    Launch(fTomeviewPath);
    OpenDocument();
}

void TomeviewController::Launch(const std::string& path) {
    // The viewer started here still runs: it comes forward and takes the topic as it is.
    if (fViewer && fViewerPath == path && !fViewer->Finished()) {
        fViewer->BringToFront();
        return;
    }
    fViewer.reset();
    if (platform::FileItemRef item = GlobalsLu::MyGetFolderItem(path)) {
        fViewer = platform::Launcher::Launch(*item);
        fViewerPath = path;
    }
    // Give the viewer time to start before it is sent the topic.
    const std::int64_t start = platform::Ticks();
    platform::SleepUntilTick(start + 121);
}

void TomeviewController::OpenDocument() {
    // The viewer is another process: a path relative to this application's folder means
    // nothing to it, so the event always carries the help file's full location.
    std::string document = ViewConst::CocoaToCarbonPath(Anchored(fHelpFilePath));
    if (!fTopicID.empty()) document += "/" + fTopicID;
    platform::AppleEvent event("Help", "TPID", kSignature);
    event.SetStringParam("----", document);
    event.SetTimeout(10);
    event.Send();   // no reply is read; a viewer that refuses it changes nothing here
}

void TomeviewController::ShowHelpFileAndTopic(const std::string& helpFilePath, const std::string& topic) {
    fHelpFilePath = helpFilePath;
    if (ViewConst::ExtractFilePath(helpFilePath).empty()) {
        const std::string prefix = RuntimeFolderPrefix();
        if (!prefix.empty()) fHelpFilePath = prefix + fHelpFilePath;
    }
    fTopicID = topic;
    ShowTopic();
}

void TomeviewController::Idle() {
    if (platform::Keyboard::AsyncKeyDown(kHelpKeyCode)) ShowTopic();
}

bool TomeviewController::MenuHelp(const std::string& topic) {
    if (!platform::Keyboard::AsyncKeyDown(kHelpKeyCode)) return true;
    SetTopic(topic);
    ShowTopic();
    return false;
}

void TomeviewController::TomeviewCommand(std::string& /*command*/) {}

void TomeviewController::Quit() {
    platform::AppleEvent event("Help", "CMDS", kSignature);
    event.SetStringParam("----", "TomeviewWindow:Quit");
    event.Send();   // the viewer is not started for this; no reply is read
}
