#include "core/AIIProcessorClock.h"

#include <cmath>

#include "core/AIIProcessor.h"
#include "core/AIIStream.h"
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
    : AIIComputerPart(host, AIIPartProcessorClock), mHost(host), mTimer(timer)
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
    mStartTime = RealTimeNow();
    mUnits.store(0, std::memory_order_relaxed);
    mSliceEnd = kFirstSliceBase + kUnitsPerSlice;
    mNextPacingPoint = kFirstSliceBase + kUnitsPerPacing;
    mRebased = false;
    mSecondsMark = 0;
    mRealTimeWindowEnd = 0;
    mNextScanlinePoint = 0;
    mRecording = mScanlineRecorder != nullptr;
}

void AIIProcessorClock::SetScanlineRecorder(IAIIScanlineRecorder* recorder)
{
    mScanlineRecorder = recorder;
    UpdateRecording();
}

void AIIProcessorClock::RecordScanline()
{
    mScanlineRecorder->RecordScanline(GetUnits());
    mNextScanlinePoint += kUnitsPerScanline;
    if (mRequestedScanlines > 0)
        --mRequestedScanlines;
}

void AIIProcessorClock::RequestFrameOfScanlines()
{
    mRequestedScanlines = int(kUnitsPerFrame / kUnitsPerScanline);
}

uint64_t AIIProcessorClock::ScanlinePointAtOrAfterUnits() const
{
    const uint64_t units = GetUnits();
    const uint64_t phase = mNextScanlinePoint % kUnitsPerScanline;
    return units + (phase + kUnitsPerScanline - units % kUnitsPerScanline) % kUnitsPerScanline;
}

void AIIProcessorClock::UpdateRecording()
{
    const bool record = mScanlineRecorder && (KeepsRealTime() || mRequestedScanlines > 0);
    if (record && !mRecording)
        mNextScanlinePoint = ScanlinePointAtOrAfterUnits();
    mRecording = record;
}

void AIIProcessorClock::EndOfSlice()
{
    if (GetUnits() >= mNextPacingPoint) {
        // Everything pacing needs is read while the lock is still held.
        const bool freeRunning = !KeepsRealTime();
        if (freeRunning) {
            mRebased = false;
        } else {
            const uint64_t target = UnitsToMicros(GetUnits());
            AIIProcessor* running = mHost ? mHost->GetRunningProcessor() : nullptr;
            if (mHost)
                mHost->Unlock();
            Pace(target, running);
            if (mHost)
                mHost->Lock();
        }
        mNextPacingPoint = GetUnits() + kUnitsPerPacing;
    }
    mSliceEnd = GetUnits() + kUnitsPerSlice;
    UpdateRecording();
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
        // A freeze must not wait for the wall clock: what is left of the sleep comes after it.
        if ((running && running->IsStopRequested()) || (mHost && mHost->IsFreezeRequested()))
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
    if (mPaused)
        return;
    mPauseStart = Now();
    mPaused = true;
}

void AIIProcessorClock::EndPause()
{
    MachineLockGuard lock(mHost);
    if (!mPaused)
        return;
    mStartTime += Now() - mPauseStart;
    mPaused = false;
}

int64_t AIIProcessorClock::RealTimeNow()
{
    return mPaused ? mPauseStart.load() : Now();
}

void AIIProcessorClock::RebaseOnEmulatedTime()
{
    mStartTime = RealTimeNow() - int64_t(GetElapsedMicroseconds());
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
        RebaseOnEmulatedTime();
    mFullSpeed = fullSpeed;
}

void AIIProcessorClock::KeepRealTimeFor(double seconds)
{
    MachineLockGuard lock(mHost);
    if (!(seconds > 0))
        seconds = 0;
    mRealTimeWindowEnd = GetUnits() + uint64_t(std::llround(seconds * 1000000.0 * 1023.0 / 25.0));
    if (!mRebased) {
        RebaseOnEmulatedTime();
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
    const uint64_t units = GetUnits();
    mRealTimeWindowEnd = units == 0 ? 0 : units - 1;
}

void AIIProcessorClock::Serialize(AIIStream& stream)
{
    AIIComputerPart::Serialize(stream);
    stream.WriteInt32(2);
    stream.WriteInt64(mStartTime);
    stream.WriteInt64(int64_t(GetUnits()));
    stream.WriteInt64(int64_t(mSliceEnd));
    stream.WriteInt64(int64_t(mNextPacingPoint));
    stream.WriteInt64(mPacingCount);
    stream.WriteInt64(mLateCount);
    stream.WriteInt64(mSecondsMark);
    stream.WriteInt64(mPauseStart);
    stream.WriteInt64(int64_t(mRecording ? mNextScanlinePoint : ScanlinePointAtOrAfterUnits()));
}

void AIIProcessorClock::Deserialize(AIIStream& stream)
{
    AIIComputerPart::Deserialize(stream);
    const int32_t version = stream.ReadInt32();
    if (version != 1 && version != 2)
        ThrowStateError();
    stream.ReadInt64(); // the start time, which the restored machine takes anew below
    const uint64_t units = uint64_t(stream.ReadInt64());
    const uint64_t sliceEnd = uint64_t(stream.ReadInt64());
    const uint64_t nextPacing = uint64_t(stream.ReadInt64());
    const int64_t pacingCount = stream.ReadInt64();
    const int64_t lateCount = stream.ReadInt64();
    const int64_t secondsMark = stream.ReadInt64();
    stream.ReadInt64(); // the pause start, of the saving run's host clock
    const uint64_t nextScanline = version >= 2 ? uint64_t(stream.ReadInt64()) : 0;
    // The slice end and the next pacing and scan-line points lie at most one period
    // ahead (one period past the first slice after a reset); anything further would
    // stop slices, pacing or scan lines for a very long time.
    if (sliceEnd > units + kFirstSliceBase + kUnitsPerSlice ||
        nextPacing > units + kFirstSliceBase + kUnitsPerPacing || nextScanline > units + kUnitsPerScanline)
        ThrowStateError();
    // The real-time window is the running machine's (an idle machine at full speed keeps
    // real time until a key comes): it goes on for as many units past the restored time as
    // it had left, and an ended one stays ended.
    const uint64_t unitsBefore = GetUnits();
    const uint64_t windowEnd = mRealTimeWindowEnd;
    mRealTimeWindowEnd = windowEnd >= unitsBefore ? units + (windowEnd - unitsBefore) : (units == 0 ? 0 : units - 1);
    mUnits.store(units, std::memory_order_relaxed);
    // Real time takes up from the state's emulated time where the restore stands: at the
    // start of the pause it is restored in, so that the following Unfreeze goes on in step
    // with the wall clock. The stored start time and pause start are the host clock's of
    // another run (and, a reboot apart, of another boot): a state saved at full speed, whose
    // emulated time ran far ahead of real time, would sleep until the wall clock caught up
    // with it, and one restored long after its save for as long as it lay closed.
    RebaseOnEmulatedTime();
    mRebased = false;
    mSliceEnd = sliceEnd;
    mNextPacingPoint = nextPacing;
    mPacingCount = pacingCount;
    mLateCount = lateCount;
    mSecondsMark = secondsMark;
    mNextScanlinePoint = nextScanline;
    mRecording = mScanlineRecorder != nullptr;
}
