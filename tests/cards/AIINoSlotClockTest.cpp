// The clock under the ROM: recognition of the key, the register read out bit by bit, the
// 12-hour mode bit written in, and the ROM bytes seen while the chip is closed.
#include <gtest/gtest.h>

#include <vector>

#include "cards/AIINoSlotClock.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/cards/CardTestBench.h"
#include "tests/cards/ClockTestTime.h"

using quenby::test::CardTestMachine;
using quenby::test::FixedHostTime;
using quenby::test::UtcTime;

namespace {

constexpr uint8_t kKey[8] = {0xC5, 0x3A, 0xA3, 0x5C, 0xC5, 0x3A, 0xA3, 0x5C};

struct NoSlotClockClock {
    static std::vector<uint8_t> Image()
    {
        std::vector<uint8_t> bytes(AIIRomMemory::kImageSize);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 7 + 1);
        return bytes;
    }
    NoSlotClockClock() : image(Image()), clock(&machine, image.data(), image.size()) {}
    uint8_t Read(uint16_t address)
    {
        uint8_t value = 0xEE;
        clock.Read(address, value);
        return value;
    }
    uint8_t Rom(uint16_t address) const { return image[address - 0xC000]; }
    // 64 reads of $D000/$D001 that spell the key; every one returns the ROM byte.
    void Open()
    {
        for (int i = 0; i < 64; ++i) {
            const uint16_t address = uint16_t(0xD000 | ((kKey[i / 8] >> (i % 8)) & 1));
            ASSERT_EQ(Read(address), Rom(address)) << i;
        }
    }
    std::vector<uint8_t> ReadRegister()
    {
        std::vector<uint8_t> bytes(8, 0);
        for (int i = 0; i < 64; ++i) {
            const uint8_t bit = Read(0xD004);
            EXPECT_LE(bit, 1) << i;
            bytes[size_t(i / 8)] |= uint8_t((bit & 1) << (i % 8));
        }
        return bytes;
    }

    CardTestMachine machine;
    std::vector<uint8_t> image;
    AIINoSlotClock clock;
};

TEST(AIINoSlotClock, KeyOpensTheRegisterLowBitFirstFromTheHundredths)
{
    // Tuesday 5 March 2024, 21:07:03.456.
    FixedHostTime time(UtcTime(2024, 3, 5, 21, 7, 3), 456789);
    NoSlotClockClock c;
    c.Open();
    EXPECT_EQ(c.ReadRegister(), (std::vector<uint8_t>{0x45, 0x03, 0x07, 0x21, 0x02, 0x05, 0x03, 0x24}));
    // 64 clock reads close the chip again: the ROM is back.
    EXPECT_EQ(c.Read(0xD004), c.Rom(0xD004));
}

TEST(AIINoSlotClock, TwelveHourModeWrittenAtBit31)
{
    struct Case {
        int hour;
        uint8_t expected;
    };
    // Sunday 7 January 2024; 12-hour mode: bit 7, PM in bit 5, 12 for the hours 0 and 12.
    for (const Case k : {Case{0, 0x92}, Case{9, 0x89}, Case{12, 0xB2}, Case{23, 0xB1}}) {
        FixedHostTime time(UtcTime(2024, 1, 7, k.hour, 30, 0));
        NoSlotClockClock c;
        c.Open();
        // NoSlotClockClock writes (address bit 2 clear) up to bit 31, which carries the mode in bit 0.
        for (int i = 0; i < 31; ++i)
            c.Read(0xD000);
        c.Read(0xD001);
        for (int i = 32; i < 64; ++i)
            c.Read(0xD000);
        c.Open();
        const std::vector<uint8_t> reg = c.ReadRegister();
        EXPECT_EQ(reg[3], k.expected) << k.hour;
        EXPECT_EQ(reg[4], 0x07) << "Sunday is 7";
    }
}

TEST(AIINoSlotClock, WrongBitStopsRecognitionUntilAddressBit2)
{
    FixedHostTime time(UtcTime(2024, 3, 5, 9, 7, 3));
    NoSlotClockClock c;
    for (int i = 0; i < 10; ++i) {
        // The 10th read carries the wrong bit.
        const int bit = ((kKey[i / 8] >> (i % 8)) & 1) ^ (i == 9 ? 1 : 0);
        const uint16_t address = uint16_t(0xD000 | bit);
        ASSERT_EQ(c.Read(address), c.Rom(address));
    }
    // The rest of the key no longer opens it: its reads are plain ROM, and so are the
    // reads that would have been clock reads.
    for (int i = 10; i < 64; ++i)
        c.Read(uint16_t(0xD000 | ((kKey[i / 8] >> (i % 8)) & 1)));
    EXPECT_EQ(c.Read(0xD000), c.Rom(0xD000));
    EXPECT_EQ(c.Read(0xD004), c.Rom(0xD004));
    // The read with bit 2 set restarted recognition: now the key works.
    c.Open();
    EXPECT_EQ(c.ReadRegister()[7], 0x24);
}

TEST(AIINoSlotClock, OutsideTheSocketAndAfterResetItIsPlainRom)
{
    FixedHostTime time(UtcTime(2024, 3, 5, 9, 7, 3));
    NoSlotClockClock c;
    c.Open();
    EXPECT_EQ(c.Read(0xE004), c.Rom(0xE004)) << "$E000-$FFFF is not watched";
    c.clock.Reset(1);
    EXPECT_EQ(c.Read(0xD004), c.Rom(0xD004));
}

TEST(AIINoSlotClock, StateRoundTripsAndBadStatesAreRefused)
{
    FixedHostTime time(UtcTime(2024, 3, 5, 9, 7, 3));
    NoSlotClockClock c;
    c.Open();
    for (int i = 0; i < 5; ++i)
        c.Read(0xD004); // mid-way through the register
    AIIStream stream;
    c.clock.Serialize(stream);
    NoSlotClockClock restored;
    AIIStream in(stream.GetContents().data(), int(stream.GetContents().size()));
    restored.clock.Deserialize(in);
    // Bits 5-7 of the hundredths (0x00 at .000000) then the seconds' 0x03.
    for (int i = 5; i < 8; ++i)
        EXPECT_EQ(restored.Read(0xD004), 0) << i;
    EXPECT_EQ(restored.Read(0xD004), 1);
    EXPECT_EQ(restored.Read(0xD004), 1);

    // The fields follow the ROM part's own; patch version, state and index in turn.
    const std::vector<uint8_t> good = stream.GetContents();
    const size_t fields = good.size() - 8 - 3 * 4;
    for (const auto& [at, value] : {std::pair{0, 2}, {4, 3}, {4, -1}, {8, 64}}) {
        std::vector<uint8_t> bad = good;
        AIIStream patch;
        patch.WriteInt32(value);
        std::copy_n(patch.GetContents().begin(), 4, bad.begin() + long(fields + size_t(at)));
        AIIStream badIn(bad.data(), int(bad.size()));
        EXPECT_THROW(restored.clock.Deserialize(badIn), KXException) << at << " " << value;
    }
}

} // namespace
