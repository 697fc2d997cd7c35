/*
 * Hands a signal over through a flag under the mutex, so spurious wake-ups do not count and the
 * first waiter through uses it up.
 */
#include "core/KXThreadCondition.h"

void KXThreadCondition::Signal()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mSignalled = true;
    mCondition.notify_all();
}

void KXThreadCondition::Wait(bool discardEarlierSignal)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (discardEarlierSignal)
        mSignalled = false;
    mCondition.wait(lock, [this] { return mSignalled; });
    mSignalled = false;
}
