// Our fallback firmware (core/rom/Default.s): the committed bytes match the assembly,
// it identifies as no Apple ROM, and on the 6502 it shows its message.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AII6502Core.h"
#include "core/AIIBus.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIProcessorClock.h"
#include "core/AIIRamMemory.h"
#include "core/AIIRomMemory.h"
#include "core/AIIeRamMemory.h"
#include "core/FindMatchingROMFile.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestMachine.h"

using quenby::test::TestMachine;

namespace {

// A path that cannot be opened gives an empty vector, not an error, so the tests that assert a
// size of 12288 also catch an absent image.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Prefers the freshly assembled image, so the tests below follow the assembly source, and falls
// back to the committed bytes when the build supplied no assembled path.
std::string ImagePath()
{
    const std::string assembled = QUENBY_ASSEMBLED_DEFAULT_ROM;
    return assembled.empty() ? QUENBY_COMMITTED_DEFAULT_ROM : assembled;
}

TEST(DefaultRom, CommittedBytesAreTheAssembly)
{
    const std::string assembled = QUENBY_ASSEMBLED_DEFAULT_ROM;
    if (assembled.empty()) {
        // Without an assembler there is nothing to compare, so the test skips, unless the fixture
        // setting asks that absences count as failures.
        if (quenby::test::MissingFixturesFail())
            FAIL() << "ca65 is not installed: the fallback ROM cannot be checked against its source";
        GTEST_SKIP() << "ca65 is not installed";
    }
    const std::vector<uint8_t> built = ReadAll(assembled);
    const std::vector<uint8_t> committed = ReadAll(QUENBY_COMMITTED_DEFAULT_ROM);
    // 12288 is 0x3000, the span $D000-$FFFF. The assertion ends the test here on an unreadable or
    // wrongly sized image, before the comparison.
    ASSERT_EQ(built.size(), 12288u);
    // Comparing inside EXPECT_TRUE keeps a mismatch to the one hint about copying the file,
    // without printing the contents of both vectors.
    EXPECT_TRUE(built == committed) << "core/rom/Default.rom is out of date: copy " << assembled;
}

TEST(DefaultRom, IsNoAcceptedAppleRom)
{
    const std::vector<uint8_t> image = ReadAll(ImagePath());
    ASSERT_EQ(image.size(), 12288u);
    for (int model : {0, 1, 2})
        EXPECT_EQ(FindMatchingROMFile(model, {ImagePath()}), "") << model;
    // An empty result from the lookup could also come from a file it failed to read, so the fold
    // of the bytes already loaded is compared with the accepted values directly.
    const uint64_t fold = FoldROMImage(image.data(), image.size());
    for (uint64_t accepted : {0x26C3EC12F1159D82ull, 0x76F5A7CE63F79137ull, 0x76F5A7CE63F78832ull})
        EXPECT_NE(fold, accepted);
}

// The machine's memory as the 6502 engine reaches it: the page map for operands and
// data, the RAM's direct operations for zero page and stack, the bus's pending IRQ.
struct DefaultRomMachineMemory {
    AIIPageDispatcher& map;
    AIIRamMemory& ram;
    AIIBus& bus;

