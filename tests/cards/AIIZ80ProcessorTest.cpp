#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "cards/AIIZ80Processor.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/cards/Z80FlatBus.h"
#include "tests/core/TestProcessorHost.h"

namespace {

using namespace std::chrono_literals;
using quenby::test::Z80FlatBus;

struct Z80Rig {
    TestProcessorHost host;
    AIIProcessorClock clock{&host};
    Z80FlatBus bus;
    AIIZ80Processor z80;

    explicit Z80Rig(int z80MHz = 2) : z80(&host, clock, bus, 4, z80MHz) {}

    // Runs until the clock reaches units, as the run loop does, with the lock held.
    void RunTo(uint64_t units)
    {
        AIIMachineLockGuard guard(&host);
        z80.ExecuteUntil(units);
    }
};

TEST(AIIZ80Processor, ClockAdvancesByTStatesAtTheCardsSpeed)
{
    struct Case {
        int setting;
        int64_t hz;
        uint64_t unitsPerNop;
    };
    const Case cases[] = {{1, 2046000, 80}, {2, 2046000, 80}, {3, 4092000, 40}, {4, 4092000, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        Z80Rig rig(c.setting);
        EXPECT_EQ(rig.z80.GetSpeedHz(), c.hz);
        EXPECT_EQ(rig.z80.GetPartType(), 20);
        EXPECT_EQ(rig.z80.GetKind(), 2);
        EXPECT_EQ(rig.z80.GetCardSlot(), 4);
        rig.z80.Core().Registers().PC = 0;  // memory is all NOP
        rig.RunTo(10 * c.unitsPerNop);
        EXPECT_EQ(rig.clock.GetUnits(), 10 * c.unitsPerNop);
        EXPECT_EQ(rig.z80.Core().Registers().PC, 10);
    }
}

TEST(AIIZ80Processor, InstructionsWithoutCostStillLetTimePass)
{
    Z80Rig rig;
    for (size_t a = 0; a < rig.bus.memory.size(); a += 2)
        rig.bus.Load(static_cast<uint16_t>(a), {0xED, 0x00});  // ED no-operation, 0 T-states
    rig.RunTo(1000);  // returns
    EXPECT_GE(rig.clock.GetUnits(), 1000u);
}

// A bus whose $E0xx page watches writes as the inspector does: it throws before the
// access unless I/O breaks are suppressed.
class WatchedBus : public Z80FlatBus {
public:
    explicit WatchedBus(TestProcessorHost& host) : mHost(host) {}
    void Write(uint16_t address, uint8_t value) override
    {
        if ((address & 0xFF00) == 0xE000 && !mHost.ioBreaksSuppressed)
            throw KXException("IAIIInspectorEventHandler", 9);
        if ((address & 0xFF00) == 0xE000)
            ++watchedWrites;
        Z80FlatBus::Write(address, value);
    }
    int watchedWrites = 0;

private:
    TestProcessorHost& mHost;
};

TEST(AIIZ80Processor, AnIOWatchpointBreaksWithoutEndingTheLoop)
{
    TestProcessorHost host;
    AIIProcessorClock clock(&host);
    WatchedBus bus(host);
    AIIZ80Processor z80(&host, clock, bus, 4, 2);
    // PUSH BC with SP $E012 writes $E011 then $E010; then NOPs.
    bus.Load(0x0000, {0xC5});
    Z80Registers& r = z80.Core().Registers();
    r.PC = 0;
    r.SP = 0xE012;
    r.BC = 0xBEEF;
    {
        AIIMachineLockGuard guard(&host);
        EXPECT_NO_THROW(z80.ExecuteUntil(11 * 20 + 4 * 20));
    }
    EXPECT_EQ(host.raised, std::vector<int>{9});
    EXPECT_FALSE(host.ioBreaksSuppressed);
    EXPECT_EQ(bus.watchedWrites, 2) << "the instruction ran once, whole";
    EXPECT_EQ(bus.memory[0xE010], 0xEF);
    EXPECT_EQ(bus.memory[0xE011], 0xBE);
    EXPECT_EQ(r.SP, 0xE010);
    EXPECT_EQ(r.PC, 2);
}

TEST(AIIZ80Processor, StateRoundTripsAndRejectsOtherVersions)
{
    Z80Rig rig;
    Z80Registers& r = rig.z80.Core().Registers();
    r.PC = 0x1234;
    r.IM = 2;
    r.halted = 1;
    r.AF2 = 0x55AA;
    AIIStream out;
    rig.z80.Serialize(out);
    const std::vector<uint8_t> bytes = out.GetContents();
    ASSERT_EQ(bytes.size(), 16u + 92u);

    Z80Rig other;
    AIIStream in(bytes.data(), static_cast<int>(bytes.size()));
    other.z80.Deserialize(in);
    const Z80Registers& o = other.z80.Core().Registers();
    EXPECT_EQ(o.PC, 0x1234);
    EXPECT_EQ(o.IM, 2);
    EXPECT_EQ(o.halted, 1);
    EXPECT_EQ(o.AF2, 0x55AA);
    EXPECT_EQ(o.R, r.R);

    // Part version, part type, processor version, Z80 version: each must match.
    for (size_t field : {3u, 7u, 11u, 15u}) {
        std::vector<uint8_t> damaged = bytes;
        damaged[field] ^= 0x02;
        AIIStream bad(damaged.data(), static_cast<int>(damaged.size()));
        try {
            other.z80.Deserialize(bad);
            ADD_FAILURE() << "field at " << field << " accepted";
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), "AIIComputerPart");
            EXPECT_EQ(e.GetCode(), 1);
        }
    }
    // A block cut short is a stream error, not a read past the end.
    AIIStream shortStream(bytes.data(), 50);
    try {
        other.z80.Deserialize(shortStream);
        ADD_FAILURE() << "short state accepted";
    } catch (const KXException& e) {
        EXPECT_STREQ(e.GetContext(), "AIIStream");
    }
}

template <class Predicate>
bool Z80ProcessorWaitFor(Predicate p, std::chrono::milliseconds limit = 2000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!p()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// As the card starts it: pause requested first, then the thread, which resets the core
// and pauses before executing anything; resumed, it runs and becomes the running one.
TEST(AIIZ80ProcessorThreads, StartsPausedWithAResetCoreAndRunsWhenResumed)
{
    Z80Rig rig;
    rig.clock.SetFullSpeed(true);
    Z80Registers& r = rig.z80.Core().Registers();
    r.PC = 0x4321;
    r.SP = 0x1111;
    rig.bus.Load(0x0000, {0x3C, 0x18, 0xFD});  // INC A; JR back to it
    rig.z80.Pause();
    rig.z80.StartThread();
    ASSERT_TRUE(Z80ProcessorWaitFor([&] { return rig.z80.GetPauseState() == AIIProcessor::kPaused; }));
    {
        AIIMachineLockGuard guard(&rig.host);
        EXPECT_EQ(r.PC, 0);
        EXPECT_EQ(r.SP, 0xF000);
        EXPECT_EQ(rig.clock.GetUnits(), 0u);
    }
    EXPECT_EQ(rig.host.running.load(), nullptr);

    rig.z80.Resume();
    ASSERT_TRUE(Z80ProcessorWaitFor([&] {
        AIIMachineLockGuard guard(&rig.host);
        return rig.clock.GetUnits() > 100000;
    }));
    EXPECT_EQ(rig.host.running.load(), &rig.z80);
    rig.z80.StopThread(false);
    EXPECT_FALSE(rig.z80.HasThread());
}

} // namespace
