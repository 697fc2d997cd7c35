// The Disk II controller with a fake drive: stepper, latch timing, bit-stream reading and
// writing, drive selection, state.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIIDiskIICard.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/cards/CardTestBench.h"
#include "tests/cards/FakeDiskDrive.h"

using quenby::test::CardTestBench;
using quenby::test::FakeDiskDrive;

namespace {

struct DiskBench {
    explicit DiskBench(int slot = 6)
        : card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, slot, std::vector<uint8_t>(256, 0x60)),
          io(uint16_t(0xC080 + slot * 16))
    {
        bench.machine.cycleSource = nullptr;
        bench.dispatcher.AttachObserver(&card);
        card.SetDrive(&drive1, 1);
        card.SetDrive(&drive2, 2);
    }
    uint8_t Read(int line, uint8_t before = 0xEE)
    {
        uint8_t value = before;
        bench.dispatcher.Read(uint16_t(io + line), value);
        return value;
    }
    void Write(int line, uint8_t value) { bench.dispatcher.Write(uint16_t(io + line), value); }
    void At(uint64_t cycle) { bench.machine.cycles = cycle; }

    CardTestBench bench;
    FakeDiskDrive drive1;
    FakeDiskDrive drive2;
    AIIDiskIICard card;
    uint16_t io;
};

TEST(AIIDiskIICard, StepperFollowsTheNeighbouringMagnet)
{
    struct Case {
        std::vector<int> lines; // magnet switches, after phase 0 on then off
        int halfTrack;
        int phase;
    };
    const Case cases[] = {
        {{3}, 11, 1},              // phase 1 on: up
        {{7}, 9, 3},               // phase 3 on: down
        {{5}, 10, 0},              // phase 2 (opposite) moves nothing
        {{3, 2, 5, 4, 7, 6}, 13, 3}, // a walk upward
        {{7, 6, 5, 4, 3, 2}, 7, 1},  // and downward
        {{1, 3}, 10, 0},           // the current magnet on holds the head
    };
    for (const Case& c : cases) {
        DiskBench d;
        d.drive1.halfTrack = 10;
        for (int line : c.lines)
            d.Read(line);
        EXPECT_EQ(d.drive1.halfTrack, c.halfTrack) << c.lines.size() << " " << c.lines[0];
        EXPECT_EQ(d.card.GetCurrentPhase(0), c.phase);
    }
    // Writes to the switches act as reads; each drive has its own stepper.
    DiskBench d;
    d.Write(0xB, 0);
    d.Write(3, 0);
    EXPECT_EQ(d.drive2.halfTrack, 1);
    EXPECT_EQ(d.drive1.halfTrack, 0);
    EXPECT_EQ(d.card.GetCurrentPhase(0), 0);
}

// At track 0 the head stops while the magnets go on: a recalibration that steps on
// downward leaves it on track 0's phase, and the next magnets pull it from there. Had the
// stepper gone on with the phases the head could not follow, a seek after it would end a
// half-track short, and DOS would write onto a half track.
TEST(AIIDiskIICard, AHeadStoppedAtTrackZeroIsPulledFromWhereItStands)
{
    struct Case {
        const char* name;
        int start;
        std::vector<int> lines;
        int halfTrack;
    };
    const Case cases[] = {
        // Phase 3 on, then 2 on and 3 off, then 2 off: two steps down against the stop;
        // then phase 1 on, 2 on, 1 off: two steps up from track 0.
        {"past the stop and back", 0, {7, 5, 6, 4, 3, 5, 2}, 2},
        {"a walk down to the stop and on", 2, {3, 0, 1, 2, 7, 0, 5, 6, 3, 4, 1, 2, 4}, 0},
        {"a walk with no stop in the way", 8, {3, 0, 5, 2, 7, 4, 6}, 11},
    };
    for (const Case& c : cases) {
        DiskBench d;
        d.drive1.tellsHead = true;
        d.drive1.halfTrack = c.start;
        for (int line : c.lines)
            d.Read(line);
        EXPECT_EQ(d.drive1.halfTrack, c.halfTrack) << c.name;
        EXPECT_EQ(d.card.GetCurrentPhase(0), c.halfTrack & 3) << c.name;
    }
}

