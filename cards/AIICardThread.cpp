/*
 * Runs a card's pass function over and over on its own thread until Stop. Stop and Suspend set
 * their flag under the card's mutex before they notify, so a pass that waits with a predicate on
 * the flags cannot miss the request.
 */
#include "cards/AIICardThread.h"

#include "core/IAIIMachine.h"
#include "core/KXThread.h"

AIICardThread::AIICardThread(IAIIMachine* machine, std::mutex& mutex, std::condition_variable& condition)
    : mMachine(machine), mMutex(mutex), mCondition(condition)
{
}

AIICardThread::~AIICardThread()
{
    Stop(false);
}

void AIICardThread::Start(std::function<void()> pass)
{
    if (mThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // Without this a thread started again after Stop would leave at its first check.
        mStop = false;
        mWake = false;
    }
    mPass = std::move(pass);
    mThread = KXMakeThread([this] { Main(); });
    mStarted.Wait(false);
}

void AIICardThread::Main()
{
    mMachine->RegisterEmulationThread();
    struct Unregister {
        IAIIMachine* machine;
        ~Unregister() { machine->UnregisterEmulationThread(); }
    } unregister{mMachine};
    mStarted.Signal();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            if (mStop)
                return;
        }
        {
            AIIMachineLockGuard lock(mMachine);
            mMachine->PassFreezeGate();
        }
        mPass();
    }
}

void AIICardThread::Stop(bool machineLockHeld)
{
    if (!mThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mStop = true;
    }
    mCondition.notify_all();
    // The thread may be waiting for the machine lock at the gate or in its pass; joining with the
    // lock held would then never end.
    if (machineLockHeld)
        mMachine->Unlock();
    mThread.join();
    if (machineLockHeld)
        mMachine->Lock();
}

void AIICardThread::Suspend()
{
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mWake = true;
    }
    mCondition.notify_all();
}

void AIICardThread::Resume()
{
    std::lock_guard<std::mutex> guard(mMutex);
    mWake = false;
}
