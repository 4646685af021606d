/*
 * Runs a Thread's Event_Run on a private QThread subclass, Runner, that the Thread owns through
 * Impl. Start maps the priority and starts the runner, or runs the work on the caller when no
 * thread could be made. Runner's run catches whatever the work throws and stores it under its
 * mutex until TakeFailure hands it out and clears it.
 */
#include "platform/app/Thread.h"

#include <QThread>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace platform {

namespace {

class Runner : public QThread {
public:
    explicit Runner(Thread* owner) : owner_(owner) {}
    std::mutex mutex;
    std::exception_ptr failure;
    void RunHere() { run(); }

protected:
    void run() override {
        // Nothing thrown by the work may leave the thread: it would end the process.
        try {
            owner_->Event_Run();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            failure = std::current_exception();
        }
    }

private:
    Thread* owner_;
};

// The 5-is-normal scale in steps: for example 0 or 1 gives Lowest, 3 Low, 5 Normal, 10 High, and
// 50 or more Highest.
QThread::Priority QtPriority(int p) {
    if (p <= 1) return QThread::LowestPriority;
    if (p < 5) return QThread::LowPriority;
    if (p == 5) return QThread::NormalPriority;
    if (p < 50) return QThread::HighPriority;
    return QThread::HighestPriority;
}

}  // namespace

struct Thread::Impl {
    explicit Impl(Thread* owner) : runner(owner) {}
    Runner runner;
};

Thread::Thread() : impl_(std::make_unique<Impl>(this)) {}

// A QThread must not be destroyed while it runs, so the destructor blocks until the run ends.
Thread::~Thread() { impl_->runner.wait(); }

void Thread::Start() {
    if (impl_->runner.isRunning()) throw std::logic_error("the thread is running already");
    impl_->runner.wait();
    impl_->runner.start(QtPriority(priority_));
    // A thread the system would not make (none to spare): the work runs here instead, to its end.
    if (!impl_->runner.isRunning() && !impl_->runner.isFinished()) {
        std::cerr << "varno-installer: no thread to spare; the work of a thread runs on the caller's\n";
        impl_->runner.RunHere();
    }
}

bool Thread::Wait(int milliseconds) {
    // A negative limit means waiting with no deadline.
    if (milliseconds < 0) return impl_->runner.wait();
    return impl_->runner.wait(QDeadlineTimer(milliseconds));
}

bool Thread::Running() const { return impl_->runner.isRunning(); }

std::exception_ptr Thread::TakeFailure() {
    std::lock_guard<std::mutex> lock(impl_->runner.mutex);
    std::exception_ptr e = impl_->runner.failure;
    impl_->runner.failure = nullptr;
    return e;
}

}  // namespace platform
