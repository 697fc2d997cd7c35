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
    static constexpr uint64_t kFirstSliceBase = 12480;     // the 192 visible lines of a frame
    static constexpr int64_t kLongestSleepMicros = 500000;

    explicit AIIProcessorClock(IAIIProcessorHost* host = nullptr,
                               AIIMonotonicTimer* timer = &AIIMonotonicTimer::System());

    // The part's state, int32 2, then the times and counts; versions 1 (without the
    // scan-line point) and 2 are read. Full speed and the real-time window are settings of
    // the running machine, not state.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    void SetScanlineRecorder(IAIIScanlineRecorder* recorder) { mScanlineRecorder = recorder; }

    // Units per cycle of a processor running at hz: 40 at 1,023,000 Hz, 20 at twice that.
    static int64_t UnitsPerCycle(int64_t hz);

    // Emulated time 0 lies now; the first slice ends at 22960 and pacing starts at 54400.
    void Reset();

    uint64_t GetUnits() const { return mUnits; }
    uint64_t GetSliceEnd() const { return mSliceEnd; }

    // Processor thread, machine lock held: the hot path, between instructions.
    void Advance(uint64_t units)
    {
        mUnits += units;
        if (mUnits > mNextScanlinePoint) [[unlikely]] {
            if (mScanlineRecorder)
                mScanlineRecorder->RecordScanline(mUnits);
            mNextScanlinePoint += kUnitsPerScanline;
        }
    }

    // Processor thread, machine lock held; releases the lock while it paces.
    void EndOfSlice();

    uint64_t GetElapsedMicroseconds() const { return UnitsToMicros(mUnits); }
    uint64_t GetSecondsSinceMark(bool setMark);

    // Frozen and inspector-paused time does not count as real time.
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

    IAIIProcessorHost* mHost;
    AIIMonotonicTimer* mTimer;
    IAIIScanlineRecorder* mScanlineRecorder = nullptr;

    // Read by the pacing loop without the machine lock while other threads re-base it.
    std::atomic<int64_t> mStartTime{0};
    uint64_t mUnits = 0;
    uint64_t mSliceEnd = kFirstSliceBase + kUnitsPerSlice;
    uint64_t mNextPacingPoint = kFirstSliceBase + kUnitsPerPacing;
    // Counted while pacing, without the machine lock: a Z80 card's processor thread may
    // pace beside the 6502's.
    std::atomic<int64_t> mPacingCount{0};
    std::atomic<int64_t> mLateCount{0};
    int64_t mSecondsMark = 0;
    int64_t mPauseStart = 0;
    bool mFullSpeed = false;
    bool mRebased = false;
    uint64_t mRealTimeWindowEnd = 0;
    uint64_t mNextScanlinePoint = 0;
};
