// The application object: the root of a running installer. Its Open handler runs the support
// library's start-up before any other installer code.
#pragma once
#include <memory>

#include "platform/app/Application.h"

class LuHelp;

class App : public platform::Application {
public:
    App();
    ~App() override;

    // The application object registered with the platform (nullptr before one is made). C++
    // cannot have a function named like the class, so the global accessor is this static.
    // It creates nothing.
    static App* Current();

    void Event_Open() override;
    // Kept for the application's interface; nothing calls it and it does nothing.
    void ResetWrappedApp();

    // The application's help link. The installer never assigns it, so it stays empty.
    std::shared_ptr<LuHelp> fHelp;
};