TEST(AIIDiskIICard, NibbleLatchShowsTheNibbleShiftingIn)
{
    DiskBench d;
    d.drive1.tracks = {{0xD5, 0xAA, 0x96, 0xFF}};
    d.At(1000);
    d.Read(0x9); // motor on
    d.At(2000);
    EXPECT_EQ(d.Read(0xC), 0xD5);
    d.At(2020); // 20 cycles after: 5 bits in
    EXPECT_EQ(d.Read(0xC), 0xAA >> 3);
    d.At(2024);
    EXPECT_EQ(d.Read(0xC), 0xAA >> 2);
    d.At(2025);
    EXPECT_EQ(d.Read(0xC), 0xAA);
    d.At(2060);
    EXPECT_EQ(d.Read(0xC), 0x96);
    // Without the motor the latch gives nothing.
    DiskBench off;
    off.drive1.tracks = {{0xD5}};
    EXPECT_EQ(off.Read(0xC, 0x42), 0x42);
}

TEST(AIIDiskIICard, NibblesThatPassedUnreadAreSkipped)
{
    DiskBench d;
    d.drive1.tracks = {{0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E}};
    d.Read(0x9);
    d.At(5000);
    EXPECT_EQ(d.Read(0xC), 0x96);
    ASSERT_EQ(d.drive1.advances, (std::vector<uint64_t>{5000 - 32}));
    d.At(5000 + 39); // no advance before 40 cycles
    d.Read(0xC);
    EXPECT_EQ(d.drive1.advances.size(), 1u);
    d.At(5039 + 100);
    d.Read(0xC);
    EXPECT_EQ(d.drive1.advances.back(), 5139u - 32);
}

TEST(AIIDiskIICard, WriteProtectionShowsInBitSeven)
{
    for (bool protectedDisk : {false, true}) {
        DiskBench d;
        d.drive1.writeProtected = protectedDisk;
        d.Read(0x9);
        d.Read(0xD);
        EXPECT_EQ(d.Read(0xE) & 0x80, protectedDisk ? 0x80 : 0);
    }
}

TEST(AIIDiskIICard, NibbleWritesGoToTheDrive)
{
    DiskBench d;
    d.drive1.tracks = {{0xFF}};
    d.Read(0x9);
    d.At(100);
    d.Read(0xC);
    d.At(300);
    d.Write(0xF, 0xD5); // write mode, latch $D5
    d.Read(0xC);        // shift it out
    d.At(332);
    d.Write(0xD, 0xAA);
    d.Read(0xC);
    d.Read(0xE); // back to reading
    EXPECT_EQ(d.drive1.writtenNibbles, (std::vector<uint8_t>{0xD5, 0xAA}));
    EXPECT_EQ(d.drive1.advances.back(), 300u); // the head caught up before the first write
}

TEST(AIIDiskIICard, BitWritesCarrySyncBitsForLateBytes)
{
    DiskBench d;
    d.drive1.bitStream = true;
    d.Read(0x9);
    d.At(1000);
    d.Write(0xF, 0xFF); // write mode at 1000
    d.Read(0xC);        // $FF at 1000
    d.At(1032);
    d.Write(0xD, 0xD5);
    d.Read(0xC); // 32 cycles later: seamless
    d.At(1072);
    d.Write(0xD, 0xAA);
    d.Read(0xC); // 40 cycles later: two zero bits before it
    d.At(1200);
    d.Read(0xE); // end of writing: the rest of the span passes without flux
    using W = FakeDiskDrive::BitWrite;
    EXPECT_EQ(d.drive1.writtenBits, (std::vector<W>{{1000, 1000, 0xFF}, {1032, 1032, 0xD5}, {1064, 1072, 0xAA}}));
    EXPECT_EQ(d.drive1.Events().back(), "skip 1104-1200");
}

// Reads a bit-stream drive every bit cell (4 cycles) and returns what the program sees.
std::vector<uint8_t> ReadBitStream(const std::vector<uint8_t>& pattern, uint32_t seed)
{
    DiskBench d;
    d.drive1.bitStream = true;
    d.drive1.bitPattern = pattern;
    d.card.SeedRandomBits(seed);
    d.Read(0x9);
    std::vector<uint8_t> seen;
    for (uint64_t cycle = 400; cycle < 400 + 256 * 4; cycle += 4) {
        d.At(cycle);
        seen.push_back(d.Read(0xC));
    }
    return seen;
}

