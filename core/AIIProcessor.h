#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/AIIComputerPart.h"
#include "core/AIIProcessorClock.h"
#include "core/KXThreadCondition.h"

class IAIIProcessorHost;

// Base of the emulated processors (the 6502/65C02 and a Z80 card's Z80): owns the
// processor's thread and its run loop, the pause, resume and stop protocol, and the link
// to the machine clock, whose unit count is the machine's time base.
class AIIProcessor : public AIIComputerPart {
public:
    enum PauseState : int32_t {
        kRunning = 0,
        kPauseRequested = 1,
        kResumeRequested = 2,
        kPaused = 3,
    };

    AIIProcessor(IAIIProcessorHost* host, AIIProcessorClock& clock, int32_t partType, int32_t kind,
                 int64_t speedHz);
    virtual ~AIIProcessor();
    AIIProcessor(const AIIProcessor&) = delete;
    AIIProcessor& operator=(const AIIProcessor&) = delete;

    // The part's thread: started at switch-on (last of all parts), stopped at switch-off.
    void Start() override { StartThread(); }
    void Stop(bool lockHeld) override { StopThread(lockHeld); }
    // The part's state, then int32 1 (the registers are the subclass's).
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    int32_t GetKind() const { return mKind; }
    int64_t GetSpeedHz() const { return mSpeedHz; }
    int64_t GetUnitsPerCycle() const { return mUnitsPerCycle; }
    AIIProcessorClock& GetClock() { return mClock; }

    // Starts the thread when none exists and returns once it runs.
    void StartThread();
    // Stops and joins the thread. With lockHeld the caller holds the machine lock exactly
    // once; it is released for the join.
    void StopThread(bool lockHeld);
    // Asks the thread to end without waiting for it: it runs no slice once it sees the
    // request, also as it leaves the freeze gate. StopThread ends it.
    void RequestStop() { mStop.store(true, std::memory_order_release); }
    bool HasThread() const { return mThread.joinable(); }

    // On the processor's own thread: pauses at once (machine lock held, held again on
    // return). From any other thread: asks the run loop to pause before its next slice.
    void Pause();
    void Resume();
    void SetRunning(bool running) { running ? Resume() : Pause(); }
    PauseState GetPauseState();

    // The RESET input: asserted stops the thread, released starts a new one, which resets.
    void SetResetLevel(int level);

    // Freeze support: a paused thread is woken to pass the freeze gate, then pauses on.
    virtual void WakePausedThread();
    virtual void ClearWakeRequest();

    virtual std::string TraceLine() { return {}; }
    virtual std::string AddressNote() { return {}; }
    virtual int GetCardSlot() const = 0;
    virtual void ExecuteUntil(uint64_t units) = 0;
    // The thread body: reset the processor, then RunLoop.
    virtual void ResetAndRun() = 0;

    // The clock's units in whole cycles of this processor, and the units left over.
    uint64_t GetCycleCount(uint64_t* remainder = nullptr) const;

    bool IsStopRequested() const { return mStop.load(std::memory_order_acquire); }

protected:
    // Slices under the machine lock until a stop is requested.
    void RunLoop();
    IAIIProcessorHost* Host() const { return mHost; }
    void SetUnitsPerCycle(int64_t units) { mUnitsPerCycle = units; }

private:
    void ThreadMain();
    void PauseOnOwnThread();

    IAIIProcessorHost* mHost;
    AIIProcessorClock& mClock;
    int32_t mKind;
    int64_t mSpeedHz;
    int64_t mUnitsPerCycle;

    std::thread mThread;
    std::atomic<std::thread::id> mThreadId{}; // read by Pause on any thread

    // Guarded by the machine lock.
    PauseState mPauseState = kRunning;
    bool mWake = false;
    std::condition_variable_any mPauseCondition;

    KXThreadCondition mStartCondition;
    bool mStartSignalled = false; // processor thread only, while the starter waits

    // Tested by the thread without the machine lock.
    std::atomic<bool> mStop{false};
};
