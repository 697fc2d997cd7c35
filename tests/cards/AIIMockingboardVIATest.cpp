#include "cards/AIIMockingboardVIA.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIIAY8910.h"
#include "core/AIIStream.h"
#include "core/KXException.h"

namespace {

using Effect = AIIMockingboardVIA::Effect;

struct MockingboardVIARig {
    AIIMockingboardVIA via;
    AIIAY8910 chip{1023000, 44100};

    unsigned Write(unsigned reg, uint8_t value) { return via.Write(reg, value, chip); }
    // The three-write bus cycle a program uses: data, function, inactive.
    void Command(uint8_t data, uint8_t function)
    {
        Write(1, data);
        Write(0, function);
        Write(0, 4);
    }
    void SetChipRegister(uint8_t index, uint8_t value)
    {
        Command(index, 7);
        Command(value, 6);
    }
};

TEST(AIIMockingboardVIATest, ChipControlProtocol)
{
    MockingboardVIARig r;
    r.Write(2, 0xFF);
    r.Write(3, 0xFF);
    r.SetChipRegister(7, 0x38);
    EXPECT_EQ(r.chip.GetRegister(7), 0x38);
    EXPECT_EQ(r.via.chipRegister, 7);
    r.SetChipRegister(0, 0xFE);
    r.SetChipRegister(13, 0x0E);
    EXPECT_EQ(r.chip.GetRegister(0), 0xFE);
    EXPECT_EQ(r.chip.GetRegister(13), 0x0E);

    // A write of 4 after function 0 resets the chip.
    r.Write(0, 0);
    EXPECT_EQ(r.chip.GetRegister(0), 0xFE);
    r.Write(0, 4);
    EXPECT_EQ(r.chip.GetRegister(0), 0);
    EXPECT_EQ(r.chip.GetRegister(7), 0);
    EXPECT_EQ(r.via.orb, 4);

    // Latching register 16 leaves the address alone and the latch command pending.
    r.Command(0x10, 7);
    EXPECT_EQ(r.via.chipRegister, 13);
    EXPECT_EQ(r.via.orb, 7);
    unsigned effects = 0;
    EXPECT_EQ(r.via.Read(0, 0, effects), 7);

    // Reading the chip back (function 5) does nothing to it.
    r.Command(3, 7);
    r.Command(0x55, 5);
    EXPECT_EQ(r.chip.GetRegister(3), 0);
}

TEST(AIIMockingboardVIATest, DataDirectionGatesThePorts)
{
    MockingboardVIARig r;
    // DDRB = 0: nothing written to port B reaches the chip; ORB always becomes 0.
    r.Write(3, 0xFF);
    r.Write(1, 0x38);
    for (uint8_t value : {7, 6, 4, 0xFF}) {
        r.Write(0, value);
        EXPECT_EQ(r.via.orb, 0) << int(value);
    }
    EXPECT_EQ(r.chip.GetRegister(7), 0);

    // Port A output is masked by its direction register.
    r.Write(3, 0x0F);
    r.Write(1, 0xA5);
    unsigned effects = 0;
    EXPECT_EQ(r.via.Read(1, 0, effects), 0x05);
    EXPECT_EQ(r.via.Read(15, 0, effects), 0);
}

TEST(AIIMockingboardVIATest, TimerRegistersAndTheirEffects)
{
    MockingboardVIARig r;
    r.via.ifr = 0x60;
    EXPECT_EQ(r.Write(4, 0x20), Effect::kNoEffect);
    EXPECT_EQ(r.Write(5, 0x4E), Effect::kReleaseIRQ | Effect::kStartTimer1);
    EXPECT_EQ(r.via.t1Latch, 0x4E20);
    EXPECT_EQ(r.via.t1Counter, 0x4E20);
    EXPECT_EQ(r.via.ifr, 0x20);
    unsigned effects = 0;
    EXPECT_EQ(r.via.Read(5, 0, effects), 0x4E);
    EXPECT_EQ(r.via.Read(6, 0, effects), 0x20);
    EXPECT_EQ(r.via.Read(7, 0, effects), 0x4E);
    EXPECT_EQ(effects, 0u);

    // T1L-H changes the latch only and acknowledges.
    r.via.ifr = 0x40;
    EXPECT_EQ(r.Write(7, 0x01), Effect::kReleaseIRQ);
    EXPECT_EQ(r.via.t1Latch, 0x0120);
    EXPECT_EQ(r.via.t1Counter, 0x4E20);
    EXPECT_EQ(r.via.ifr, 0);

    // T1C-L reads fall with the cycle count and acknowledge timer 1.
    r.via.ifr = 0x40;
    effects = 0;
    const uint8_t first = r.via.Read(4, 1000, effects);
    const uint8_t second = r.via.Read(4, 1007, effects);
    EXPECT_EQ(uint8_t(first - second), 7);
    EXPECT_EQ(effects, unsigned(Effect::kReleaseIRQ));
    EXPECT_EQ(r.via.ifr, 0);

    // Timer 2 keeps its registers; T2C-L reads clear its flag.
    r.via.ifr = 0x60;
    r.Write(8, 0x34);
    r.Write(9, 0x12);
    EXPECT_EQ(r.via.t2Counter, 0x1234);
    EXPECT_EQ(r.via.ifr, 0x40);
    r.via.ifr = 0x20;
    EXPECT_EQ(r.via.Read(8, 0, effects), 0x34);
    EXPECT_EQ(r.via.ifr, 0);

    // IFR writes clear the given flags but never touch the IRQ line.
    r.via.ifr = 0x60;
    EXPECT_EQ(r.Write(13, 0x40), Effect::kNoEffect);
    EXPECT_EQ(r.via.ifr, 0x20);
}

TEST(AIIMockingboardVIATest, InterruptEnable)
{
    MockingboardVIARig r;
    r.via.t1Latch = 20000;
    EXPECT_FALSE(r.via.Timer1CanRun());
    EXPECT_EQ(r.Write(14, 0xC0), Effect::kStartTimer1);
    EXPECT_EQ(r.via.ier, 0x40);
    EXPECT_TRUE(r.via.Timer1CanRun());
    r.via.t1Latch = 511;
    EXPECT_FALSE(r.via.Timer1CanRun());
    r.via.t1Latch = 512;
    EXPECT_TRUE(r.via.Timer1CanRun());

    // Clearing the enable stops a running timer, once.
    r.via.timerRunning = true;
    EXPECT_EQ(r.Write(14, 0x40), Effect::kStopTimer1);
    EXPECT_FALSE(r.via.timerRunning);
    EXPECT_EQ(r.Write(14, 0x40), Effect::kNoEffect);
    EXPECT_EQ(r.via.ier, 0);
}

TEST(AIIMockingboardVIATest, StateRoundTripAndBadAddress)
{
    MockingboardVIARig r;
    r.Write(2, 0xFF);
    r.Write(3, 0xFF);
    r.Command(11, 7);
    r.Write(5, 0x33);
    r.Write(11, 0x40);
    r.via.timerRunning = true;
    AIIStream out;
    r.via.Serialize(out);
    std::vector<uint8_t> bytes = out.GetContents();
    ASSERT_EQ(bytes.size(), 68u);

    AIIMockingboardVIA copy;
    AIIStream in(bytes.data(), int(bytes.size()));
    copy.Deserialize(in);
    AIIStream again;
    copy.Serialize(again);
    EXPECT_EQ(again.GetContents(), bytes);

    // A field wider than its register is cut to its width; a chip address past 15 or a
    // wrong version is refused.
    bytes[4 + 4 * 5 + 1] = 0x7F; // bits 16-23 of the T1 latch field
    AIIStream wide(bytes.data(), int(bytes.size()));
    copy.Deserialize(wide);
    EXPECT_EQ(copy.t1Latch, 0x3300);
    for (size_t offset : {size_t(4 + 4 * 14 + 3), size_t(3)}) {
        std::vector<uint8_t> bad = out.GetContents();
        bad[offset] = 16;
        AIIStream badIn(bad.data(), int(bad.size()));
        EXPECT_THROW(copy.Deserialize(badIn), KXException) << offset;
    }
}

} // namespace
