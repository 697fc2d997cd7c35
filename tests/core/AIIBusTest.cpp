#include "core/AIIBus.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/AIIPageDispatcher.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/support/TestMachine.h"

using quenby::test::TestMachine;
using quenby::test::TestObserver;
using quenby::test::TestProcessorLines;

namespace {

struct BusMachine {
    explicit BusMachine(int model = 1) : computer(model), dispatcher(model, &computer), bus(&computer, &dispatcher)
    {
        dispatcher.SetProcessor(&cpu);
        for (int slot = 0; slot < 8; ++slot) {
            cards[slot] = std::make_unique<TestObserver>(&computer, slot, uint8_t(slot));
            dispatcher.AttachObserver(cards[slot].get());
        }
    }
    std::vector<bool> Blocked() const
    {
        std::vector<bool> blocked;
        for (const auto& card : cards)
            blocked.push_back(card->chainBlocked);
        return blocked;
    }

    TestMachine computer;
    AIIPageDispatcher dispatcher;
    AIIBus bus;
    TestProcessorLines cpu;
    std::unique_ptr<TestObserver> cards[8];
};

TEST(AIIBus, IrqReachesTheProcessorAndStaysPendingWhenNotTaken)
{
    BusMachine m;
    EXPECT_EQ(m.bus.GetIRQLevel(), 1);
    m.cpu.interruptsEnabled = false;
    EXPECT_TRUE(m.bus.SetIRQLine(0));
    EXPECT_TRUE(m.bus.IsIRQPending());
    EXPECT_FALSE(m.bus.SetIRQLine(0)); // unchanged: the processor is not asked again
    EXPECT_EQ(m.cpu.irqLevels, std::vector<int>{0});
    EXPECT_TRUE(m.bus.SetIRQLine(1));
    EXPECT_FALSE(m.bus.IsIRQPending());
    m.cpu.interruptsEnabled = true;
    EXPECT_TRUE(m.bus.SetIRQLine(0));
    EXPECT_FALSE(m.bus.IsIRQPending());
    EXPECT_EQ(m.cpu.irqLevels, (std::vector<int>{0, 1, 0}));
}

TEST(AIIBus, NmiChangesReachTheProcessor)
{
    BusMachine m;
    EXPECT_TRUE(m.bus.SetNMILine(0));
    EXPECT_FALSE(m.bus.SetNMILine(0));
    EXPECT_TRUE(m.bus.SetNMILine(1));
    EXPECT_EQ(m.cpu.nmiLevels, (std::vector<int>{0, 1}));
    EXPECT_EQ(m.bus.GetNMILevel(), 1);
}

TEST(AIIBus, LinesDoNotMoveWhileFrozen)
{
    BusMachine m;
    m.computer.SetFrozen(true);
    EXPECT_FALSE(m.bus.SetIRQLine(0));
    EXPECT_FALSE(m.bus.SetNMILine(0));
    m.bus.SetResetLine(0);
    m.bus.SetInterruptingSlot(3, true);
    EXPECT_EQ(m.bus.GetIRQLevel(), 1);
    EXPECT_EQ(m.bus.GetNMILevel(), 1);
    EXPECT_EQ(m.bus.GetResetLevel(), 1);
    EXPECT_EQ(m.bus.GetInterruptingSlot(), AIIBus::kNoInterruptingSlot);
    EXPECT_TRUE(m.cpu.irqLevels.empty() && m.cpu.nmiLevels.empty() && m.cpu.resetLevels.empty());
}

// Sequences of (slot, asserted) and the interrupting slot and blocked cards after each.
TEST(AIIBus, InterruptingSlotChain)
{
    struct Step {
        int slot;
        bool asserted;
        int interrupting; // -1: none
        const char* blocked; // one character per slot 0-7
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"one slot takes and frees the chain",
         {{4, true, 4, "00000111"}, {4, false, -1, "00000000"}}},
        {"a higher slot does not take it; freeing gives none, not the higher slot",
         {{2, true, 2, "00011111"}, {5, true, 2, "00011111"}, {2, false, -1, "00000000"}}},
        {"a lower slot takes it over",
         {{5, true, 5, "00000011"}, {1, true, 1, "00111111"}, {5, false, 1, "00111111"},
          {1, false, -1, "00000000"}}},
        {"another slot's release changes nothing",
         {{3, true, 3, "00001111"}, {6, false, 3, "00001111"}}},
    };
    for (const Case& c : cases) {
        BusMachine m;
        for (const Step& step : c.steps) {
            m.bus.SetInterruptingSlot(step.slot, step.asserted);
            const int expected = step.interrupting < 0 ? AIIBus::kNoInterruptingSlot : step.interrupting;
            EXPECT_EQ(m.bus.GetInterruptingSlot(), expected) << c.name;
            std::vector<bool> blocked;
            for (int slot = 0; slot < 8; ++slot)
                blocked.push_back(step.blocked[slot] == '1');
            EXPECT_EQ(m.Blocked(), blocked) << c.name;
        }
    }
}

