#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/AIIProcessor.h"
#include "tests/core/TestProcessorHost.h"

namespace {

using namespace std::chrono_literals;

// A processor whose every instruction takes 4 cycles and does nothing else.
class BusyProcessor : public AIIProcessor {
public:
    BusyProcessor(TestProcessorHost& host, AIIProcessorClock& clock)
        : AIIProcessor(&host, clock, 13, 0, 1023000), mHostRef(host)
    {
    }
    ~BusyProcessor() override { StopThread(false); }
    int GetCardSlot() const override { return -1; }
    void ExecuteUntil(uint64_t end) override
    {
        while (GetClock().GetUnits() < end)
            GetClock().Advance(4 * uint64_t(GetUnitsPerCycle()));
    }
    void ResetAndRun() override
    {
        GetClock().Reset();
        mHostRef.SetRunningProcessor(this);
        RunLoop();
    }

private:
    TestProcessorHost& mHostRef;
};

struct CountingScanlines : IAIIScanlineRecorder {
    std::atomic<uint64_t> count{0};
    void RecordScanline(uint64_t) override { ++count; }
};

uint64_t UnitsNow(TestProcessorHost& host, AIIProcessorClock& clock)
{
    AIIMachineLockGuard guard(&host);
    return clock.GetUnits();
}

template <class Predicate>
bool ProcessorWaitFor(Predicate p, std::chrono::milliseconds limit = 2000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!p()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ProcessorThreads, PauseResumeAndStop)
{
    TestProcessorHost host;
    AIIProcessorClock clock(&host);
    clock.SetFullSpeed(true);
    BusyProcessor cpu(host, clock);
    cpu.StartThread();
    EXPECT_EQ(host.registered, 1);
    EXPECT_EQ(host.running, &cpu);
    cpu.Resume(); // on a running processor: nothing
    EXPECT_EQ(cpu.GetPauseState(), AIIProcessor::kRunning);

    cpu.Pause();
    ASSERT_TRUE(ProcessorWaitFor([&] { return cpu.GetPauseState() == AIIProcessor::kPaused; }));
    cpu.Pause(); // on a paused processor: nothing
    EXPECT_EQ(cpu.GetPauseState(), AIIProcessor::kPaused);
    const uint64_t frozenAt = UnitsNow(host, clock);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(UnitsNow(host, clock), frozenAt);

    cpu.Resume();
    ASSERT_TRUE(ProcessorWaitFor([&] { return UnitsNow(host, clock) > frozenAt; }));
    cpu.StopThread(false);
    EXPECT_FALSE(cpu.HasThread());
    EXPECT_EQ(host.registered, 0);
}

TEST(ProcessorThreads, AWakeUpPassesTheGateButKeepsThePause)
{
    TestProcessorHost host;
    AIIProcessorClock clock(&host);
    clock.SetFullSpeed(true);
    BusyProcessor cpu(host, clock);
    cpu.StartThread();
    cpu.Pause();
    ASSERT_TRUE(ProcessorWaitFor([&] { return cpu.GetPauseState() == AIIProcessor::kPaused; }));
    const int passes = host.gatePasses;
    const uint64_t pausedAt = UnitsNow(host, clock);
    cpu.WakePausedThread();
    ASSERT_TRUE(ProcessorWaitFor([&] { return host.gatePasses > passes; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(cpu.GetPauseState(), AIIProcessor::kPaused);
    EXPECT_EQ(UnitsNow(host, clock), pausedAt);
    cpu.StopThread(false); // a stop ends the pause
    EXPECT_FALSE(cpu.HasThread());
}

TEST(ProcessorThreads, PauseRequestWithdrawnByResume)
{
    TestProcessorHost host;
    AIIProcessorClock clock(&host);
    BusyProcessor cpu(host, clock);
    {
        AIIMachineLockGuard guard(&host); // no slice can run: the request stays pending
        cpu.Pause();
        EXPECT_EQ(cpu.GetPauseState(), AIIProcessor::kPauseRequested);
        cpu.Resume();
        EXPECT_EQ(cpu.GetPauseState(), AIIProcessor::kRunning);
    }
}

TEST(ProcessorThreads, StopWithTheLockHeldReleasesItForTheJoin)
{
    TestProcessorHost host;
    AIIProcessorClock clock(&host);
    BusyProcessor cpu(host, clock);
    cpu.StartThread();
    host.Lock();
    cpu.SetResetLevel(0);
    EXPECT_FALSE(cpu.HasThread());
    cpu.SetResetLevel(1); // a new thread, reset
    EXPECT_TRUE(cpu.HasThread());
    host.Unlock();
    cpu.StopThread(false);
}

// Speed changes and real-time windows come from other threads (host, sound, cards) while
// the processor paces; every change happens under the machine lock.
TEST(ProcessorThreads, SpeedChangesFromOtherThreadsWhileRunning)
{
    TestProcessorHost host;
    AIIProcessorClock clock(&host);
    BusyProcessor cpu(host, clock);
    cpu.StartThread();
    std::thread sound([&] {
        for (int i = 0; i < 200; ++i) {
            clock.KeepRealTimeFor(1.0);
            std::this_thread::sleep_for(100us);
        }
    });
    for (int i = 0; i < 200; ++i) {
        clock.SetFullSpeed(i % 2 == 0);
        if (i % 3 == 0)
            clock.EndRealTimeWindow();
        std::this_thread::sleep_for(100us);
    }
    sound.join();
    clock.SetFullSpeed(false);
    const uint64_t before = UnitsNow(host, clock);
    ASSERT_TRUE(ProcessorWaitFor([&] { return UnitsNow(host, clock) > before; }));
    cpu.StopThread(false);
}

// A new processor thread resets the clock without the machine lock (the thread that
// started it may hold the lock while it waits): card, sound and host threads reading and
// changing the clock under the lock meanwhile must not race with it. The processor is
// stopped and started again over and over, as switching on starts it after the cards,
// while another thread works the clock.
TEST(ProcessorThreads, ClockResetOnANewThreadBesideOtherThreadsUsingTheClock)
{
    TestProcessorHost host;
    AIIProcessorClock clock(&host);
    clock.SetFullSpeed(true);
    BusyProcessor cpu(host, clock);
    cpu.StartThread();
    std::atomic<bool> done{false};
    std::thread card([&] {
        while (!done) {
            AIIMachineLockGuard guard(&host);
            clock.KeepRealTimeFor(0.001);
            clock.EndRealTimeWindow();
            clock.BeginPause();
            clock.EndPause();
            (void)clock.GetSecondsSinceMark(true);
            (void)clock.GetElapsedMicroseconds();
        }
    });
    for (int start = 0; start < 100; ++start) {
        {
            AIIMachineLockGuard guard(&host);
            cpu.SetResetLevel(0);
        }
        cpu.StartThread();
    }
    done = true;
    card.join();
    cpu.StopThread(false);
    EXPECT_FALSE(cpu.HasThread());
}

// Regular speed holds 1.023 MHz: over 10 s of monotonic time the clock advances by the
// emulated time of 10 s within 1 %, with the scan-line hook called every 65 cycles.
TEST(ProcessorPacingTiming, RegularSpeedHolds1023kHzWithinOnePercent)
{
    TestProcessorHost host;
    AIIProcessorClock clock(&host);
    CountingScanlines video;
    clock.SetScanlineRecorder(&video);
    BusyProcessor cpu(host, clock);
    cpu.StartThread();
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    const uint64_t startUnits = UnitsNow(host, clock);
    std::this_thread::sleep_for(10s);
    const uint64_t units = UnitsNow(host, clock) - startUnits;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu.StopThread(false);
    const double hz = double(units) / 40.0 / seconds;
    EXPECT_NEAR(hz, 1023000.0, 10230.0);
    EXPECT_NEAR(double(video.count), double(UnitsNow(host, clock)) / 2600.0, 2.0);
}

TEST(ProcessorPacingTiming, MaximumSpeedRunsFlatOut)
{
    TestProcessorHost host;
    AIIProcessorClock clock(&host);
    clock.SetFullSpeed(true);
    BusyProcessor cpu(host, clock);
    cpu.StartThread();
    std::this_thread::sleep_for(500ms);
    const uint64_t units = UnitsNow(host, clock);
    cpu.StopThread(false);
    // Far more than the half second of 1.023 MHz time that pacing would allow.
    EXPECT_GT(units, 3u * 20'460'000u);
}

} // namespace
