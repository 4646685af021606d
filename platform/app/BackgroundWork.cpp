#include "platform/app/BackgroundWork.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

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

// One thread kept for the steps, one step at a time: most steps are a file-system call or two,
// and a new thread for each costs more than the step (made, given a fresh stack and memory of
// its own, and ended, every time). Never destroyed: it may still wait here as the program ends.
class KeptThread {
public:
    static KeptThread& Get() {
        static KeptThread* kept = new KeptThread;
        return *kept;
    }

    // Runs `body`, then `after`, on the kept thread; false, with neither run, when it is busy
    // with another step (one begun while an earlier step's wait runs events) or cannot be made.
    // The thread is free again before `after` runs, so that the step that `after` lets go on
    // finds it free.
    bool Hand(std::function<void()> body, std::function<void()> after) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (busy_) return false;
        if (!started_) {
            try {
                std::thread([this] { Serve(); }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            started_ = true;
        }
        body_ = std::move(body);
        after_ = std::move(after);
        busy_ = true;
        handed_.notify_one();
        return true;
    }

private:
    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            handed_.wait(lock, [this] { return static_cast<bool>(body_); });
            std::function<void()> body = std::exchange(body_, nullptr), after = std::exchange(after_, nullptr);
            lock.unlock();
            body();
            body = nullptr;
            lock.lock();
            busy_ = false;
            lock.unlock();
            after();
            after = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable handed_;
    std::function<void()> body_, after_;
    bool busy_ = false, started_ = false;
};

// Runs `body` then `after` off the calling thread: on the kept thread when it is free, else on
// a thread of their own, which `own` then holds.
void RunOff(std::function<void()> body, std::function<void()> after, std::thread& own) {
    if (KeptThread::Get().Hand(body, after)) return;
    try {
        own = std::thread([body, after] {
            body();
            after();
        });
    } catch (const std::system_error&) {
        // No thread to spare: the work runs here, events wait for it.
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) std::cerr << "varno-installer: no thread to spare; steps run on the main thread\n";
        body();
        after();
    }
}

// Waits, without running events, until the work has ended: for the way out of a scope.
void AwaitEnd(Shared& shared, std::thread& own) {
    if (own.joinable()) {
        own.join();
        return;
    }
    std::unique_lock<std::mutex> lock(shared.waiting);
    shared.ended.wait(lock, [&] { return shared.done.load(); });
}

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
    std::thread worker;
    RunOff(
        [shared, &work] {
            try {
                work(shared->token);
            } catch (...) {
                shared->failure = std::current_exception();
            }
        },
        [shared] { shared->Finish(); }, worker);
    // Whatever happens on this side, the work has ended before `work` goes out of scope.
    struct Join {
        std::thread& t;
        Shared& s;
        ~Join() {
            s.token.Cancel();
            AwaitEnd(s, t);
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
    AwaitEnd(*shared, worker);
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
    std::thread worker;
    RunOff(
        [shared, &work] {
            try {
                work();
            } catch (...) {
                shared->failure = std::current_exception();
            }
        },
        [shared] { shared->Finish(); }, worker);
    struct Join {
        std::thread& t;
        Shared& s;
        ~Join() { AwaitEnd(s, t); }
    } join{worker, *shared};
    if (!EndedBriefly(*shared)) RunEventsUntil([&] { return shared->done.load(); }, {}, false, shared.get());
    AwaitEnd(*shared, worker);
    if (shared->failure) std::rethrow_exception(shared->failure);
}

WorkEnd WaitWhileEventsRun(const std::function<bool()>& finished, int wakeDescriptor) {
    RunEventsUntil(finished, {}, true, nullptr, wakeDescriptor);
    return finished() && !Application::QuitRequested() ? WorkEnd::Done : WorkEnd::Cancelled;
}

}  // namespace platform
