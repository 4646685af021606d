// Worker threads. A subclass puts its work in Event_Run, which runs once on a new thread after
// Start. An exception thrown by the run stays with the thread until the starter takes it.
#pragma once
#include <exception>
#include <memory>

namespace platform {

class Thread {
public:
    Thread();
    virtual ~Thread();   // waits for a run still going
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // 5 is normal; lower runs less eagerly, higher more (the host may ignore it).
    int Priority() const { return priority_; }
    void SetPriority(int priority) { priority_ = priority; }

    // Starts Event_Run on a new thread; throws std::logic_error while a run is still going.
    void Start();
    // Blocks until the run has ended (true), or until `milliseconds` have passed (-1: no limit).
    bool Wait(int milliseconds = -1);
    bool Running() const;

    // What the last run threw (and forgets it), or nullptr.
    std::exception_ptr TakeFailure();

    virtual void Event_Run() {}

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int priority_ = 5;
};

}  // namespace platform
