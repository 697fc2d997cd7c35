// Our fallback firmware (core/rom/Default.s): the committed bytes match the assembly,
// it identifies as no Apple ROM, and on a bare processor it shows its message.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIPageDispatcher.h"
#include "core/AIIRamMemory.h"
#include "core/AIIRomMemory.h"
#include "core/AIIeRamMemory.h"
#include "core/FindMatchingROMFile.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestMachine.h"

using quenby::test::TestMachine;

namespace {

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ImagePath()
{
    const std::string assembled = QUENBY_ASSEMBLED_DEFAULT_ROM;
    return assembled.empty() ? QUENBY_COMMITTED_DEFAULT_ROM : assembled;
}

TEST(DefaultRom, CommittedBytesAreTheAssembly)
{
    const std::string assembled = QUENBY_ASSEMBLED_DEFAULT_ROM;
    if (assembled.empty()) {
        if (quenby::test::MissingFixturesFail())
            FAIL() << "ca65 is not installed: the fallback ROM cannot be checked against its source";
        GTEST_SKIP() << "ca65 is not installed";
    }
    const std::vector<uint8_t> built = ReadAll(assembled);
    const std::vector<uint8_t> committed = ReadAll(QUENBY_COMMITTED_DEFAULT_ROM);
    ASSERT_EQ(built.size(), 12288u);
    EXPECT_TRUE(built == committed) << "core/rom/Default.rom is out of date: copy " << assembled;
}

TEST(DefaultRom, IsNoAcceptedAppleRom)
{
    const std::vector<uint8_t> image = ReadAll(ImagePath());
    ASSERT_EQ(image.size(), 12288u);
    for (int model : {0, 1, 2})
        EXPECT_EQ(FindMatchingROMFile(model, {ImagePath()}), "") << model;
    const uint64_t fold = FoldROMImage(image.data(), image.size());
    for (uint64_t accepted : {0x26C3EC12F1159D82ull, 0x76F5A7CE63F79137ull, 0x76F5A7CE63F78832ull})
        EXPECT_NE(fold, accepted);
}

// Just enough of a 6502 to run the fallback firmware: the instructions it uses, with
// N, Z and C. Anything else stops it, so a change to the firmware that needs more shows.
class BareProcessor {
public:
    explicit BareProcessor(AIIPageDispatcher& bus) : mBus(bus) {}

    void Reset()
    {
        pc = Read16(0xFFFC);
        s = 0xFD;
    }
    void Interrupt(uint16_t vector)
    {
        Push(uint8_t(pc >> 8));
        Push(uint8_t(pc));
        Push(uint8_t((n ? 0x80 : 0) | 0x24 | (z ? 2 : 0) | (c ? 1 : 0)));
        pc = Read16(vector);
    }
    // Runs until the program loops on one instruction; false on an unknown opcode or
    // when it never settles.
    bool RunUntilIdle(int maxSteps)
    {
        for (int i = 0; i < maxSteps; ++i) {
            const uint16_t before = pc;
            if (!Step())
                return false;
            if (pc == before)
                return true;
        }
        return false;
    }

    uint16_t pc = 0;
    uint8_t a = 0, x = 0, y = 0, s = 0;
    bool n = false, z = false, c = false;
    uint8_t unknownOpcode = 0;

private:
    uint8_t Read(uint16_t address)
    {
        uint8_t value = 0;
        mBus.Read(address, value);
        return value;
    }
    uint16_t Read16(uint16_t address) { return uint16_t(Read(address) | Read(uint16_t(address + 1)) << 8); }
    void Write(uint16_t address, uint8_t value) { mBus.Write(address, value); }
    void Push(uint8_t value) { Write(uint16_t(0x100 | s--), value); }
    uint8_t Pull() { return Read(uint16_t(0x100 | ++s)); }
    uint8_t Fetch() { return Read(pc++); }
    uint16_t Fetch16()
    {
        const uint16_t value = Read16(pc);
        pc = uint16_t(pc + 2);
        return value;
    }
    uint8_t NZ(uint8_t value)
    {
        n = value & 0x80;
        z = value == 0;
        return value;
    }
    void Branch(bool taken)
    {
        const int8_t offset = int8_t(Fetch());
        if (taken)
            pc = uint16_t(pc + offset);
    }
    void Add(uint8_t value)
    {
        const int sum = a + value + (c ? 1 : 0);
        c = sum > 0xFF;
        a = NZ(uint8_t(sum));
    }
    uint16_t IndirectY()
    {
        const uint8_t zp = Fetch();
        return uint16_t((Read(zp) | Read(uint8_t(zp + 1)) << 8) + y);
    }