TEST(AIIBus, ResetPulseReachesPartsAndProcessorAndReleasesEveryLine)
{
    BusMachine m;
    m.cpu.interruptsEnabled = false;
    m.bus.SetIRQLine(0);
    m.bus.SetNMILine(0);
    m.bus.SetInterruptingSlot(2, true);

    m.bus.SetResetLine(0);
    EXPECT_EQ(m.bus.GetResetLevel(), 0);
    EXPECT_EQ(m.bus.GetIRQLevel(), 0); // asserting RESET leaves the other lines alone
    EXPECT_EQ(m.computer.GetLockDepth(), 0);

    m.bus.SetResetLine(1);
    EXPECT_EQ(m.bus.GetResetLevel(), 1);
    EXPECT_EQ(m.bus.GetIRQLevel(), 1);
    EXPECT_EQ(m.bus.GetNMILevel(), 1);
    EXPECT_FALSE(m.bus.IsIRQPending());
    EXPECT_EQ(m.bus.GetInterruptingSlot(), AIIBus::kNoInterruptingSlot);
    EXPECT_EQ(m.Blocked(), std::vector<bool>(8, false));
    EXPECT_EQ(m.cpu.resetLevels, (std::vector<int>{0, 1}));
    EXPECT_EQ(m.cards[5]->resets, (std::vector<int>{0, 1}));

    m.bus.SetResetLine(1); // unchanged: nothing propagates
    EXPECT_EQ(m.cpu.resetLevels.size(), 2u);
}

std::vector<uint8_t> BusSaved(AIIBus& bus)
{
    AIIStream out;
    bus.Serialize(out);
    return out.GetContents();
}

TEST(AIIBus, StateRoundTrip)
{
    BusMachine a;
    a.cpu.interruptsEnabled = false;
    a.bus.SetIRQLine(0);
    a.bus.SetInterruptingSlot(6, true);
    a.bus.SetLastDataByte(0xA9);
    const std::vector<uint8_t> bytes = BusSaved(a.bus);

    BusMachine b;
    AIIStream in(bytes.data(), int(bytes.size()));
    b.bus.Deserialize(in);
    EXPECT_EQ(in.GetRemaining(), 0);
    EXPECT_EQ(b.bus.GetIRQLevel(), 0);
    EXPECT_TRUE(b.bus.IsIRQPending());
    EXPECT_EQ(b.bus.GetInterruptingSlot(), 6);
    EXPECT_EQ(b.bus.GetLastDataByte(), 0xA9);
    EXPECT_EQ(BusSaved(b.bus), bytes);
}

TEST(AIIBus, VersionOneStateHasNoPendingFlag)
{
    AIIStream out;
    out.WriteInt32(1);
    out.WriteInt32(AIIPartBus);
    out.WriteInt32(1); // version 1
    out.WriteInt32(0x20);
    out.WriteInt32(1);
    out.WriteInt32(0);
    out.WriteInt32(1);
    out.WriteInt32(AIIBus::kNoInterruptingSlot);
    const std::vector<uint8_t> bytes = out.GetContents();
    BusMachine m;
    m.cpu.interruptsEnabled = false;
    m.bus.SetIRQLine(0);
    ASSERT_TRUE(m.bus.IsIRQPending());
    AIIStream in(bytes.data(), int(bytes.size()));
    m.bus.Deserialize(in);
    EXPECT_FALSE(m.bus.IsIRQPending());
    EXPECT_EQ(m.bus.GetIRQLevel(), 0);
    EXPECT_EQ(in.GetRemaining(), 0);
}

TEST(AIIBus, CorruptStatesAreRefused)
{
    BusMachine a;
    const std::vector<uint8_t> good = BusSaved(a.bus);
    auto withInt32 = [&](size_t offset, int32_t value) {
        std::vector<uint8_t> bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = uint8_t(uint32_t(value) >> (24 - 8 * i));
        return bytes;
    };
    const std::vector<uint8_t> cases[] = {
        withInt32(0, 2),      // part version
        withInt32(4, 13),     // another part's type
        withInt32(8, 3),      // bus version
        withInt32(28, 8),     // interrupting slot 8
        withInt32(28, -1),    // interrupting slot -1
    };
    for (const auto& bytes : cases) {
        BusMachine b;
        AIIStream in(bytes.data(), int(bytes.size()));
        try {
            b.bus.Deserialize(in);
            ADD_FAILURE() << "accepted";
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), "AIIComputerPart");
            EXPECT_EQ(e.GetCode(), 1);
        }
    }
}

} // namespace
