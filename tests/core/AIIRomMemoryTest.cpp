/*
 * Checks how a ROM image of arbitrary length is placed in the 16 KB from 0xC000 to 0xFFFF, and
 * that the ROM stays silent below that range, ignores writes and refuses an unknown state version.
 * Reads go through ReadAt, whose preset value reveals an address that drives nothing.
 */
#include "core/AIIRomMemory.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/support/TestMachine.h"

using quenby::test::TestMachine;

namespace {

uint8_t ReadAt(AIIRomMemory& rom, uint16_t address)
{
    // 0x77 comes back unchanged when Read does not drive the address.
    uint8_t value = 0x77;
    rom.Read(address, value);
    return value;
}

TEST(AIIRomMemory, ImagesAreRightAligned)
{
    struct Case {
        size_t length;
        uint16_t address;
        int expected; // image byte index, or -1 for zero
    };
    // An image ends at 0xFFFF: 12288 bytes start at 0x10000 - 0x3000 = 0xD000, and the gap below
    // reads as zero. From a 20000-byte image only the first 16384 bytes are used.
    const Case cases[] = {
        {12288, 0xC000, -1}, {12288, 0xCFFF, -1}, {12288, 0xD000, 0}, {12288, 0xFFFF, 12287},
        {16384, 0xC000, 0},  {16384, 0xFFFC, 16380}, {20000, 0xC000, 0}, {20000, 0xFFFF, 16383},
        {256, 0xFF00, 0},    {256, 0xFEFF, -1},
    };
    TestMachine computer;
    for (const Case& c : cases) {
        std::vector<uint8_t> image(c.length);
        // The i / 256 term makes pages differ; i * 7 alone repeats after 256 bytes and would hide
        // an image shifted by whole pages.
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = uint8_t(i * 7 + 1 + i / 256);
        AIIRomMemory rom(&computer, image.data(), image.size());
        const uint8_t expected = c.expected < 0 ? 0 : image[c.expected];
        EXPECT_EQ(ReadAt(rom, c.address), expected) << c.length << " " << std::hex << c.address;
    }
}

TEST(AIIRomMemory, DrivesNothingBelowC000AndIgnoresWrites)
{
    TestMachine computer;
    std::vector<uint8_t> image(16384, 0xEA);
    AIIRomMemory rom(&computer, image.data(), image.size());
    EXPECT_EQ(ReadAt(rom, 0xBFFF), 0x77);
    rom.Write(0xD000, 0);
    EXPECT_EQ(ReadAt(rom, 0xD000), 0xEA);
    const uint8_t fallback[256] = {};
    EXPECT_EQ(rom.GetPage(0xBF, fallback), fallback);
    ASSERT_NE(rom.GetPage(0xD0, fallback), fallback);
    EXPECT_EQ(rom.GetPage(0xD0, fallback)[0], 0xEA);
}

TEST(AIIRomMemory, StateCarriesOnlyAVersion)
{
    TestMachine computer;
    AIIRomMemory rom(&computer, nullptr, 0);
    AIIStream out;
    rom.Serialize(out);
    std::vector<uint8_t> bytes = out.GetContents();
    EXPECT_EQ(bytes.size(), 16u);
    AIIStream in(bytes.data(), int(bytes.size()));
    rom.Deserialize(in);
    // Integers are stored high byte first, so the last byte is the low end of the final value; 2
    // there must be refused.
    bytes[15] = 2;
    AIIStream bad(bytes.data(), int(bytes.size()));
    EXPECT_THROW(rom.Deserialize(bad), KXException);
}

} // namespace