    uint8_t Read(uint16_t address)
    {
        // Starts from the last byte seen on the bus, so that a read which leaves value untouched
        // returns that byte. Whatever comes out is then recorded as the new last byte.
        uint8_t value = uint8_t(bus.GetLastDataByte());
        map.Read(address, value);
        bus.SetLastDataByte(value);
        return value;
    }
    void Write(uint16_t address, uint8_t value) { map.Write(address, value); }
    uint8_t ReadDirect(uint16_t address) { return ram.ReadDirect(address); }
    void WriteDirect(uint16_t address, uint8_t value) { ram.WriteDirect(address, value); }
    void PushStack(uint16_t address, uint8_t value, uint8_t tag) { ram.PushStack(address, value, tag); }
    uint8_t PullStack(uint16_t address) { return ram.PullStack(address); }
    bool TakeIRQPending()
    {
        // The flag is copied before it is cleared, so one pending request is reported to the
        // engine once.
        const bool pending = bus.IsIRQPending();
        bus.ClearIRQPending();
        return pending;
    }
};

// Runs until the program loops on one instruction; false when it never settles.
bool RunUntilIdle(AII6502Core<DefaultRomMachineMemory>& cpu, AIIProcessorClock& clock, int maxInstructions)
{
    for (int i = 0; i < maxInstructions; ++i) {
        const uint16_t pc = cpu.mPC;
        // The clock counts 40 units to a processor cycle, the same 40 that is passed to the core's
        // constructor: an instruction of 3 cycles advances it by 120.
        clock.Advance(uint64_t(cpu.ExecuteInstruction()) * 40);
        // An instruction that leaves the program counter at its own address, such as a jump to
        // itself, is taken as the waiting loop. The limit counts instructions, not cycles.
        if (cpu.mPC == pc)
            return true;
    }
    return false;
}

std::vector<std::string> DefaultRomTextPage(AIIPageDispatcher& bus)
{
    std::vector<std::string> rows;
    for (int row = 0; row < 24; ++row) {
        // Text rows are interleaved in memory: neighbours lie 0x80 apart within a group of eight,
        // and each group starts 0x28 further on. Row 1 is at $0480, row 8 at $0428 and row 23 at
        // $0400 + $380 + $50 = $07D0.
        const uint16_t base = uint16_t(0x0400 + (row % 8) * 0x80 + (row / 8) * 0x28);
        std::string text;
        for (int column = 0; column < 40; ++column) {
            uint8_t value = 0;
            bus.Read(uint16_t(base + column), value);
            // Only screen codes $A0-$DF, normal video, are turned into text, so $C1 becomes 'A'
            // and $A0 a space. Any other code becomes '?', which makes an uncleared cell or
            // inverse text fail the comparison.
            text += value >= 0xA0 && value <= 0xDF ? char(value & 0x7F) : '?';
        }
        rows.push_back(text);
    }
    return rows;
}

TEST(DefaultRom, ShowsWhereTheRomBelongsAndWaits)
{
    const std::vector<uint8_t> image = ReadAll(ImagePath());
    struct Case {
        int model;
        int32_t kind;
    };
    // The same image has to run on both processors and both memory layouts: the NMOS 6502 with 48
    // KB, and the 65C02 with the IIe's memory.
    for (const Case& c : {Case{1, kKindNMOS6502}, Case{2, kKind65C02}}) {
        TestMachine computer(c.model);
        AIIPageDispatcher map(c.model, &computer);
        AIIBus bus(&computer, &map);
        std::unique_ptr<AIIRamMemory> ram;
        if (c.model == 2)
            ram = std::make_unique<AIIeRamMemory>(&computer, &map, 2);
        else
            ram = std::make_unique<AIIRamMemory>(&computer, 48);
        AIIRomMemory rom(&computer, image.data(), image.size());
        // RAM and ROM must be on the page map before the processor is reset, because the 6502
        // takes its start address from the vector at $FFFC, which lies in the ROM.
        map.AttachObserver(ram.get());
        map.AttachObserver(&rom);
        map.StartC3ROM();
        ram->Start();

        DefaultRomMachineMemory memory{map, *ram, bus};
        AIIProcessorClock clock;
        AII6502Core<DefaultRomMachineMemory> cpu(c.kind, memory, clock, 40);
        cpu.Reset();
        ASSERT_TRUE(RunUntilIdle(cpu, clock, 100000)) << "model " << c.model;
        // The address of the waiting loop, to which both interrupts below must return.
        const uint16_t idle = cpu.mPC;
        const std::vector<std::string> rows = DefaultRomTextPage(map);
        const std::string blank(40, ' ');
        // All 24 rows of 40 characters are compared, so the ROM must also have cleared the rest of
        // the screen. The message stands in rows 8 and 11 to 13, counted from 0.
        const std::vector<std::string> expected = {
            blank, blank, blank, blank, blank, blank, blank, blank,
            "    NO APPLE II ROM IMAGE WAS FOUND.    ",
            blank, blank,
            "   PUT ONE INTO QUENBY'S ROM FOLDER,    ",
            "        AS THE README EXPLAINS,         ",
            "     THEN START THE MACHINE AGAIN.      ",
            blank, blank, blank, blank, blank, blank, blank, blank, blank, blank,
        };
        EXPECT_EQ(rows, expected) << "model " << c.model;

        // NMI, and IRQ once interrupts are enabled, return to the waiting loop with the
        // stack as it was.
        for (bool nmi : {true, false}) {
            const uint16_t stack = cpu.mS;
            if (nmi) {
                // NMI responds to an edge, not a level, so the line is pulled low and released to
                // make one request.
                cpu.SetNMILevel(0);
                cpu.SetNMILevel(1);
            } else {
                // A 6502 reset sets the interrupt-disable flag, so it is cleared here or the IRQ
                // would stay masked.
                cpu.mI = false;
                ASSERT_TRUE(cpu.SetIRQLevel(0));
            }
            // Ending at the idle address proves nothing by itself, since an ignored interrupt ends
            // there too. This records whether the program counter ever left the loop, either at
            // the request itself or during one of the four instructions that follow.
            bool handled = cpu.mPC != idle;
            for (int i = 0; i < 4; ++i) {
                clock.Advance(uint64_t(cpu.ExecuteInstruction()) * 40);
                handled = handled || cpu.mPC != idle;
            }
            EXPECT_TRUE(handled) << "model " << c.model << (nmi ? " NMI" : " IRQ");
            EXPECT_EQ(cpu.mPC, idle) << "model " << c.model << (nmi ? " NMI" : " IRQ");
            // An interrupt pushes three bytes, the return address and the status, and the handler
            // must have pulled all of them again.
            EXPECT_EQ(cpu.mS, stack);
        }
    }
}

} // namespace
