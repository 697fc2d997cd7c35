#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// The periodic wait of a card thread: each tick waits for an absolute deadline (the last
// one plus the period), so the rate does not drift with the work done per tick. A thread
// that finds itself late runs at once and restarts its schedule from the present instead
// of making up missed ticks. Deadlines are on the monotonic clock.
class AIILoopTimer {
public:
    enum Tick { kNormal = 0, kLate = 1, kSuspended = 2, kEnd = 3 };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The thread that waits on this timer, or none.
        virtual std::thread* GetThread(AIILoopTimer& timer) = 0;
        // Make that thread's loop end (the next ShouldEnd answers true).
        virtual void PrepareToStop(AIILoopTimer& timer) = 0;
        virtual bool ShouldEnd(AIILoopTimer& timer) = 0;
    };

    AIILoopTimer(Delegate* delegate, double period);

    void SetPeriod(double seconds);
    double GetPeriod();
    Tick WaitForNextTick();
    // Ends the delegate's thread: asks it to stop, wakes it and joins it.
    void Stop();
    // A suspended timer returns at once, so the thread reaches the freeze gate.
    void Suspend();
    void Resume();

private:
    using Clock = std::chrono::steady_clock;

    std::mutex mMutex;
    std::condition_variable mCondition;
    double mPeriod;
    Clock::time_point mLastDeadline{}; // the epoch: the first wait is late and returns at once
    bool mWake = false;
    bool mSuspended = false;
    Delegate* mDelegate; // not owned
};