    bool Step()
    {
        const uint8_t opcode = Fetch();
        switch (opcode) {
        case 0x78: case 0xD8: break; // SEI, CLD: no interrupts and no decimal mode here
        case 0x18: c = false; break;
        case 0xA9: a = NZ(Fetch()); break;
        case 0xA5: a = NZ(Read(Fetch())); break;
        case 0xAD: a = NZ(Read(Fetch16())); break;
        case 0xB1: a = NZ(Read(IndirectY())); break;
        case 0xA2: x = NZ(Fetch()); break;
        case 0xA0: y = NZ(Fetch()); break;
        case 0x85: Write(Fetch(), a); break;
        case 0x8D: Write(Fetch16(), a); break;
        case 0x9D: Write(uint16_t(Fetch16() + x), a); break;
        case 0x91: Write(IndirectY(), a); break;
        case 0x9A: s = x; break;
        case 0x98: a = NZ(y); break;
        case 0xE8: x = NZ(uint8_t(x + 1)); break;
        case 0xC8: y = NZ(uint8_t(y + 1)); break;
        case 0x88: y = NZ(uint8_t(y - 1)); break;
        case 0xE6: {
            const uint8_t zp = Fetch();
            Write(zp, NZ(uint8_t(Read(zp) + 1)));
            break;
        }
        case 0x69: Add(Fetch()); break;
        case 0x65: Add(Read(Fetch())); break;
        case 0xD0: Branch(!z); break;
        case 0xF0: Branch(z); break;
        case 0x90: Branch(!c); break;
        case 0x4C: pc = Fetch16(); break;
        case 0x40: {
            const uint8_t p = Pull();
            n = p & 0x80;
            z = p & 2;
            c = p & 1;
            pc = uint16_t(Pull() | Pull() << 8);
            break;
        }
        default:
            unknownOpcode = opcode;
            return false;
        }
        return true;
    }

    AIIPageDispatcher& mBus;
};

std::vector<std::string> TextPage(AIIPageDispatcher& bus)
{
    std::vector<std::string> rows;
    for (int row = 0; row < 24; ++row) {
        const uint16_t base = uint16_t(0x0400 + (row % 8) * 0x80 + (row / 8) * 0x28);
        std::string text;
        for (int column = 0; column < 40; ++column) {
            uint8_t value = 0;
            bus.Read(uint16_t(base + column), value);
            text += value >= 0xA0 && value <= 0xDF ? char(value & 0x7F) : '?';
        }
        rows.push_back(text);
    }
    return rows;
}

TEST(DefaultRom, ShowsWhereTheRomBelongsAndWaits)
{
    const std::vector<uint8_t> image = ReadAll(ImagePath());
    for (int model : {1, 2}) {
        TestMachine computer(model);
        AIIPageDispatcher bus(model, &computer);
        std::unique_ptr<AIIRamMemory> ram;
        if (model == 2)
            ram = std::make_unique<AIIeRamMemory>(&computer, &bus, 2);
        else
            ram = std::make_unique<AIIRamMemory>(&computer, 48);
        AIIRomMemory rom(&computer, image.data(), image.size());
        bus.AttachObserver(ram.get());
        bus.AttachObserver(&rom);
        ram->Start();

        BareProcessor cpu(bus);
        cpu.Reset();
        ASSERT_TRUE(cpu.RunUntilIdle(100000)) << "opcode " << std::hex << int(cpu.unknownOpcode);
        const uint16_t idle = cpu.pc;
        const std::vector<std::string> rows = TextPage(bus);
        const std::string blank(40, ' ');
        const std::vector<std::string> expected = {
            blank, blank, blank, blank, blank, blank, blank, blank,
            "    NO APPLE II ROM IMAGE WAS FOUND.    ",
            blank, blank,
            "   PUT ONE INTO QUENBY'S ROM FOLDER,    ",
            "        AS THE README EXPLAINS,         ",
            "     THEN START THE MACHINE AGAIN.      ",
            blank, blank, blank, blank, blank, blank, blank, blank, blank, blank,
        };
        EXPECT_EQ(rows, expected) << "model " << model;

        // NMI and IRQ return to the waiting loop with the stack as it was.
        for (uint16_t vector : {0xFFFA, 0xFFFE}) {
            const uint8_t stack = cpu.s;
            cpu.Interrupt(vector);
            EXPECT_NE(cpu.pc, idle);
            ASSERT_TRUE(cpu.RunUntilIdle(10)) << "opcode " << std::hex << int(cpu.unknownOpcode);
            EXPECT_EQ(cpu.pc, idle);
            EXPECT_EQ(cpu.s, stack);
        }
    }
}

} // namespace
