#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/KXThreadCondition.h"

class IAIIMachine;

// The life of a card's own thread, shared by every card that has one. Start creates the
// thread and returns once it runs; the thread registers as an emulation thread for its
// whole life and, each pass, passes the machine's freeze gate and then runs the card's
// pass function, which waits on the card's condition with the card's mutex. Suspend
// wakes it so that a freeze never waits for the card's timeouts; Stop sets the stop flag
// and joins, releasing the machine lock meanwhile when the caller holds it.
class AIICardThread {
public:
    // pass: one pass of the loop after the freeze gate; it returns when the thread should
    // go back to the gate (stop requested, woken, or its work done). mutex and condition
    // are the card's; Stop and Suspend notify the condition.
    AIICardThread(IAIIMachine* machine, std::mutex& mutex, std::condition_variable& condition);
    ~AIICardThread();
    AIICardThread(const AIICardThread&) = delete;
    AIICardThread& operator=(const AIICardThread&) = delete;

    void Start(std::function<void()> pass);
    void Stop(bool machineLockHeld);
    void Suspend();
    void Resume();
    bool IsRunning() const { return mThread.joinable(); }

    // With the card's mutex held.
    bool StopRequested() const { return mStop; }
    bool WakeRequested() const { return mWake; }
    // Takes and clears the wake request.
    bool TakeWake()
    {
        const bool wake = mWake;
        mWake = false;
        return wake;
    }

private:
    void Main();

    IAIIMachine* mMachine;
    std::mutex& mMutex;
    std::condition_variable& mCondition;
    std::function<void()> mPass;
    std::thread mThread;
    KXThreadCondition mStarted;
    bool mStop = false; // card mutex
    bool mWake = false; // card mutex
};
