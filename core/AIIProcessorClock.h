#pragma once

#include <atomic>
#include <cstdint>

#include "core/AIIComputerPart.h"
#include "core/AIIMonotonicTimer.h"

class AIIProcessor;
class IAIIProcessorHost;

// Told by the clock every 65 cycles where the beam is, so that the video generator can
// record the display mode and the memory scanned for that line.
class IAIIScanlineRecorder {
public:
    virtual ~IAIIScanlineRecorder() = default;
    // Machine lock held, processor thread; units is the clock's unit count.
    virtual void RecordScanline(uint64_t units) = 0;
};

// The machine's time base. One unit is 25/1023 us, so 40 units are one cycle of the
// 1.023 MHz 6502 (14.31818 MHz / 14, with the long cycle folded in) and a Z80 at 2 or
// 4 MHz counts whole units too. The clock ends execution slices, paces emulated time
// against the host's monotonic clock (or lets it run free at full speed outside
// real-time windows) and drives the video generator's scan-line recording.
class AIIProcessorClock : public AIIComputerPart {
public:
    static constexpr uint64_t kUnitsPerSlice = 10480;      // 262 cycles
    static constexpr uint64_t kUnitsPerPacing = 41920;     // four slices, about 1.024 ms
    static constexpr uint64_t kUnitsPerScanline = 2600;    // 65 cycles
    static constexpr uint64_t kUnitsPerFrame = 681200;     // 262 scan lines
    static constexpr uint64_t kFirstSliceBase = 12480;     // the 192 visible lines of a frame
    static constexpr int64_t kLongestSleepMicros = 500000;

    explicit AIIProcessorClock(IAIIProcessorHost* host = nullptr,
                               AIIMonotonicTimer* timer = &AIIMonotonicTimer::System());

    // The part's state, int32 2, then the times and counts; versions 1 (without the
    // scan-line point) and 2 are read. Full speed and the real-time window are settings of
    // the running machine, not state. A restored clock takes its start time anew, with the
    // emulated time of the state lying at its pause start: the stored one is the wall
    // clock's of a run that may have gone at full speed.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    void SetScanlineRecorder(IAIIScanlineRecorder* recorder);

    // Units per cycle of a processor running at hz: 40 at 1,023,000 Hz, 20 at twice that.
    static int64_t UnitsPerCycle(int64_t hz);

    // Emulated time 0 lies now; the first slice ends at 22960 and pacing starts at 54400.
    // The processor's new thread calls it without the machine lock (its starter may hold
    // the lock while it waits): what other threads read or change under the lock meanwhile
    // is atomic.
    void Reset();

    // Any thread, with or without the machine lock.
    uint64_t GetUnits() const { return mUnits.load(std::memory_order_relaxed); }
    uint64_t GetSliceEnd() const { return mSliceEnd; }

    // Processor thread, machine lock held: an instruction's units, then the scan-line hook
    // when the units passed the next scan-line point.
    void Advance(uint64_t units)
    {
        AddUnits(units);
        PassScanlinePoint();
    }

    // The processor's run loop splits Advance: it adds the units of instructions one by one
    // until they reach NextStop (end) (the end, or just past the next scan-line point while
    // scan lines are recorded), then calls PassScanlinePoint once. Machine lock held.
    uint64_t AddUnits(uint64_t units)
    {
        const uint64_t sum = GetUnits() + units;
        mUnits.store(sum, std::memory_order_relaxed);
        return sum;
    }
    uint64_t NextStop(uint64_t end) const
    {
        return mRecording && mNextScanlinePoint < end ? mNextScanlinePoint + 1 : end;
    }
    void PassScanlinePoint()
    {
        if (mRecording && GetUnits() > mNextScanlinePoint) [[unlikely]]
            RecordScanline();
    }

    // Scan lines are recorded for every line while the clock keeps real time (every frame
    // is shown); in full-speed time only for the frames the video will show: the frame
    // thread asks for one with this before each frame, and the next 262 scan lines are
    // recorded. Machine lock held.
    void RequestFrameOfScanlines();

    // Processor thread, machine lock held; releases the lock while it paces.
    void EndOfSlice();

    uint64_t GetElapsedMicroseconds() const { return UnitsToMicros(GetUnits()); }
    uint64_t GetSecondsSinceMark(bool setMark);

    // Frozen and inspector-paused time does not count as real time. Whatever re-bases real
    // time during a pause (a real-time window asked for, the speed changed, a state
    // restored) lands on the pause's start, which EndPause then shifts to now. A second
    // BeginPause, or an EndPause outside a pause, changes nothing.
    void BeginPause();
    void EndPause();

    bool IsFullSpeed();
    void SetFullSpeed(bool fullSpeed);
    void KeepRealTimeFor(double seconds);
    void KeepRealTimeAlways();
    void EndRealTimeWindow();

    int64_t GetPacingCount() const { return mPacingCount; }
    int64_t GetLateCount() const { return mLateCount; }

    // Nearest whole microsecond of a unit count.
    static uint64_t UnitsToMicros(uint64_t units) { return (units * 25 + 511) / 1023; }

private:
    class MachineLockGuard;
    void Pace(uint64_t targetMicros, AIIProcessor* running);
    int64_t Now() { return mTimer->NowMicroseconds(); }
    // The host time at which emulated time stands: the pause's start while paused.
    int64_t RealTimeNow();
    // Real time takes up from the emulated time as it stands, owing nothing and owed nothing.
    void RebaseOnEmulatedTime();
    bool KeepsRealTime() const { return !mFullSpeed || GetUnits() <= mRealTimeWindowEnd; }
    void RecordScanline();
    // Starts or stops recording scan lines as the speed, the real-time window and the
    // frame thread's request say. A recording that starts again takes up the scan-line
    // points where they would lie had it never stopped.
    void UpdateRecording();
    // The scan-line point the clock holds in its state: the next one at or after the units.
    uint64_t ScanlinePointAtOrAfterUnits() const;

    IAIIProcessorHost* mHost;
    AIIMonotonicTimer* mTimer;
    IAIIScanlineRecorder* mScanlineRecorder = nullptr;

    // Read by the pacing loop without the machine lock while other threads re-base it.
    std::atomic<int64_t> mStartTime{0};
    // Written by the running processor (Reset without the lock); read by any thread.
    std::atomic<uint64_t> mUnits{0};
    uint64_t mSliceEnd = kFirstSliceBase + kUnitsPerSlice;
    uint64_t mNextPacingPoint = kFirstSliceBase + kUnitsPerPacing;
    // Counted while pacing, without the machine lock: a Z80 card's processor thread may
    // pace beside the 6502's.
    std::atomic<int64_t> mPacingCount{0};
    std::atomic<int64_t> mLateCount{0};
    // Changed by other threads under the machine lock, and by Reset without it.
    std::atomic<int64_t> mSecondsMark{0};
    std::atomic<int64_t> mPauseStart{0};
    std::atomic<bool> mPaused{false};
    std::atomic<bool> mRebased{false};
    std::atomic<uint64_t> mRealTimeWindowEnd{0};
    bool mFullSpeed = false;
    // Processor thread; the requested lines are asked for under the machine lock.
    uint64_t mNextScanlinePoint = 0;
    bool mRecording = false;
    int mRequestedScanlines = 0;
};
