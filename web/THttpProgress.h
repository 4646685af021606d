// The wait window of a web request: invisible and modal, it keeps the event loop running while
// the request goes on, and its one-second timer hides it (ending the caller's wait) once the
// request is done or the allowed number of seconds has passed.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/windows/Controls.h"
#include "platform/windows/Timer.h"
#include "platform/windows/Window.h"

class TLuHttp;

class THttpProgress : public platform::Window {
public:
    THttpProgress();   // applies the design and creates the controls; the timer runs from here

    void Layout();
    void CreateControls();

    platform::Label* Label1() const;
    platform::Timer* SecondTimer() const;

    void SecondTimer_Action(platform::Timer* timer);

    std::int64_t fSecond = 0;     // ticks so far, one a second
    std::int64_t fTimeout = 0;    // ticks allowed
    std::shared_ptr<TLuHttp> fLuHttp;

    static constexpr int kWidth = 112, kHeight = 64;
};
