// The link to the external help viewer Tomeview (signature "tmvw"): knows where the viewer and
// one help file lie and which topic is current; starts the viewer and sends it the help file
// and topic by Apple event, or a command to quit. No base class and no constructor: Init fills
// it. A viewer it started is started only once: while it runs, it is brought to the front.
// Main thread only.
#pragma once
#include <memory>
#include <string>

#include "platform/launch/Launcher.h"

class TomeviewController {
public:
    virtual ~TomeviewController() = default;

    virtual void ShowTopic();
    virtual void Init(std::string viewerPath, std::string helpFilePath, std::string topic);
    virtual void SetTopic(const std::string& topic);
    virtual void Idle();
    virtual std::string GetTopic();
    // False when F1 was held and the topic has been shown; true otherwise (nothing done).
    virtual bool MenuHelp(const std::string& topic);
    virtual void ShowHelpFileAndTopic(const std::string& helpFilePath, const std::string& topic);
    virtual void TomeviewCommand(std::string& command);
    virtual void Quit();

    // The viewer's signature and the key that asks for help.
    static constexpr const char* kSignature = "tmvw";
    static constexpr int kHelpKeyCode = 122;   // F1

protected:
    virtual void Launch(const std::string& path);
    virtual bool CheckFile(const std::string& path);
    virtual void OpenDocument();

    // Read by the tests and by subclasses; callers use the methods above.
    const std::string& TomeviewPath() const { return fTomeviewPath; }
    const std::string& HelpFilePath() const { return fHelpFilePath; }

private:
    std::string fTomeviewPath;
    std::string fHelpFilePath;
    std::string fTopicID;
    // The viewer this controller started and where from: while it runs it is brought forward
    // instead of being started again.
    std::unique_ptr<platform::LaunchHandle> fViewer;
    std::string fViewerPath;
};
