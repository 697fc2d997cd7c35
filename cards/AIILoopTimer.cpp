/*
 * Paces a card thread's loop while other threads change its period, suspend it or end it. The
 * waiting thread sleeps until its deadline or a wake, which Stop and Suspend signal through mWake.
 * The delegate holds the thread and the stop flag.
 */
#include "cards/AIILoopTimer.h"

AIILoopTimer::AIILoopTimer(Delegate* delegate, double period)
    : mPeriod(period), mDelegate(delegate)
{
}

void AIILoopTimer::SetPeriod(double seconds)
{
    std::lock_guard<std::mutex> guard(mMutex);
    mPeriod = seconds;
}

double AIILoopTimer::GetPeriod()
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mPeriod;
}

AIILoopTimer::Tick AIILoopTimer::WaitForNextTick()
{
    {
        std::unique_lock<std::mutex> lock(mMutex);
        if (mSuspended)
            return kSuspended;
        const Clock::time_point now = Clock::now();
        const Clock::time_point deadline =
            mLastDeadline + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(mPeriod));
        // A late or suspended return skips ShouldEnd, so the thread's loop must test for a stop
        // itself.
        if (now > deadline) {
            mLastDeadline = now;
            return kLate;
        }
        mCondition.wait_until(lock, deadline, [this] { return mWake; });
        mWake = false;
        mLastDeadline = deadline;
    }
    if (mDelegate->ShouldEnd(*this))
        return kEnd;
    std::lock_guard<std::mutex> guard(mMutex);
    return mSuspended ? kSuspended : kNormal;
}

void AIILoopTimer::Stop()
{
    std::thread* thread = mDelegate->GetThread(*this);
    if (!thread)
        return;
    // Must come before the wake, or the woken thread would find ShouldEnd false and go round
    // again.
    mDelegate->PrepareToStop(*this);
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mWake = true;
    }
    mCondition.notify_all();
    if (thread->joinable())
        thread->join();
}

void AIILoopTimer::Suspend()
{
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mSuspended = true;
        mWake = true;
    }
    mCondition.notify_all();
}

void AIILoopTimer::Resume()
{
    std::lock_guard<std::mutex> guard(mMutex);
    mSuspended = false;
}
