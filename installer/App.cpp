#include "installer/App.h"

#include "support/GlobalsLu.h"
#include "support/ViewConst.h"

App::App() = default;
App::~App() = default;

App* App::Current() {
    return dynamic_cast<App*>(platform::Application::Registered());
}

void App::Event_Open() {
    GlobalsLu::LumenoInit();
    // The installer never shows the quarantine prompt: it may run from anywhere.
    ViewConst::gIgnoreTranslocationError = true;
}

void App::ResetWrappedApp() {}