TEST(AIIDiskIICard, LongRunsWithoutFluxReadAsRandomBits)
{
    // Three zero bits between ones read the same whatever the generator does; four let
    // the read amplifier's noise through.
    const std::vector<uint8_t> threeZeros = {1, 0, 0, 0};
    const std::vector<uint8_t> fourZeros = {1, 0, 0, 0, 0};
    EXPECT_EQ(ReadBitStream(threeZeros, 1), ReadBitStream(threeZeros, 2));
    EXPECT_NE(ReadBitStream(fourZeros, 1), ReadBitStream(fourZeros, 2));
    EXPECT_EQ(ReadBitStream(fourZeros, 7), ReadBitStream(fourZeros, 7));
}

TEST(AIIDiskIICard, ShiftRegisterAssemblesBytesFromTheBitStream)
{
    // $D5 $AA with a 10-bit sync byte before: the register holds each complete byte
    // (bit 7 set) once its last bit is in.
    std::vector<uint8_t> bits;
    auto append = [&](uint8_t byte, int zeros) {
        for (int i = 7; i >= 0; --i)
            bits.push_back((byte >> i) & 1);
        bits.insert(bits.end(), size_t(zeros), 0);
    };
    append(0xFF, 2);
    append(0xD5, 0);
    append(0xAA, 0);
    append(0x96, 0);
    DiskBench d;
    d.drive1.bitStream = true;
    d.drive1.bitPattern = bits;
    d.Read(0x9);
    std::vector<uint8_t> complete;
    for (uint64_t cycle = 4; cycle < bits.size() * 4 * 3; cycle += 4) {
        d.At(cycle);
        const uint8_t value = d.Read(0xC);
        if ((value & 0x80) && (complete.empty() || complete.back() != value))
            complete.push_back(value);
    }
    ASSERT_GE(complete.size(), 4u);
    const std::vector<uint8_t> expected = {0xFF, 0xD5, 0xAA, 0x96};
    // Somewhere in what the program saw, the four bytes come in order.
    EXPECT_NE(std::search(complete.begin(), complete.end(), expected.begin(), expected.end()), complete.end());
}

TEST(AIIDiskIICard, SelectingTheOtherDriveHandsOverTheMotor)
{
    DiskBench d;
    d.At(10);
    d.Read(0x9);
    d.At(20);
    d.Read(0xB);
    EXPECT_EQ(d.drive1.Events(), (std::vector<std::string>{"on@10", "off@20"}));
    EXPECT_EQ(d.drive2.Events(), (std::vector<std::string>{"on@20"}));
    EXPECT_EQ(d.card.GetSelectedDrive(), 1);
    d.Read(0xB); // already selected: nothing
    EXPECT_EQ(d.drive2.Events().size(), 1u);
    // With the motor off only the selection changes.
    DiskBench off;
    off.Read(0xB);
    EXPECT_TRUE(off.drive1.Events().empty());
    EXPECT_TRUE(off.drive2.Events().empty());
}

TEST(AIIDiskIICard, StateRoundTripsAndRefusesOutOfRangeIndexes)
{
    DiskBench d;
    d.drive1.halfTrack = 5;
    d.Read(0xB);
    d.Read(0x3); // drive 2: phase 1
    AIIStream stream;
    d.card.Serialize(stream);
    const std::vector<uint8_t> bytes = stream.GetContents();

    DiskBench restored;
    AIIStream in(bytes.data(), int(bytes.size()));
    restored.card.Deserialize(in);
    EXPECT_EQ(restored.card.GetSelectedDrive(), 1);
    EXPECT_EQ(restored.card.GetCurrentPhase(1), 1);
    EXPECT_EQ(restored.drive1.halfTrack, 5);

    // The selected drive follows the base's state and the card's version; the stepper
    // phase of drive 1 follows the latch block and the stepper's version.
    AIIStream probe;
    AIIPeripheralCard& base = restored.card;
    base.AIIPeripheralCard::Serialize(probe);
    const size_t baseSize = probe.GetContents().size();
    const size_t latchSize = 4 + 4 + 4 + 1 + 8 + 4 + 4 + 1 + 2 + 8 + 4 + 4;
    struct Case {
        size_t offset; // of the last byte of a big-endian int32
        uint8_t value;
    };
    const Case cases[] = {{baseSize + 7, 2}, {baseSize + 8 + latchSize + 7, 4}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = bytes;
        bad[c.offset] = c.value;
        DiskBench other;
        AIIStream badIn(bad.data(), int(bad.size()));
        EXPECT_THROW(other.card.Deserialize(badIn), KXException) << c.offset;
    }
}

} // namespace
