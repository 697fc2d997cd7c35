#include "core/AIIProcessor.h"


#include "core/AIIStream.h"
#include "core/IAIIProcessorHost.h"
#include "core/KXException.h"
#include "core/KXLogFile.h"
#include "core/KXThread.h"

namespace {

// The machine lock as the pause condition waits with it.
struct MachineLockable {
    IAIIMachine* machine;
    void lock() { machine->Lock(); }
    void unlock() { machine->Unlock(); }
};

} // namespace

AIIProcessor::AIIProcessor(IAIIProcessorHost* host, AIIProcessorClock& clock, int32_t partType, int32_t kind,
                           int64_t speedHz)
    : AIIComputerPart(host, partType), mHost(host), mClock(clock), mKind(kind), mSpeedHz(speedHz),
      mUnitsPerCycle(AIIProcessorClock::UnitsPerCycle(speedHz))
{
}

AIIProcessor::~AIIProcessor()
{
    // The owner stops the thread before it deletes the processor; a thread still running
    // here would call into a half-destroyed object.
    if (mThread.joinable())
        StopThread(false);
}

uint64_t AIIProcessor::GetCycleCount(uint64_t* remainder) const
{
    const uint64_t units = mClock.GetUnits();
    const uint64_t perCycle = uint64_t(mUnitsPerCycle);
    if (remainder)
        *remainder = units % perCycle;
    return units / perCycle;
}

void AIIProcessor::StartThread()
{
    if (mThread.joinable())
        return;
    mStop.store(false, std::memory_order_release);
    mStartSignalled = false;
    mThread = KXMakeThread([this] { ThreadMain(); });
    mStartCondition.Wait(false);
}

void AIIProcessor::StopThread(bool lockHeld)
{
    if (!mThread.joinable())
        return;
    RequestStop();
    Resume();
    {
        AIIMachineLockGuard guard(mHost);
        mPauseCondition.notify_all();
    }
    if (lockHeld)
        mHost->Unlock();
    mThread.join();
    if (lockHeld)
        mHost->Lock();
    mThread = std::thread();
}

void AIIProcessor::ThreadMain()
{
    mThreadId = std::this_thread::get_id();
    mHost->RegisterEmulationThread();
    try {
        ResetAndRun();
    } catch (const KXException& e) {
        // A part's failure ends this processor's run; the machine's other threads go on.
        LogErrorMessage("Processor thread ended by an exception: %s", e.Describe().c_str());
    }
    // A thread that failed before its loop began must still release StartThread; a
    // thread that ran has signalled already and nobody waits any more.
    if (!mStartSignalled)
        mStartCondition.Signal();
    mThreadId = std::thread::id();
    mHost->UnregisterEmulationThread();
}

void AIIProcessor::RunLoop()
{
    // Fixed by the speed given at construction; other threads read it under the lock.
    if (const int64_t units = AIIProcessorClock::UnitsPerCycle(mSpeedHz); units != mUnitsPerCycle)
        mUnitsPerCycle = units;
    mStartSignalled = true;
    mStartCondition.Signal();
    while (!IsStopRequested()) {
        // The slices below end with the lock released when another thread waits for it;
        // that thread gets it before the next slice, so a card thread that must take it to
        // finish its work (a printer card clearing its busy line) is not kept waiting by a
        // program that polls the card at maximum speed.
        mHost->LetALockWaiterIn();
        mHost->PassFreezeGate();
        if (IsStopRequested())
            break;
        AIIMachineLockGuard guard(mHost);
        // A stopper holding the machine lock set the flag while this thread waited for it.
        if (IsStopRequested())
            break;
        // While no other thread waits for the machine lock and no freeze is requested, the
        // next slice follows under the same hold: releasing the lock and passing the gate
        // would change nothing.
        do {
            if (mPauseState == kPauseRequested) {
                PauseOnOwnThread();
                mHost->Unlock();
                const bool stop = IsStopRequested();
                mHost->Lock();
                if (stop)
                    break;
            }
            ExecuteUntil(mClock.GetSliceEnd());
            mClock.EndOfSlice();
        } while (mHost->MayKeepMachineLock() && !IsStopRequested());
    }
}

AIIProcessor::PauseState AIIProcessor::GetPauseState()
{
    AIIMachineLockGuard guard(mHost);
    return mPauseState;
}

void AIIProcessor::Pause()
{
    if (std::this_thread::get_id() == mThreadId) {
        PauseOnOwnThread();
        return;
    }
    AIIMachineLockGuard guard(mHost);
    if (mPauseState == kRunning)
        mPauseState = kPauseRequested;
}

void AIIProcessor::Resume()
{
    AIIMachineLockGuard guard(mHost);
    if (mPauseState == kPaused) {
        mPauseState = kResumeRequested;
        mPauseCondition.notify_all();
    } else if (mPauseState == kPauseRequested) {
        mPauseState = kRunning;
    }
}

void AIIProcessor::SetResetLevel(int level)
{
    if (level == 0)
        StopThread(true);
    else
        StartThread();
}

void AIIProcessor::WakePausedThread()
{
    AIIMachineLockGuard guard(mHost);
    mWake = true;
    mPauseCondition.notify_all();
}

void AIIProcessor::ClearWakeRequest()
{
    AIIMachineLockGuard guard(mHost);
    mWake = false;
}

// Machine lock held exactly once by the caller; the wait releases it. Only the resume
// state ends the pause: a wake-up (a freeze) just lets the thread pass the freeze gate,
// so two processors never run at once. A stop request is followed by Resume, which ends
// it too.
void AIIProcessor::PauseOnOwnThread()
{
    // A thread being stopped never pauses again: the one resume of StopThread has been
    // spent, and the join would wait for it for ever.
    if (IsStopRequested())
        return;
    MachineLockable lock{mHost};
    mPauseState = kPaused;
    while (mPauseState != kResumeRequested) {
        if (mWake) {
            mWake = false;
            mHost->Unlock();
            mHost->PassFreezeGate();
            mHost->Lock();
            if (IsStopRequested()) {
                mPauseState = kRunning;
                return;
            }
            continue;
        }
        // A stop ends the pause whatever state the stopper found it in.
        if (IsStopRequested())
            break;
        mPauseCondition.wait(lock);
    }
    mPauseState = kRunning;
    // Woken only to end its thread, the processor does not take over the machine.
    if (!IsStopRequested())
        mHost->SetRunningProcessor(this);
}

void AIIProcessor::Serialize(AIIStream& stream)
{
    AIIComputerPart::Serialize(stream);
    stream.WriteInt32(1);
}

void AIIProcessor::Deserialize(AIIStream& stream)
{
    AIIComputerPart::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
}
