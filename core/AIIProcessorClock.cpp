#include "core/AIIProcessorClock.h"

#include <cmath>

#include "core/AIIProcessor.h"
#include "core/IAIIProcessorHost.h"

// Clock state changes under the machine lock; without a host (a bare clock in a test)
// there is nothing to lock.
class AIIProcessorClock::MachineLockGuard {
public:
    explicit MachineLockGuard(IAIIProcessorHost* host) : mHost(host)
    {
        if (mHost)
            mHost->Lock();
    }
    ~MachineLockGuard()
    {
        if (mHost)
            mHost->Unlock();
    }
    MachineLockGuard(const MachineLockGuard&) = delete;
    MachineLockGuard& operator=(const MachineLockGuard&) = delete;

private:
    IAIIProcessorHost* mHost;
};

AIIProcessorClock::AIIProcessorClock(IAIIProcessorHost* host, AIIMonotonicTimer* timer)
    : mHost(host), mTimer(timer)
{
    mStartTime = Now();
}

int64_t AIIProcessorClock::UnitsPerCycle(int64_t hz)
{
    if (hz <= 0)
        return 40;
    return std::llround(1000000.0 / (double(hz) * 25.0 / 1023.0));
}

// Called by the processor's reset on its new thread, which may run while the thread that
// started it holds the machine lock and waits for it: no lock here.
void AIIProcessorClock::Reset()
{
    mStartTime = Now();
    mUnits = 0;
    mSliceEnd = kFirstSliceBase + kUnitsPerSlice;
    mNextPacingPoint = kFirstSliceBase + kUnitsPerPacing;
    mRebased = false;
    mPauseStart = 0;
    mSecondsMark = 0;
    mRealTimeWindowEnd = 0;
    mNextScanlinePoint = 0;
}

void AIIProcessorClock::EndOfSlice()
{
    if (mUnits >= mNextPacingPoint) {
        // Everything pacing needs is read while the lock is still held.
        const bool freeRunning = mFullSpeed && mUnits > mRealTimeWindowEnd;
        if (freeRunning)
            mRebased = false;
        const uint64_t target = UnitsToMicros(mUnits);
        AIIProcessor* running = mHost ? mHost->GetRunningProcessor() : nullptr;
        if (!freeRunning) {
            if (mHost)
                mHost->Unlock();
            Pace(target, running);
            if (mHost)
                mHost->Lock();
        }
        mNextPacingPoint = mUnits + kUnitsPerPacing;
    }
    mSliceEnd = mUnits + kUnitsPerSlice;
}

void AIIProcessorClock::Pace(uint64_t targetMicros, AIIProcessor* running)
{
    const int64_t target = int64_t(targetMicros);
    int64_t real = Now() - mStartTime.load(std::memory_order_relaxed);
    if (real > target)
        ++mLateCount;
    ++mPacingCount;
    while (real < target) {
        mTimer->SleepMicroseconds(std::min(target - real, kLongestSleepMicros));
        if (running && running->IsStopRequested())
            return;
        real = Now() - mStartTime.load(std::memory_order_relaxed);
    }
}

uint64_t AIIProcessorClock::GetSecondsSinceMark(bool setMark)
{
    const int64_t whole = int64_t(GetElapsedMicroseconds() / 1000000);
    const int64_t since = whole - mSecondsMark;
    if (setMark)
        mSecondsMark = whole;
    return since > 0 ? uint64_t(since) : 0;
}

void AIIProcessorClock::BeginPause()
{
    MachineLockGuard lock(mHost);
    mPauseStart = Now();
}

void AIIProcessorClock::EndPause()
{
    MachineLockGuard lock(mHost);
    mStartTime += Now() - mPauseStart;
}

bool AIIProcessorClock::IsFullSpeed()
{
    MachineLockGuard lock(mHost);
    return mFullSpeed;
}

void AIIProcessorClock::SetFullSpeed(bool fullSpeed)
{
    MachineLockGuard lock(mHost);
    mRebased = false;
    // Leaving full speed starts real time from here: no catch-up sleeping follows.
    if (mFullSpeed && !fullSpeed)
        mStartTime = Now() - int64_t(GetElapsedMicroseconds());
    mFullSpeed = fullSpeed;
}

void AIIProcessorClock::KeepRealTimeFor(double seconds)
{
    MachineLockGuard lock(mHost);
    if (!(seconds > 0))
        seconds = 0;
    mRealTimeWindowEnd = mUnits + uint64_t(std::llround(seconds * 1000000.0 * 1023.0 / 25.0));
    if (!mRebased) {
        mStartTime = Now() - int64_t(GetElapsedMicroseconds());
        mRebased = true;
    }
}

void AIIProcessorClock::KeepRealTimeAlways()
{
    KeepRealTimeFor(4e9);
}

void AIIProcessorClock::EndRealTimeWindow()
{
    MachineLockGuard lock(mHost);
    mRealTimeWindowEnd = mUnits == 0 ? 0 : mUnits - 1;
}
