#include "platform/app/BackgroundWork.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/app/Application.h"
#include "platform/app/EventLoops.h"

namespace platform {
namespace {

constexpr int kPollMs = 15;

struct Shared {
    CancelToken token;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    // The loop that waits for the work, while it waits: the worker wakes it when it ends, so that
    // a step ends when its work does, not at the next poll.
    std::mutex waiting;
    std::condition_variable ended;
    QEventLoop* loop = nullptr;

    void Finish() {
        std::lock_guard<std::mutex> lock(waiting);
        done.store(true);
        ended.notify_all();
        // Posted under the lock: the loop cannot go away in between. A loop gone by the time the
        // call would run takes its posted calls with it.
        if (loop) QMetaObject::invokeMethod(loop, [l = loop] { l->exit(0); }, Qt::QueuedConnection);
    }
};

// Makes `loop` the one the worker wakes for the life of a scope.
class WakeOn {
public:
    WakeOn(Shared* shared, QEventLoop* loop) : shared_(shared) {
        if (!shared_) return;
        std::lock_guard<std::mutex> lock(shared_->waiting);
        shared_->loop = loop;
    }
    ~WakeOn() {
        if (!shared_) return;
        std::lock_guard<std::mutex> lock(shared_->waiting);
        shared_->loop = nullptr;
    }
    WakeOn(const WakeOn&) = delete;
    WakeOn& operator=(const WakeOn&) = delete;

private:
    Shared* shared_;
};

// Most steps are a file-system call or two and end within a millisecond: waited for briefly
// before any event loop is built, far below what the eye would see as a frozen window.
constexpr auto kBriefWait = std::chrono::milliseconds(2);

bool EndedBriefly(Shared& shared) {
    std::unique_lock<std::mutex> lock(shared.waiting);
    return shared.ended.wait_for(lock, kBriefWait, [&] { return shared.done.load(); });
}

// Runs events until `stop` answers true; a quit ends the wait early only when `quitEnds` is set
// (the loop is then registered, so that Application::Quit ends it at once).
// `wakeDescriptor`, when given, also ends the loop as soon as it turns readable.
void RunEventsUntil(const std::function<bool()>& stop, const std::function<void()>& onTick, bool quitEnds,
                    Shared* wake = nullptr, int wakeDescriptor = -1) {
    while (!stop()) {
        if (quitEnds && Application::QuitRequested()) return;
        QEventLoop loop;
        WakeOn wakeOn(wake, &loop);
        if (stop()) break;
        std::unique_ptr<QSocketNotifier> woken;
        if (wakeDescriptor >= 0) {
            woken = std::make_unique<QSocketNotifier>(wakeDescriptor, QSocketNotifier::Read);
            QObject::connect(woken.get(), &QSocketNotifier::activated, &loop, [&] {
                if (stop()) loop.exit(0);
            });
        }
        QTimer timer;
        timer.setInterval(kPollMs);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            if (onTick) onTick();
            if (stop() || (quitEnds && Application::QuitRequested())) loop.exit(0);
        });
        timer.start();
        if (quitEnds) EventLoops::Push(&loop);
        const int rc = loop.exec();
        if (quitEnds) EventLoops::Pop(&loop);
        if (rc == -1) {
            // The application's loop has been told to quit, and Qt then starts no nested loop:
            // let pending events run by hand, a little at a time, instead of spinning.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (onTick) onTick();
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
    }
}

}  // namespace

WorkEnd RunWhileEventsRun(const std::function<void(const CancelToken&)>& work, const std::function<void()>& onTick) {
    if (Application::QuitRequested()) return WorkEnd::Cancelled;
    auto shared = std::make_shared<Shared>();
    std::thread worker([shared, &work] {
        try {
            work(shared->token);
        } catch (...) {
            shared->failure = std::current_exception();
        }
        shared->Finish();
    });
    // Whatever happens on this side, the thread is joined before `work` goes out of scope.
    struct Join {
        std::thread& t;
        Shared& s;
        ~Join() {
            s.token.Cancel();
            if (t.joinable()) t.join();
        }
    } join{worker, *shared};
    auto finished = [&] { return shared->done.load(); };
    if (!EndedBriefly(*shared)) RunEventsUntil(finished, onTick, true, shared.get());
    bool cancelled = false;
    if (!finished()) {
        // A quit: the work stops at its next check; the window stays alive meanwhile.
        shared->token.Cancel();
        cancelled = true;
        RunEventsUntil(finished, {}, false, shared.get());
    }
    worker.join();
    if (onTick) onTick();
    if (shared->failure) std::rethrow_exception(shared->failure);
    return cancelled || Application::QuitRequested() ? WorkEnd::Cancelled : WorkEnd::Done;
}

void RunToEndWhileEventsRun(const std::function<void()>& work) {
    // Off the main thread, or in a process without an application (a removal handed over), there
    // are no events to run: the work runs here.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    auto shared = std::make_shared<Shared>();
    std::thread worker([shared, &work] {
        try {
            work();
        } catch (...) {
            shared->failure = std::current_exception();
        }
        shared->Finish();
    });
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } join{worker};
    if (!EndedBriefly(*shared)) RunEventsUntil([&] { return shared->done.load(); }, {}, false, shared.get());
    worker.join();
    if (shared->failure) std::rethrow_exception(shared->failure);
}

WorkEnd WaitWhileEventsRun(const std::function<bool()>& finished, int wakeDescriptor) {
    RunEventsUntil(finished, {}, true, nullptr, wakeDescriptor);
    return finished() && !Application::QuitRequested() ? WorkEnd::Done : WorkEnd::Cancelled;
}

}  // namespace platform
