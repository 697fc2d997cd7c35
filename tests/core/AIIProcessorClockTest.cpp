#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "core/AIIProcessorClock.h"
#include "core/AIIStream.h"
#include "tests/core/TestProcessorHost.h"

namespace {

// Host time that moves only when the clock sleeps, so pacing can be checked exactly.
struct ScriptedTimer : AIIMonotonicTimer {
    int64_t now = 1'000'000'000;
    std::vector<int64_t> sleeps;
    int64_t NowMicroseconds() override { return now; }
    void SleepMicroseconds(int64_t micros) override
    {
        sleeps.push_back(micros);
        now += micros;
    }
};

struct ScanlineLog : IAIIScanlineRecorder {
    std::vector<uint64_t> calls;
    void RecordScanline(uint64_t units) override { calls.push_back(units); }
};

TEST(ProcessorClock, UnitsPerCycleForTheSpeeds)
{
    EXPECT_EQ(AIIProcessorClock::UnitsPerCycle(1023000), 40);
    EXPECT_EQ(AIIProcessorClock::UnitsPerCycle(2046000), 20);
    EXPECT_EQ(AIIProcessorClock::UnitsPerCycle(3069000), 13);
    EXPECT_EQ(AIIProcessorClock::UnitsPerCycle(4092000), 10);
}

TEST(ProcessorClock, FirstSliceAndPacingPointAfterReset)
{
    ScriptedTimer timer;
    AIIProcessorClock clock(nullptr, &timer);
    clock.Reset();
    EXPECT_EQ(clock.GetSliceEnd(), 22960u);
    clock.Advance(22960);
    clock.EndOfSlice();
    EXPECT_EQ(clock.GetPacingCount(), 0);
    EXPECT_EQ(clock.GetSliceEnd(), 22960u + 10480u);
    clock.Advance(54400 - 22960);
    clock.EndOfSlice();
    EXPECT_EQ(clock.GetPacingCount(), 1);
}

struct PacingCase {
    int64_t aheadMicros;
    std::vector<int64_t> sleeps;
};

class ProcessorClockPacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(ProcessorClockPacing, SleepsUntilRealTimeCatchesUp)
{
    ScriptedTimer timer;
    AIIProcessorClock clock(nullptr, &timer);
    clock.Reset();
    // Emulated time ahead of real time by aheadMicros: 1 us is 40.92 units.
    const uint64_t units = uint64_t(GetParam().aheadMicros) * 1023 / 25;
    clock.Advance(units + 54400);
    timer.now += int64_t(AIIProcessorClock::UnitsToMicros(54400));
    clock.EndOfSlice();
    EXPECT_EQ(timer.sleeps, GetParam().sleeps);
    EXPECT_EQ(clock.GetLateCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessorClockPacing,
                         ::testing::Values(PacingCase{100000, {100000}},
                                           PacingCase{2000000, {500000, 500000, 500000, 500000}}));

// A freeze asked for while the clock sleeps towards real time ends the sleep: the thread
// must reach its gate now, not when the wall clock has caught up.
TEST(ProcessorClock, AFreezeEndsTheSleepTowardsRealTime)
{
    TestProcessorHost host;
    struct FreezingTimer : ScriptedTimer {
        TestProcessorHost* host = nullptr;
        void SleepMicroseconds(int64_t micros) override
        {
            ScriptedTimer::SleepMicroseconds(micros);
            host->frozen = true;
        }
    } timer;
    timer.host = &host;
    AIIProcessorClock clock(&host, &timer);
    clock.Reset();
    clock.Advance(uint64_t(2000000) * 1023 / 25 + 54400); // two seconds ahead
    timer.now += int64_t(AIIProcessorClock::UnitsToMicros(54400));
    host.Lock();
    clock.EndOfSlice();
    host.Unlock();
    EXPECT_EQ(timer.sleeps, std::vector<int64_t>{500000});
}

TEST(ProcessorClock, LateSliceCountsAndDoesNotSleep)
{
    ScriptedTimer timer;
    AIIProcessorClock clock(nullptr, &timer);
    clock.Reset();
    clock.Advance(54400);
    timer.now += 10'000;
    clock.EndOfSlice();
    EXPECT_TRUE(timer.sleeps.empty());
    EXPECT_EQ(clock.GetLateCount(), 1);
}

TEST(ProcessorClock, LeavingFullSpeedRebasesWithoutCatchUp)
{
    ScriptedTimer timer;
    AIIProcessorClock clock(nullptr, &timer);
    clock.Reset();
    clock.SetFullSpeed(true);
    clock.Advance(41'920'000); // one emulated second in no real time
    clock.EndOfSlice();
    EXPECT_TRUE(timer.sleeps.empty());
    clock.SetFullSpeed(false);
    clock.Advance(54400);
    timer.now += int64_t(AIIProcessorClock::UnitsToMicros(54400));
    clock.EndOfSlice();
    ASSERT_LE(timer.sleeps.size(), 1u);
    if (!timer.sleeps.empty()) {
        EXPECT_LE(timer.sleeps[0], 2);
    }
}

TEST(ProcessorClock, RealTimeWindowPacesFullSpeedOnceRebased)
{
    ScriptedTimer timer;
    AIIProcessorClock clock(nullptr, &timer);
    clock.Reset();
    clock.SetFullSpeed(true);
    clock.Advance(41'920'000);
    clock.EndOfSlice();
    clock.KeepRealTimeFor(1.0); // re-bases: the emulated second already run is not owed
    clock.Advance(409200);      // 10 ms inside the window
    clock.EndOfSlice();
    ASSERT_EQ(timer.sleeps.size(), 1u);
    EXPECT_NEAR(double(timer.sleeps[0]), 10000.0, 2.0);
    clock.EndRealTimeWindow();
    clock.Advance(409200);
    clock.EndOfSlice();
    EXPECT_EQ(timer.sleeps.size(), 1u);
}

TEST(ProcessorClock, PausedTimeIsNotRealTime)
{
    ScriptedTimer timer;
    AIIProcessorClock clock(nullptr, &timer);
    clock.Reset();
    clock.BeginPause();
    timer.now += 5'000'000;
    clock.EndPause();
    clock.Advance(409200 + 54400); // 10 ms ahead
    timer.now += int64_t(AIIProcessorClock::UnitsToMicros(54400));
    clock.EndOfSlice();
    ASSERT_EQ(timer.sleeps.size(), 1u);
    EXPECT_NEAR(double(timer.sleeps[0]), 10000.0, 2.0);
}

// A state keeps the emulated time, not how it stood against the wall clock: a machine saved
// one emulated minute ahead of real time (at full speed), or one lagging a minute behind,
// goes on in step with the wall clock once restored and unfrozen, however much later.
TEST(ProcessorClock, ARestoredStateTakesUpRealTimeFromItsEmulatedTime)
{
    const int64_t minute = 60'000'000;
    for (const int64_t ahead : {minute, -minute, int64_t(0)}) {
        SCOPED_TRACE(ahead);
        ScriptedTimer timer;
        AIIProcessorClock saved(nullptr, &timer);
        saved.Reset();
        saved.SetFullSpeed(ahead > 0);
        saved.Advance(uint64_t(2 * minute) * 1023 / 25);
        timer.now += 2 * minute - ahead;
        saved.EndOfSlice();
        saved.BeginPause();
        AIIStream stream;
        saved.Serialize(stream);

        ScriptedTimer later;
        later.now = timer.now + 3'600'000'000; // an hour on
        AIIProcessorClock restored(nullptr, &later);
        restored.Reset();
        restored.BeginPause();
        std::vector<uint8_t> bytes = stream.GetContents();
        AIIStream in(bytes.data(), int(bytes.size()));
        restored.Deserialize(in);
        later.now += 1'000'000;
        restored.EndPause();
        EXPECT_EQ(restored.GetUnits(), saved.GetUnits());
        // 10 ms of emulated time after 10 ms of real time: no sleeping to speak of.
        restored.Advance(409200 + AIIProcessorClock::kUnitsPerPacing);
        later.now += int64_t(AIIProcessorClock::UnitsToMicros(409200 + AIIProcessorClock::kUnitsPerPacing)) - 1000;
        restored.EndOfSlice();
        ASSERT_EQ(later.sleeps.size(), 1u);
        EXPECT_NEAR(double(later.sleeps[0]), 1000.0, 2.0);
    }
}

// What re-bases real time inside a pause (a frame that asks for a real-time window, the
// speed set from the configuration, a leaving of full speed) counts from the pause's start:
// the pause's length is not owed afterwards. A restored state, whose save lies an hour back
// on the host's clock, and a user's freeze of a minute go on at once when the pause ends.
TEST(ProcessorClock, WhatReBasesRealTimeInAPauseOwesNothingOfThePause)
{
    const int64_t minute = 60'000'000;
    const struct {
        const char* name;
        std::function<void(AIIProcessorClock&)> inPause;
    } rebasers[] = {
        {"nothing", [](AIIProcessorClock&) {}},
        {"a real-time window", [](AIIProcessorClock& clock) { clock.KeepRealTimeFor(1.5); }},
        {"real time always", [](AIIProcessorClock& clock) { clock.KeepRealTimeAlways(); }},
        {"full speed left", [](AIIProcessorClock& clock) { clock.SetFullSpeed(true); clock.SetFullSpeed(false); }},
    };
    for (const bool restored : {true, false}) {
        for (const auto& rebaser : rebasers) {
            SCOPED_TRACE(testing::Message() << (restored ? "restored, " : "frozen, ") << rebaser.name);
            ScriptedTimer timer;
            AIIStream stream;
            {
                AIIProcessorClock saved(nullptr, &timer);
                saved.Reset();
                saved.SetFullSpeed(true);
                saved.Advance(uint64_t(2 * minute) * 1023 / 25);
                saved.EndOfSlice();
                saved.BeginPause();
                saved.Serialize(stream);
            }
            timer.now += 3'600'000'000;
            AIIProcessorClock clock(nullptr, &timer);
            clock.Reset();
            clock.SetFullSpeed(true);
            clock.Advance(uint64_t(minute) * 1023 / 25);
            clock.EndOfSlice();
            clock.BeginPause();
            std::vector<uint8_t> bytes = stream.GetContents();
            AIIStream in(bytes.data(), int(bytes.size()));
            if (restored)
                clock.Deserialize(in);
            timer.now += 1'000'000;
            rebaser.inPause(clock);
            timer.now += minute;
            rebaser.inPause(clock);
            clock.EndPause();
            clock.KeepRealTimeFor(1.0);
            // 10 ms of emulated time after 9 ms of real time: a millisecond's sleep, not a minute's.
            clock.Advance(409200 + AIIProcessorClock::kUnitsPerPacing);
            timer.now += int64_t(AIIProcessorClock::UnitsToMicros(409200 + AIIProcessorClock::kUnitsPerPacing)) - 1000;
            clock.EndOfSlice();
            ASSERT_EQ(timer.sleeps.size(), 1u);
            EXPECT_NEAR(double(timer.sleeps[0]), 1000.0, 2.0);
        }
    }
}

// The real-time window belongs to the running machine: an idle machine at full speed,
// which keeps real time until a key comes, keeps it through a restore of a state saved
// later or earlier in emulated time; a machine whose window ended runs free after it.
TEST(ProcessorClock, ARestoreKeepsTheRunningMachinesRealTimeWindow)
{
    const uint64_t minute = uint64_t(60'000'000) * 1023 / 25;
    for (const bool idle : {true, false}) {
        for (const uint64_t savedAt : {minute, 10 * minute}) {
            SCOPED_TRACE(testing::Message() << "idle " << idle << ", saved at " << savedAt);
            ScriptedTimer timer;
            AIIProcessorClock saved(nullptr, &timer);
            saved.Reset();
            saved.Advance(savedAt);
            saved.BeginPause();
            AIIStream stream;
            saved.Serialize(stream);

            AIIProcessorClock running(nullptr, &timer);
            running.Reset();
            running.SetFullSpeed(true);
            running.Advance(3 * minute);
            if (idle)
                running.KeepRealTimeAlways();
            else
                running.EndRealTimeWindow();
            running.BeginPause();
            std::vector<uint8_t> bytes = stream.GetContents();
            AIIStream in(bytes.data(), int(bytes.size()));
            running.Deserialize(in);
            running.EndPause();
            running.Advance(409200 + AIIProcessorClock::kUnitsPerPacing);
            running.EndOfSlice();
            EXPECT_EQ(timer.sleeps.empty(), !idle);
        }
    }
}

TEST(ProcessorClock, SecondsSinceMark)
{
    ScriptedTimer timer;
    AIIProcessorClock clock(nullptr, &timer);
    clock.Reset();
    clock.Advance(3 * 40'920'000 + 100);
    EXPECT_EQ(clock.GetSecondsSinceMark(true), 3u);
    EXPECT_EQ(clock.GetSecondsSinceMark(false), 0u);
    clock.Advance(40'920'000);
    EXPECT_EQ(clock.GetSecondsSinceMark(false), 1u);
    clock.Reset(); // the mark now lies ahead of the emulated time
    EXPECT_EQ(clock.GetSecondsSinceMark(false), 0u);
}

TEST(ProcessorClock, ScanlineHookOncePerCallEvery65Cycles)
{
    ScriptedTimer timer;
    AIIProcessorClock clock(nullptr, &timer);
    ScanlineLog log;
    clock.SetScanlineRecorder(&log);
    clock.Reset();
    clock.Advance(280); // a 7-cycle instruction at 1.023 MHz
    EXPECT_EQ(clock.GetUnits(), 280u);
    clock.Advance(2000);
    clock.Advance(400); // 2680: past 2600
    clock.Advance(10000); // far past 5200: still one call
    EXPECT_EQ(log.calls, (std::vector<uint64_t>{280, 2680, 12680}));
}

// At full speed scan lines are recorded only for a frame the video asks for: then the next
// 262 lines, each at the first instruction past its 65-cycle point, as at regular speed;
// the state keeps the point the lines would have reached.
TEST(ProcessorClock, FullSpeedRecordsScanlinesOnlyForARequestedFrame)
{
    ScriptedTimer timer;
    AIIProcessorClock clock(nullptr, &timer);
    ScanlineLog log;
    clock.SetScanlineRecorder(&log);
    clock.Reset();
    clock.SetFullSpeed(true);
    const auto runSlices = [&](int slices) {
        for (int i = 0; i < slices; ++i) {
            while (clock.GetUnits() < clock.GetSliceEnd())
                clock.Advance(280);
            clock.EndOfSlice();
        }
    };
    runSlices(1);
    log.calls.clear();
    runSlices(300);
    EXPECT_TRUE(log.calls.empty());

    clock.RequestFrameOfScanlines();
    runSlices(300);
    ASSERT_GE(log.calls.size(), 262u);
    EXPECT_LE(log.calls.size(), 262u + 4u) << "one slice (four lines) may follow the frame";
    for (size_t i = 0; i < log.calls.size(); ++i) {
        EXPECT_GT(log.calls[i] % 2600, 0u) << i;
        EXPECT_LE(log.calls[i] % 2600, 280u) << i;
        if (i > 0) {
            EXPECT_EQ(log.calls[i] / 2600, log.calls[i - 1] / 2600 + 1) << i;
        }
    }

    // Between frames the state holds the next point at or after the units, as it would
    // had every line been recorded.
    runSlices(300);
    AIIStream out;
    clock.Serialize(out);
    std::vector<uint8_t> bytes = out.GetContents();
    AIIStream in(bytes.data(), int(bytes.size()));
    in.ReadInt32(); // the part's version and type, the clock's version
    in.ReadInt32();
    in.ReadInt32();
    int64_t fields[9];
    for (int64_t& field : fields)
        field = in.ReadInt64();
    const uint64_t units = clock.GetUnits();
    EXPECT_EQ(uint64_t(fields[1]), units);
    EXPECT_EQ(uint64_t(fields[8]), (units + 2599) / 2600 * 2600);
}

// A monotonic clock paces; the wall clock is never consulted, so stepping it cannot
// stall or race the machine. Tolerance: the sleep covers at least the emulated time and
// at most 50 ms more.
TEST(ProcessorClockTiming, PacesAgainstTheMonotonicClock)
{
    AIIProcessorClock clock;
    clock.Reset();
    const auto start = std::chrono::steady_clock::now();
    clock.Advance(40920 * 100 + 54400); // about 100 ms ahead
    clock.EndOfSlice();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));
    EXPECT_LT(elapsed, std::chrono::milliseconds(160));
}

} // namespace
