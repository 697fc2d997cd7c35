// The ProDOS block-device card through its own firmware on the 6502: booting, ProDOS
// driver calls, SmartPort calls, errors, the device information block.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIIProdosBlockDevCard.h"
#include "cards/IAIIBlockDevice.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "tests/cards/CardTestBench.h"

using quenby::test::CardTestBench;

namespace {

// A block device over a raw image file: block n is the 512 bytes at n x 512.
class FileBlockDevice final : public IAIIBlockDevice {
public:
    // Truncating discards an image left by an earlier run, so each device starts as zeros. The
    // file's length alone records the size: 280 blocks make 143360 bytes. The stream closes when
    // the constructor ends, so the data is flushed before another method opens the file by its
    // path.
    FileBlockDevice(const std::filesystem::path& path, unsigned blocks) : mPath(path)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::vector<char> zeros(512, 0);
        for (unsigned i = 0; i < blocks; ++i)
            out.write(zeros.data(), 512);
    }
    // The count comes from the file's length at each call and rounds down, so 1023 bytes would be
    // one block. On failure count keeps its old value. ReadBlock and WriteBlock ask here first, so
    // failCount makes them fail too while IsOnline still answers true.
    int GetBlockCount(unsigned& count) override
    {
        if (failCount || !online)
            return 1;
        std::error_code error;
        const auto size = std::filesystem::file_size(mPath, error);
        if (error)
            return 1;
        count = unsigned(size / 512);
        return 0;
    }
    int ReadBlock(unsigned block, uint8_t* buffer) override
    {
        unsigned count = 0;
        // block is unsigned, so this one comparison covers the range: with 20 blocks, 19 is the
        // last one accepted.
        if (GetBlockCount(count) != 0 || block >= count)
            return 1;
        std::ifstream in(mPath, std::ios::binary);
        in.seekg(std::streamoff(block) * 512);
        in.read(reinterpret_cast<char*>(buffer), 512);
        // A read that ends short of 512 bytes sets the stream's fail state and counts as an error,
        // though part of buffer may already be filled.
        return in ? 0 : 1;
    }
    int WriteBlock(unsigned block, const uint8_t* buffer) override
    {
        // Protection is tested before the range and the online state, so a protected device
        // answers kWriteProtected whatever the block number.
        if (writeProtected)
            return kWriteProtected;
        unsigned count = 0;
        if (GetBlockCount(count) != 0 || block >= count)
            return 1;
        // Opening for both in and out keeps the existing contents. With out alone the file would
        // be truncated and the other blocks lost.
        std::fstream out(mPath, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(std::streamoff(block) * 512);
        out.write(reinterpret_cast<const char*>(buffer), 512);
        return out ? 0 : 1;
    }
    bool IsWritable() override { return !writeProtected; }
    bool IsFormattable() override { return false; }
    bool IsOnline() override { return online; }
    bool IsWriteProtected() override { return writeProtected; }
    // The state is one tag rather than the image, which lets a test tell which device wrote or
    // received which part of a stream.
    void Serialize(AIIStream& stream) override { stream.WriteInt32(serialTag); }
    void Deserialize(AIIStream& stream) override { restoredTag = stream.ReadInt32(); }

    // Goes round the block interface: neither protection nor range is checked, a vector longer
    // than 512 bytes runs into the next block, and a block past the end lengthens the file.
    void Put(unsigned block, const std::vector<uint8_t>& bytes)
    {
        std::fstream out(mPath, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(std::streamoff(block) * 512);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The result of ReadBlock is dropped, so an offline device or a block out of range gives 512
    // zeros.
    std::vector<uint8_t> Get(unsigned block)
    {
        std::vector<uint8_t> bytes(512);
        ReadBlock(block, bytes.data());
        return bytes;
    }

    bool writeProtected = false;
    bool online = true;
    bool failCount = false;
    int32_t serialTag = 0;
    // Differs from the default serialTag, so a device that was never restored can be told from one
    // restored with 0.
    int32_t restoredTag = -1;

private:
    std::filesystem::path mPath;
};

// Two devices given the same name share one file, and the later constructor truncates it; devices
// used together need different names.
std::filesystem::path TempFile(const char* name)
{
    return std::filesystem::temp_directory_path() / name;
}

// The card in a slot of the bench, a caller at $0300 and a stop at $0380.
struct BlockCardBench {
    explicit BlockCardBench(int slot)
        : card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, slot, AIIPrefs()), slot(slot)
    {
        bench.dispatcher.AttachObserver(&card);
        // The monitor's entry the firmware falls back on, and a reset vector.
        bench.rom.bytes[0xE000 - 0xD000] = 0xEA;
        // The stack starts inside page 1, away from the call code and parameter list that the
        // helpers put in page 3.
        bench.cpu.mS = 0x01F0;
    }

    uint16_t SlotPage() const { return uint16_t(0xC000 + slot * 0x100); }

    // ProDOS driver call: the command block at $42-$47, JSR $Cn62 (the entry that $CnFF
    // names); returns A (the error), with carry and X/Y in the registers.
    uint8_t ProdosCall(uint8_t command, uint8_t unit, uint16_t buffer, uint16_t block)
    {
        // Both 16-bit values go in low byte first: buffer $2000 becomes $00, $20 at $44 and $45,
        // and the block number follows at $46 and $47.
        const uint8_t params[] = {command, unit, uint8_t(buffer), uint8_t(buffer >> 8), uint8_t(block),
                                  uint8_t(block >> 8)};
        for (int i = 0; i < 6; ++i)
            bench.Poke(uint16_t(0x42 + i), params[i]);
        // The entry is looked up as ProDOS does it, not hard-coded: in slot 7, a byte of $62 at
        // $C7FF gives $C762.
        const uint16_t entry = uint16_t(SlotPage() + bench.Peek(uint16_t(SlotPage() + 0xFF)));
        return Call({0x20, uint8_t(entry), uint8_t(entry >> 8)});
    }

    // SmartPort call: JSR $Cn65; command byte and list pointer inline; list at $0340.
    uint8_t SmartPortCall(uint8_t command, const std::vector<uint8_t>& list)
    {
        for (size_t i = 0; i < list.size(); ++i)
            bench.Poke(uint16_t(0x0340 + i), list[i]);
        // The SmartPort entry is by convention three bytes after the ProDOS driver entry.
        const uint16_t entry = uint16_t(SlotPage() + bench.Peek(uint16_t(SlotPage() + 0xFF)) + 3);
        // The bytes after the JSR are data, and $40, $03 is the list address $0340. The firmware
        // has to move the return address past them: a plain call comes back at $0306, an extended
        // one at $0308.
        std::vector<uint8_t> code = {0x20, uint8_t(entry), uint8_t(entry >> 8), command, 0x40, 0x03};
        if (command & 0x40)
            code.insert(code.end(), {0x00, 0x00}); // extended: 4-byte pointer
        return Call(code);
    }

    // Runs code at $0300 followed by a NOP at which it stops; false when it never got there.
    uint8_t Call(std::vector<uint8_t> code)
    {
        // The stop is the byte right after the code, inline parameters included. A SmartPort call
        // therefore reaches it properly only when the card skips the right number of bytes. A is
        // returned even if the run limit ends the call first, so arrived has to be checked
        // separately.
        returnedTo = uint16_t(0x0300 + code.size());
        code.push_back(0xEA);
        for (size_t i = 0; i < code.size(); ++i)
            bench.Poke(uint16_t(0x0300 + i), code[i]);
        bench.cpu.mPC = 0x0300;
        arrived = bench.RunUntil(returnedTo, 200000);
        return bench.cpu.mA;
    }

    // The card takes pointers into the bench, so the bench must be declared first: members are
    // built in this order and destroyed in reverse.
    CardTestBench bench;
    AIIProdosBlockDevCard card;
    int slot;
    uint16_t returnedTo = 0;
    bool arrived = false;
};

// Steps of 3 modulo 256 run through all 256 values before repeating, so a shifted copy shows up.
// Seed 5 gives 5, 8, 11, and index 84 wraps to 1.
std::vector<uint8_t> ProdosBlockDevCardPattern(uint8_t seed)
{
    std::vector<uint8_t> bytes(512);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(seed + i * 3);
    return bytes;
}

TEST(AIIProdosBlockDevCard, FirmwareBootsUnitOneOrFallsBackToTheMonitor)
{
    BlockCardBench b(7);
    FileBlockDevice disk(TempFile("boot.po"), 280);
    std::vector<uint8_t> block0 = ProdosBlockDevCardPattern(0);
    // Seed 0 would put 0 here. A bootable Apple II block conventionally begins with 1.
    block0[0] = 0x01;
    block0[1] = 0xA9; // any non-zero byte
    disk.Put(0, block0);
    disk.Put(1, ProdosBlockDevCardPattern(0x40));
    b.card.SetBlockDevice(&disk, 1);
    b.bench.cpu.mPC = 0xC700;
    ASSERT_TRUE(b.bench.RunUntil(0x0801, 200000));
    // The boot code receives its slot times 16 in X, here 7 x 16 = $70.
    EXPECT_EQ(b.bench.cpu.mX, 0x70);
    // Two blocks are expected in memory, not just the boot block: block 0 at $0800 and block 1
    // straight after it at $0A00.
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(b.bench.Peek(uint16_t(0x0800 + i)), block0[i]) << i;
        ASSERT_EQ(b.bench.Peek(uint16_t(0x0A00 + i)), ProdosBlockDevCardPattern(0x40)[i]) << i;
    }

    // With no device attached, the same entry has to end at the monitor address where the bench
    // placed a NOP.
    BlockCardBench empty(7);
    empty.bench.cpu.mPC = 0xC700;
    EXPECT_TRUE(empty.bench.RunUntil(0xE000, 200000));
}

TEST(AIIProdosBlockDevCard, ProdosCallsReachTheirUnits)
{
    BlockCardBench b(1);
    // 65535 is the largest count that fits the two registers, so both must read $FF.
    FileBlockDevice big(TempFile("big.po"), 65535);
    FileBlockDevice small(TempFile("small.po"), 20);
    // Only unit 2 is filled at first, which shows that an empty unit 1 neither hides it nor
    // answers in its place.
    b.card.SetBlockDevice(&small, 2);
    // Status of unit 2 (slot 1, drive 2 = $90): the block count in X and Y.
    EXPECT_EQ(b.ProdosCall(0, 0x90, 0x2000, 0), 0x00);
    ASSERT_TRUE(b.arrived);
    EXPECT_FALSE(b.bench.cpu.mC);
    EXPECT_EQ(b.bench.cpu.mX, 20);
    EXPECT_EQ(b.bench.cpu.mY, 0);
    // Unit 1 is empty.
    EXPECT_EQ(b.ProdosCall(0, 0x10, 0x2000, 0), 0x28);
    EXPECT_TRUE(b.bench.cpu.mC);
    b.card.SetBlockDevice(&big, 1);
    EXPECT_EQ(b.ProdosCall(0, 0x10, 0x2000, 0), 0x00);
    EXPECT_EQ(b.bench.cpu.mX, 0xFF);
    EXPECT_EQ(b.bench.cpu.mY, 0xFF);

    // Write then read back through memory.
    const std::vector<uint8_t> data = ProdosBlockDevCardPattern(9);
    for (int i = 0; i < 512; ++i)
        b.bench.Poke(uint16_t(0x2000 + i), data[i]);
    EXPECT_EQ(b.ProdosCall(2, 0x90, 0x2000, 7), 0x00);
    // Get reads the image file directly, so the write is checked without relying on the card's own
    // read.
    EXPECT_EQ(small.Get(7), data);
    EXPECT_EQ(b.ProdosCall(1, 0x90, 0x4000, 7), 0x00);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(b.bench.Peek(uint16_t(0x4000 + i)), data[i]);
    // Beyond the image, FORMAT, unknown commands: I/O errors; write-protected: $2B.
    EXPECT_EQ(b.ProdosCall(1, 0x90, 0x4000, 20), 0x27);
    EXPECT_EQ(b.ProdosCall(3, 0x90, 0x4000, 0), 0x27);
    EXPECT_EQ(b.ProdosCall(4, 0x90, 0x4000, 0), 0x27);
    small.writeProtected = true;
    EXPECT_EQ(b.ProdosCall(2, 0x90, 0x2000, 1), 0x2B);
    // An attached device that is offline gives $27, whereas the empty unit above gave $28.
    small.online = false;
    EXPECT_EQ(b.ProdosCall(0, 0x90, 0x2000, 0), 0x27);
}

// In a ProDOS unit number bit 7 is the drive and bits 4 to 6 the slot. A card in slot 5 also
// answers for slot 1, and one in slot 6 for slot 2, as units 3 and 4. So $A0 is slot 2, drive 2,
// which is unit 4 of a card in slot 6, while $10 belongs to no unit there.
TEST(AIIProdosBlockDevCard, UnitsThreeAndFourAnswerForSlotsOneAndTwo)
{
    struct Case {
        int cardSlot;
        uint8_t unitNumber;
        int unit; // 0: no unit
    };
    const Case cases[] = {{1, 0x90, 2}, {5, 0x10, 3}, {5, 0x90, 4}, {6, 0x20, 3}, {6, 0xA0, 4},
                          {6, 0x10, 0}, {4, 0x10, 0}, {5, 0x50, 1}, {5, 0xD0, 2}};
    for (const Case& c : cases) {
        BlockCardBench b(c.cardSlot);
        std::vector<std::unique_ptr<FileBlockDevice>> disks;
        for (int unit = 1; unit <= 4; ++unit) {
            // Each disk has a size of its own, so the block count returned identifies the unit
            // that answered.
            disks.push_back(std::make_unique<FileBlockDevice>(
                TempFile(("unit" + std::to_string(unit) + ".po").c_str()), unsigned(100 * unit)));
            b.card.SetBlockDevice(disks.back().get(), unit);
        }
        const uint8_t error = b.ProdosCall(0, c.unitNumber, 0x2000, 0);
        if (c.unit == 0) {
            EXPECT_EQ(error, 0x28) << c.cardSlot << " " << int(c.unitNumber);
        } else {
            EXPECT_EQ(error, 0x00) << c.cardSlot << " " << int(c.unitNumber);
            // X is the low byte and Y the high one: unit 3 has 300 blocks, so X is $2C and Y is
            // $01.
            EXPECT_EQ(b.bench.cpu.mX | b.bench.cpu.mY << 8, 100 * c.unit) << c.cardSlot << " " << int(c.unitNumber);
        }
    }
}

TEST(AIIProdosBlockDevCard, SlotsFiveAndSixTakeFourUnitsOthersTwo)
{
    for (int slot = 1; slot <= 7; ++slot) {
        BlockCardBench b(slot);
        FileBlockDevice disk(TempFile("any.po"), 1);
        // Units 0 and 5 lie outside every slot's range and must be ignored, as must 3 and 4 on a
        // card that has two units.
        for (int unit = 0; unit <= 5; ++unit)
            b.card.SetBlockDevice(&disk, unit);
        const int count = (slot == 5 || slot == 6) ? 4 : 2;
        EXPECT_EQ(b.card.GetUnitCount(), count);
        for (int unit = 1; unit <= 4; ++unit)
            EXPECT_EQ(b.card.GetBlockDevice(unit) != nullptr, unit <= count) << slot << " " << unit;
    }
}

TEST(AIIProdosBlockDevCard, SmartPortReadsChecksTheRangeAndSkipsItsParameters)
{
    BlockCardBench b(7);
    FileBlockDevice disk(TempFile("sp.po"), 1600);
    // 1599 is the last of 1600 blocks and is written $3F, $06, $00 in a list, low byte first. The
    // next number, $0640, is the first one refused.
    disk.Put(1599, ProdosBlockDevCardPattern(5));
    b.card.SetBlockDevice(&disk, 1);
    struct Case {
        uint8_t command;
        std::vector<uint8_t> list;
        uint8_t error;
        uint16_t count; // X, Y
    };
    const Case cases[] = {
        {0x01, {3, 1, 0x00, 0x20, 0x3F, 0x06, 0x00}, 0x00, 512},  // block 1599
        {0x01, {3, 1, 0x00, 0x20, 0x40, 0x06, 0x00}, 0x2D, 0},    // block 1600
        {0x01, {4, 1, 0x00, 0x20, 0x00, 0x00, 0x00}, 0x22, 0},    // parameter count 4
        {0x01, {3, 2, 0x00, 0x20, 0x00, 0x00, 0x00}, 0x28, 0},    // nothing at unit 2
        {0x01, {3, 0, 0x00, 0x20, 0x00, 0x00, 0x00}, 0x28, 0},
        {0x03, {1, 1}, 0x27, 0},                                  // FORMAT
        {0x05, {3, 1}, 0x01, 0},                                  // unknown command
        {0x41, {3, 1, 0x00, 0x20, 0x00, 0x00, 0x00}, 0x01, 0},    // extended: skips 5
        {0x00, {3, 1, 0x00, 0x20, 0x07}, 0x21, 0},                // bad status code
    };
    for (const Case& c : cases) {
        const uint8_t error = b.SmartPortCall(c.command, c.list);
        EXPECT_TRUE(b.arrived) << int(c.command) << " did not return after its parameters";
        EXPECT_EQ(error, c.error) << int(c.command);
        EXPECT_EQ(b.bench.cpu.mC, c.error != 0);
        // X and Y hold the number of bytes transferred, so 512 reads as X = 0 and Y = 2. A failed
        // call must report 0.
        EXPECT_EQ(b.bench.cpu.mX | b.bench.cpu.mY << 8, c.count) << int(c.command);
    }
    b.SmartPortCall(0x01, {3, 1, 0x00, 0x20, 0x3F, 0x06, 0x00});
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(b.bench.Peek(uint16_t(0x2000 + i)), ProdosBlockDevCardPattern(5)[i]);
    // The call's time went to the machine clock.
    EXPECT_GT(b.bench.machine.advancedUnits, 0u);

    // SmartPort has its own offline code, $2F, where a ProDOS status call gives $27.
    disk.online = false;
    EXPECT_EQ(b.SmartPortCall(0x01, {3, 1, 0x00, 0x20, 0x00, 0x00, 0x00}), 0x2F);
}

TEST(AIIProdosBlockDevCard, SmartPortStatusAndDeviceInformationBlock)
{
    BlockCardBench b(5);
    FileBlockDevice disk800(TempFile("800k.po"), 1600);
    FileBlockDevice disk(TempFile("1601.po"), 1601);
    b.card.SetBlockDevice(&disk800, 1);
    // Unit 2 is left empty, so the device count below has to count attached units and not the
    // highest unit number.
    b.card.SetBlockDevice(&disk, 3);

    EXPECT_EQ(b.SmartPortCall(0x00, {3, 0, 0x00, 0x20, 0x00}), 0x00);
    EXPECT_EQ(b.bench.Peek(0x2000), 2); // two units attached
    // X is the low byte of the length returned: 1 for the device count, 4 for a unit's status and
    // 25 for the information block.
    EXPECT_EQ(b.bench.cpu.mX, 1);

    disk800.writeProtected = true;
    EXPECT_EQ(b.SmartPortCall(0x00, {3, 1, 0x00, 0x20, 0x00}), 0x00);
    // Bit 7 is a block device, bit 5 readable, bit 4 online and bit 2 write-protected. Bit 6,
    // writing allowed, is clear because of the protection, and bit 3 because the device cannot be
    // formatted.
    EXPECT_EQ(b.bench.Peek(0x2000), 0xA0 | 0x10 | 0x04);
    // The block count takes three bytes, low first: 1600 is $40, $06, $00.
    EXPECT_EQ(b.bench.Peek(0x2001) | b.bench.Peek(0x2002) << 8 | b.bench.Peek(0x2003) << 16, 1600);
    EXPECT_EQ(b.bench.cpu.mX, 4);

    // Status code 3 adds to the four status bytes a name length, 16 name characters, a type, a
    // subtype and a two-byte version: 4 + 1 + 16 + 2 + 2 = 25.
    EXPECT_EQ(b.SmartPortCall(0x00, {3, 1, 0x00, 0x20, 0x03}), 0x00);
    const char name[] = "RIVADEDI        ";
    // The length counts the eight letters, not the spaces that pad the field to 16.
    EXPECT_EQ(b.bench.Peek(0x2004), 8);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(b.bench.Peek(uint16_t(0x2005 + i)), uint8_t(name[i]));
    EXPECT_EQ(b.bench.Peek(0x2015), 0x01); // 800 KB disk
    EXPECT_EQ(b.bench.Peek(0x2016), 0x00);
    EXPECT_EQ(b.bench.Peek(0x2017), 0x01);
    EXPECT_EQ(b.bench.Peek(0x2018), 0x00);
    EXPECT_EQ(b.bench.cpu.mX, 25);

    EXPECT_EQ(b.SmartPortCall(0x00, {3, 3, 0x00, 0x20, 0x03}), 0x00);
    EXPECT_EQ(b.bench.Peek(0x2000), 0xA0 | 0x40 | 0x10);
    // One block more than 800 KB is enough to change the type from $01 to $02.
    EXPECT_EQ(b.bench.Peek(0x2015), 0x02);
    // Unit 0 stands for the whole interface, so it has a device count but no information block.
    EXPECT_EQ(b.SmartPortCall(0x00, {3, 0, 0x00, 0x20, 0x03}), 0x28);
    EXPECT_EQ(b.SmartPortCall(0x00, {3, 2, 0x00, 0x20, 0x00}), 0x28);

    // The device stays online and only its block count fails, which gives a code different from
    // offline or missing.
    disk.failCount = true;
    EXPECT_EQ(b.SmartPortCall(0x00, {3, 3, 0x00, 0x20, 0x00}), 0x06);

    EXPECT_EQ(b.SmartPortCall(0x02, {3, 1, 0x00, 0x20, 0x00, 0x00, 0x00}), 0x2B);
}

TEST(AIIProdosBlockDevCard, InlineParametersWrapWithinTheStackPage)
{
    // The caller's return address sits at $0100 + ((S + 2) & $FF): with S = $FE after
    // the firmware's pushes it lies at $0100/$0101, not in page 2.
    BlockCardBench b(7);
    FileBlockDevice disk(TempFile("wrap.po"), 10);
    b.card.SetBlockDevice(&disk, 1);
    // Markers where an address computed without the wrap would land: $0100 + $FE + 2 = $0200.
    b.bench.Poke(0x0200, 0xAA);
    b.bench.Poke(0x0201, 0xBB);
    b.bench.machine.stackSource = nullptr;
    // The processor does not run in this test, so the stack pointer is set by hand and the card's
    // address is read directly.
    b.bench.machine.stackPointer = 0xFE;
    // JSR pushes the address of its own last byte, so the inline parameters begin one byte later,
    // at $0411.
    b.bench.Poke(0x0100, 0x10); // return address $0410
    b.bench.Poke(0x0101, 0x04);
    b.bench.Poke(0x0411, 0x05); // command: unknown
    uint8_t value = 0;
    // Slot 7's addresses begin at $C080 + $70 = $C0F0. This read makes the card carry out the call
    // and returns the error code.
    b.card.Read(0xC0FE, value);
    EXPECT_EQ(value, 0x01);
    // One command byte and two pointer bytes are skipped, $0410 + 3 = $0413, and RTS then
    // continues at $0414.
    EXPECT_EQ(b.bench.Peek(0x0100), 0x13);
    EXPECT_EQ(b.bench.Peek(0x0101), 0x04);
    EXPECT_EQ(b.bench.Peek(0x0200), 0xAA);
    EXPECT_EQ(b.bench.Peek(0x0201), 0xBB);
}

TEST(AIIProdosBlockDevCard, ReadBufferWrapsToZeroPage)
{
    BlockCardBench b(7);
    FileBlockDevice disk(TempFile("ff00.po"), 4);
    disk.Put(2, ProdosBlockDevCardPattern(1));
    b.card.SetBlockDevice(&disk, 1);
    b.bench.machine.stackSource = nullptr;
    b.bench.machine.stackPointer = 0xF0;
    b.bench.Poke(0x01F2, 0x00); // return address $0500
    b.bench.Poke(0x01F3, 0x05);
    const uint8_t call[] = {0x01, 0x40, 0x03};
    for (int i = 0; i < 3; ++i)
        b.bench.Poke(uint16_t(0x0501 + i), call[i]);
    // The buffer is $FF00, so the first 256 bytes of block 2 fill the top page and the rest
    // continue at $0000. The stack and this list lie above page 0 and are not overwritten.
    const uint8_t list[] = {3, 1, 0x00, 0xFF, 2, 0, 0};
    for (int i = 0; i < 7; ++i)
        b.bench.Poke(uint16_t(0x0340 + i), list[i]);
    // A value that is not the expected answer, so the 0 below must come from the card.
    uint8_t value = 0xEE;
    b.card.Read(0xC0FE, value);
    EXPECT_EQ(value, 0x00);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(b.bench.Peek(uint16_t(i)), ProdosBlockDevCardPattern(1)[256 + i]) << i;
}

TEST(AIIProdosBlockDevCard, StateCarriesEachAttachedUnitInOrder)
{
    BlockCardBench b(6);
    FileBlockDevice one(TempFile("s1.po"), 1);
    FileBlockDevice four(TempFile("s4.po"), 1);
    // Different tags on units 1 and 4, with 2 and 3 empty between them, show whether each state
    // returns to its own unit.
    one.serialTag = 11;
    four.serialTag = 44;
    b.card.SetBlockDevice(&one, 1);
    b.card.SetBlockDevice(&four, 4);
    AIIStream stream;
    b.card.Serialize(stream);
    // Changed after saving, so the 11 expected below can only come from the stream.
    one.serialTag = 0;
    AIIStream in(stream.GetContents().data(), int(stream.GetContents().size()));
    b.card.Deserialize(in);
    EXPECT_EQ(one.restoredTag, 11);
    EXPECT_EQ(four.restoredTag, 44);

    b.card.DetachDevices();
    EXPECT_EQ(b.card.GetBlockDevice(1), nullptr);
    EXPECT_EQ(b.card.GetBlockDevice(4), nullptr);
}

} // namespace
