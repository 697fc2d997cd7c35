/*
 * Exercises the emulated RAM through its public calls on a TestMachine: choice of size, accesses
 * around the upper edge, the power-up pattern, the tagged stack page and saved states. A read that
 * drives nothing is detected by presetting the variable and finding it unchanged. The state tests
 * carry bytes from one memory's Serialize through an AIIStream into another's Deserialize, which
 * accepts them only when the sizes agree.
 */
#include "core/AIIRamMemory.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/support/TestMachine.h"

using quenby::test::TestMachine;

namespace {

// Sizes round up to the next supported step and are held between 4 and 48 KB: -5 gives 4, 25 gives
// 32 because 28 is not a step, and 64 gives 48.
TEST(AIIRamMemory, SizeFollowsTheConfiguredValue)
{
    struct Case {
        int configured;
        int kilobytes;
    };
    const Case cases[] = {
        {-5, 4}, {0, 4}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 12}, {13, 16}, {16, 16},
        {17, 20}, {21, 24}, {24, 24}, {25, 32}, {32, 32}, {33, 36}, {36, 36}, {37, 48},
        {40, 48}, {48, 48}, {64, 48},
    };
    TestMachine computer;
    for (const Case& c : cases) {
        AIIRamMemory memory(&computer, c.configured);
        EXPECT_EQ(memory.GetSize(), c.kilobytes * 1024) << c.configured;
    }
}

TEST(AIIRamMemory, AddressesAboveTheSizeDriveNothing)
{
    TestMachine computer;
    AIIRamMemory memory(&computer, 16);
    memory.Write(0x3FFF, 0x12);
    // 16 KB ends at 0x3FFF, so this write lands one byte past the RAM and must be dropped.
    memory.Write(0x4000, 0x34);
    uint8_t value = 0x77;
    memory.Read(0x3FFF, value);
    EXPECT_EQ(value, 0x12);
    for (uint16_t address : {0x4000, 0x8000, 0xBFFF}) {
        value = 0x77;
        memory.Read(address, value);
        EXPECT_EQ(value, 0x77) << address;
    }
    bool isMain = false;
    EXPECT_EQ(memory.GetWritePointer(0x4000, isMain), nullptr);
    EXPECT_NE(memory.GetWritePointer(0x3FFF, isMain), nullptr);
    EXPECT_TRUE(isMain);
    std::vector<uint8_t> block(0x20, 0xEE);
    // The block spans 0x3FF0 to 0x400F, so index 0x0F is the last RAM byte, 0x3FFF, and index 0x10
    // is already outside.
    memory.ReadBlock(0x3FF0, int(block.size()), block.data(), -1);
    EXPECT_EQ(block[0x0F], 0x12);
    EXPECT_EQ(block[0x10], 0xEE); // beyond the RAM: not copied
    const uint8_t fallback[256] = {};
    EXPECT_EQ(memory.GetBankPagePointer(0, 0x40, fallback), fallback);
    EXPECT_NE(memory.GetBankPagePointer(0, 0x3F, fallback), fallback);
}

TEST(AIIRamMemory, PowerUpStripes)
{
    struct Case {
        uint16_t address;
        uint8_t value;
    };
    // The pattern depends on the low address bits as well as the block: 0x4000 starts as 0x00 but
    // 0x4002 as 0xFF.
    const Case cases[] = {
        {0x0000, 0xFF}, {0x1000, 0x00}, {0x2003, 0xFF}, {0x3000, 0x00}, {0x4000, 0x00},
        {0x4002, 0xFF}, {0x5001, 0x00}, {0x6000, 0xFF}, {0x7003, 0x00}, {0x8000, 0xFF},
        {0x9FFF, 0x00}, {0xA000, 0xFF}, {0xBFFF, 0x00},
    };
    TestMachine computer;
    AIIRamMemory memory(&computer, 48);
    for (const Case& c : cases) {
        uint8_t value = 0x5A;
        memory.Read(c.address, value);
        EXPECT_EQ(value, c.value) << std::hex << c.address;
    }
}

TEST(AIIRamMemory, StackTagsArePushedAndPulled)
{
    TestMachine computer;
    AIIRamMemory memory(&computer, 48);
    memory.PushStack(0x01FD, 0x42, 2);
    uint8_t bytes[256], tags[256];
    ASSERT_TRUE(memory.GetStackPage(bytes, tags));
    EXPECT_EQ(bytes[0xFD], 0x42);
    EXPECT_EQ(tags[0xFD], 2);
    // Pulling returns the byte and also clears its tag, which the second look at the stack page
    // confirms.
    EXPECT_EQ(memory.PullStack(0x01FD), 0x42);
    ASSERT_TRUE(memory.GetStackPage(bytes, tags));
    EXPECT_EQ(tags[0xFD], 0);
    memory.WriteDirect(0x0010, 0x99);
    EXPECT_EQ(memory.ReadDirect(0x0010), 0x99);
}

TEST(AIIRamMemory, StateRoundTripAndRefusals)
{
    TestMachine computer;
    AIIRamMemory a(&computer, 32);
    a.Write(0x1234, 0x56);
    a.PushStack(0x0180, 1, 7);
    AIIStream out;
    a.Serialize(out);
    const std::vector<uint8_t> bytes = out.GetContents();

    AIIRamMemory b(&computer, 32);
    AIIStream in(bytes.data(), int(bytes.size()));
    b.Deserialize(in);
    uint8_t value = 0;
    b.Read(0x1234, value);
    EXPECT_EQ(value, 0x56);
    uint8_t stack[256], tags[256];
    b.GetStackPage(stack, tags);
    EXPECT_EQ(tags[0x80], 7);

    // Another size belongs to another configuration.
    AIIRamMemory smaller(&computer, 16);
    AIIStream again(bytes.data(), int(bytes.size()));
    EXPECT_THROW(smaller.Deserialize(again), KXException);

    // Version 1 has no tags.
    AIIStream v1;
    v1.WriteInt32(1);
    v1.WriteInt32(AIIPartRAM);
    v1.WriteInt32(1);
    v1.WriteInt32(1);
    v1.WriteInt32(4096);
    std::vector<uint8_t> ram(4096, 0xAB);
    v1.WriteBytes(ram.data(), int(ram.size()));
    const std::vector<uint8_t> v1Bytes = v1.GetContents();
    AIIRamMemory tiny(&computer, 4);
    // The tag 7 and byte 1 are planted first, so the load must both clear the old tag and replace
    // the byte with 0xAB.
    tiny.PushStack(0x0180, 1, 7);
    AIIStream v1In(v1Bytes.data(), int(v1Bytes.size()));
    tiny.Deserialize(v1In);
    tiny.GetStackPage(stack, tags);
    EXPECT_EQ(tags[0x80], 0);
    EXPECT_EQ(stack[0x80], 0xAB);

    // A truncated state leaves the memory as it was.
    AIIRamMemory c(&computer, 32);
    // 0x01 differs from the 0x56 held in the state, so a load that stored bytes before noticing
    // the missing end would show here.
    c.Write(0x1234, 0x01);
    AIIStream cut(bytes.data(), int(bytes.size()) - 10);
    EXPECT_THROW(c.Deserialize(cut), KXException);
    c.Read(0x1234, value);
    EXPECT_EQ(value, 0x01);
}

} // namespace
