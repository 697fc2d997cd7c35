// The Disk II's delayed motor stop on its own thread: 1.25 s of host time, cancelled by
// switching the motor on again, immediate on RESET, kept across a freeze. Tolerances:
// a stop is expected within 1.25 s +0.5/-0.1 s of its request; "nothing yet" is checked
// well inside the delay.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIIDiskIICard.h"
#include "tests/cards/CardTestBench.h"
#include "tests/cards/FakeDiskDrive.h"

using quenby::test::CardTestBench;
using quenby::test::FakeDiskDrive;
using DiskIIMotorClock = std::chrono::steady_clock;

namespace {

struct MotorBench {
    MotorBench() : card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, 6, std::vector<uint8_t>(256, 0))
    {
        bench.machine.cycleSource = nullptr;
        bench.dispatcher.AttachObserver(&card);
        card.SetDrive(&drive, 1);
        card.Start();
    }
    ~MotorBench() { card.Stop(false); }
    void Switch(int line)
    {
        AIIMachineLockGuard lock(&bench.machine);
        uint8_t value = 0;
        bench.dispatcher.Read(uint16_t(0xC0E0 + line), value);
    }
    // Seconds until the drive's motor stops, or -1 after timeout seconds.
    double WaitForMotorOff(DiskIIMotorClock::time_point since, double timeout)
    {
        while (DiskIIMotorClock::now() - since < std::chrono::duration<double>(timeout)) {
            for (const std::string& event : drive.Events())
                if (event.rfind("off@", 0) == 0)
                    return std::chrono::duration<double>(DiskIIMotorClock::now() - since).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    CardTestBench bench;
    FakeDiskDrive drive;
    AIIDiskIICard card;
};

TEST(AIIDiskIIMotorTiming, MotorStopsAfterTheDelayWithTheCycleCountOfThatMoment)
{
    MotorBench m;
    EXPECT_EQ(m.bench.machine.RegisteredThreads(), 1);
    {
        AIIMachineLockGuard lock(&m.bench.machine);
        m.bench.machine.cycles = 100;
    }
    m.Switch(0x9);
    m.Switch(0x8);
    const auto requested = DiskIIMotorClock::now();
    {
        AIIMachineLockGuard lock(&m.bench.machine); // the processor went on meanwhile
        m.bench.machine.cycles = 5000;
    }
    const double seconds = m.WaitForMotorOff(requested, 3);
    EXPECT_GE(seconds, 1.15);
    EXPECT_LE(seconds, 1.75);
    EXPECT_EQ(m.drive.Events().back(), "off@5000");
    EXPECT_FALSE(m.card.IsMotorOn());
}

TEST(AIIDiskIIMotorTiming, SwitchingOnAgainCancelsTheStop)
{
    MotorBench m;
    m.Switch(0x9);
    m.Switch(0x8);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    m.Switch(0x9);
    const auto since = DiskIIMotorClock::now();
    EXPECT_LT(m.WaitForMotorOff(since, 1.5), 0);
    EXPECT_EQ(m.drive.Events(), (std::vector<std::string>{"on@0"})); // no second start either
    EXPECT_TRUE(m.card.IsMotorOn());
}

TEST(AIIDiskIIMotorTiming, ResetStopsAtOnce)
{
    MotorBench m;
    m.Switch(0x9);
    const auto since = DiskIIMotorClock::now();
    {
        AIIMachineLockGuard lock(&m.bench.machine);
        m.card.Reset(0);
    }
    const double seconds = m.WaitForMotorOff(since, 1);
    EXPECT_GE(seconds, 0);
    EXPECT_LT(seconds, 0.5);
}

TEST(AIIDiskIIMotorTiming, FreezeNeitherWaitsForNorDropsTheDelayedStop)
{
    MotorBench m;
    m.Switch(0x9);
    m.Switch(0x8);
    const auto requested = DiskIIMotorClock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Freeze as the computer does: gate closed, cards suspended; the thread must reach
    // the gate at once, not after the delay.
    const auto freezing = DiskIIMotorClock::now();
    m.bench.machine.SetFrozen(true);
    {
        AIIMachineLockGuard lock(&m.bench.machine);
        m.card.Suspend();
    }
    ASSERT_TRUE(m.bench.machine.WaitParked(1));
    EXPECT_LT(std::chrono::duration<double>(DiskIIMotorClock::now() - freezing).count(), 0.3);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(m.drive.Events().size() == 1) << "the motor stopped while frozen";

    const auto thawed = DiskIIMotorClock::now();
    {
        AIIMachineLockGuard lock(&m.bench.machine);
        m.card.Resume();
    }
    m.bench.machine.SetFrozen(false);
    // What was left of the delay (about 0.95 s) still passes before the stop.
    const double seconds = m.WaitForMotorOff(thawed, 3);
    EXPECT_GE(seconds, 0.75);
    EXPECT_LE(seconds, 1.5);
    EXPECT_GT(std::chrono::duration<double>(DiskIIMotorClock::now() - requested).count(), 2.5);
}

TEST(AIIDiskIIMotorTiming, StopJoinsTheThreadWhileTheCallerHoldsTheMachineLock)
{
    MotorBench m;
    m.Switch(0x9);
    m.Switch(0x8);
    {
        AIIMachineLockGuard lock(&m.bench.machine);
        m.card.Stop(true);
    }
    EXPECT_EQ(m.bench.machine.RegisteredThreads(), 0);
    m.card.Start(); // and starts again
    EXPECT_EQ(m.bench.machine.RegisteredThreads(), 1);
}

} // namespace
