#include <gtest/gtest.h>

#include <string>

#include "core/AII6502Core.h"
#include "tests/core/FlatTestBus.h"
#include "tests/core/TestProcessorHost.h"

namespace {

using Core6502Core = AII6502Core<FlatTestBus>;

// A processor on a flat bus at 1.023 MHz (40 units per cycle).
struct Core6502Rig {
    explicit Core6502Rig(int32_t kind) : cpu(kind, bus, clock, 40) {}
    FlatTestBus bus;
    AIIProcessorClock clock;
    Core6502Core cpu;

    // Runs one instruction and returns the cycles the clock advanced by.
    uint64_t Step()
    {
        const uint64_t before = clock.GetUnits();
        clock.Advance(uint64_t(cpu.ExecuteInstruction()) * 40);
        return (clock.GetUnits() - before) / 40;
    }
    uint64_t Run(uint16_t at, std::initializer_list<uint8_t> program, int instructions)
    {
        bus.Load(at, program);
        cpu.mPC = at;
        uint64_t cycles = 0;
        for (int i = 0; i < instructions; ++i)
            cycles += Step();
        return cycles;
    }
};

// Cycle counts in a known state: every flag clear, X = Y = 0, operand bytes $10 $20
// (zero page $10, absolute $2010, no page crossing), pointer $3000 at $10. Branches on a
// clear flag are taken within the page (3), on a set flag not taken (2). Transcribed from
// the processor's cycle table, row = high nibble.
constexpr uint8_t kNMOSCycles[256] = {
    7, 6, 2, 2, 2, 3, 5, 2, 3, 2, 2, 2, 2, 4, 6, 2, // 0
    3, 5, 2, 2, 2, 4, 6, 2, 2, 4, 2, 2, 2, 4, 7, 2, // 1
    6, 6, 2, 2, 3, 3, 5, 2, 4, 2, 2, 2, 4, 4, 6, 2, // 2
    2, 5, 2, 2, 2, 4, 6, 2, 2, 4, 2, 2, 2, 4, 7, 2, // 3
    6, 6, 2, 2, 2, 3, 5, 2, 3, 2, 2, 2, 3, 4, 6, 2, // 4
    3, 5, 2, 2, 2, 4, 6, 2, 2, 4, 2, 2, 2, 4, 7, 2, // 5
    6, 6, 2, 2, 2, 3, 5, 2, 4, 2, 2, 2, 5, 4, 6, 2, // 6
    2, 5, 2, 2, 2, 4, 6, 2, 2, 4, 2, 2, 2, 4, 7, 2, // 7
    2, 6, 2, 2, 3, 3, 3, 2, 2, 2, 2, 2, 4, 4, 4, 2, // 8
    3, 6, 2, 2, 4, 4, 4, 2, 2, 5, 2, 2, 2, 5, 2, 2, // 9
    2, 6, 2, 2, 3, 3, 3, 2, 2, 2, 2, 2, 4, 4, 4, 2, // A
    2, 5, 2, 2, 4, 4, 4, 2, 2, 4, 2, 2, 4, 4, 4, 2, // B
    2, 6, 2, 2, 3, 3, 5, 2, 2, 2, 2, 2, 4, 4, 6, 2, // C
    3, 5, 2, 2, 2, 4, 6, 2, 2, 4, 2, 2, 2, 4, 7, 2, // D
    2, 6, 2, 2, 3, 3, 5, 2, 2, 2, 2, 2, 4, 4, 6, 2, // E
    2, 5, 2, 2, 2, 4, 6, 2, 2, 4, 2, 2, 2, 4, 7, 2, // F
};
constexpr uint8_t k65C02Cycles[256] = {
    7, 6, 2, 1, 5, 3, 5, 2, 3, 2, 2, 1, 6, 4, 6, 2, // 0
    3, 5, 5, 1, 5, 4, 6, 2, 2, 4, 2, 1, 6, 4, 6, 2, // 1
    6, 6, 2, 1, 3, 3, 5, 2, 4, 2, 2, 1, 4, 4, 6, 2, // 2
    2, 5, 5, 1, 4, 4, 6, 2, 2, 4, 2, 1, 4, 4, 6, 2, // 3
    6, 6, 2, 1, 3, 3, 5, 2, 3, 2, 2, 1, 3, 4, 6, 2, // 4
    3, 5, 5, 1, 4, 4, 6, 2, 2, 4, 3, 1, 8, 4, 6, 2, // 5
    6, 6, 2, 1, 3, 3, 5, 2, 4, 2, 2, 1, 5, 4, 6, 2, // 6
    2, 5, 5, 1, 4, 4, 6, 2, 2, 4, 4, 1, 6, 4, 6, 2, // 7
    3, 6, 2, 1, 3, 3, 3, 2, 2, 2, 2, 1, 4, 4, 4, 2, // 8
    3, 6, 5, 1, 4, 4, 4, 2, 2, 5, 2, 1, 4, 5, 5, 2, // 9
    2, 6, 2, 1, 3, 3, 3, 2, 2, 2, 2, 1, 4, 4, 4, 2, // A
    2, 5, 5, 1, 4, 4, 4, 2, 2, 4, 2, 1, 4, 4, 4, 2, // B
    2, 6, 2, 1, 3, 3, 5, 2, 2, 2, 2, 3, 4, 4, 6, 2, // C
    3, 5, 5, 1, 4, 4, 6, 2, 2, 4, 3, 3, 4, 4, 7, 2, // D
    2, 6, 2, 1, 3, 3, 5, 2, 2, 2, 2, 1, 4, 4, 6, 2, // E
    2, 5, 5, 1, 4, 4, 6, 2, 2, 4, 4, 1, 4, 4, 7, 2, // F
};

struct KindCycles {
    const char* name;
    int32_t kind;
    const uint8_t* table;
};

void PrintTo(const KindCycles& c, std::ostream* os) { *os << c.name; }

class ProcessorCycles : public ::testing::TestWithParam<KindCycles> {};

TEST_P(ProcessorCycles, EveryOpcodeFromAKnownState)
{
    for (int opcode = 0; opcode < 256; ++opcode) {
        Core6502Rig rig(GetParam().kind);
        rig.bus.Load(0x0010, {0x00, 0x30});
        rig.bus.Load(0x2010, {0x00, 0x30}); // JMP ($2010) and JMP ($2010,X) stay in bounds
        rig.bus.Load(0x0400, {uint8_t(opcode), 0x10, 0x20});
        rig.cpu.mPC = 0x0400;
        rig.cpu.mS = 0x01F0;
        EXPECT_EQ(rig.Step(), GetParam().table[opcode]) << "opcode $" << std::hex << opcode;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProcessorCycles,
                         ::testing::Values(KindCycles{"NMOS", kKindNMOS6502, kNMOSCycles},
                                           KindCycles{"CMOS", kKind65C02, k65C02Cycles}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TimedCase {
    const char* what;
    int32_t kind;
    uint8_t x, y;
    bool decimal;
    std::vector<uint8_t> code; // one instruction at $04F0
    uint8_t cycles;
    uint16_t pcAfter;
};

void PrintTo(const TimedCase& c, std::ostream* os) { *os << c.what; }

class ProcessorTimedCases : public ::testing::TestWithParam<TimedCase> {};

TEST_P(ProcessorTimedCases, CostsItsCycles)
{
    const TimedCase& c = GetParam();
    Core6502Rig rig(c.kind);
    rig.bus.Load(0x0010, {0xFF, 0x30}); // ($10) = $30FF
    rig.bus.Load(0x10FF, {0x34});
    rig.bus.Load(0x1000, {0x12});
    rig.bus.Load(0x1100, {0x56});
    for (size_t i = 0; i < c.code.size(); ++i)
        rig.bus.ram[0x04F0 + i] = c.code[i];
    rig.cpu.mPC = 0x04F0;
    rig.cpu.mX = c.x;
    rig.cpu.mY = c.y;
    rig.cpu.mD = c.decimal;
    EXPECT_EQ(rig.Step(), c.cycles) << c.what;
    EXPECT_EQ(rig.cpu.mPC, c.pcAfter) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessorTimedCases,
    ::testing::Values(
        TimedCase{"LDA abs,X crossing", kKindNMOS6502, 1, 0, false, {0xBD, 0xFF, 0x12}, 5, 0x04F3},
        TimedCase{"LDA abs,X within the page", kKindNMOS6502, 0, 0, false, {0xBD, 0xFF, 0x12}, 4, 0x04F3},
        TimedCase{"LDA abs,Y crossing", kKind65C02, 0, 1, false, {0xB9, 0xFF, 0x12}, 5, 0x04F3},
        TimedCase{"LDA (zp),Y crossing", kKind65C02, 0, 1, false, {0xB1, 0x10}, 6, 0x04F2},
        TimedCase{"STA abs,X crossing costs no more", kKindNMOS6502, 1, 0, false, {0x9D, 0xFF, 0x12}, 5, 0x04F3},
        TimedCase{"ASL abs,X crossing NMOS", kKindNMOS6502, 1, 0, false, {0x1E, 0xFF, 0x12}, 7, 0x04F3},
        TimedCase{"ASL abs,X crossing 65C02", kKind65C02, 1, 0, false, {0x1E, 0xFF, 0x12}, 7, 0x04F3},
        TimedCase{"INC abs,X 65C02", kKind65C02, 0, 0, false, {0xFE, 0x00, 0x12}, 7, 0x04F3},
        TimedCase{"branch taken across a page", kKindNMOS6502, 0, 0, false, {0xD0, 0x20}, 4, 0x0512},
        TimedCase{"BRA across a page", kKind65C02, 0, 0, false, {0x80, 0x20}, 4, 0x0512},
        TimedCase{"JMP ($10FF) NMOS stays in the page", kKindNMOS6502, 0, 0, false, {0x6C, 0xFF, 0x10}, 5, 0x1234},
        TimedCase{"JMP ($10FF) 65C02 reads the next byte", kKind65C02, 0, 0, false, {0x6C, 0xFF, 0x10}, 6, 0x5634},
        TimedCase{"decimal ADC 65C02", kKind65C02, 0, 0, true, {0x69, 0x01}, 3, 0x04F2},
        TimedCase{"decimal ADC NMOS", kKindNMOS6502, 0, 0, true, {0x69, 0x01}, 2, 0x04F2},
        TimedCase{"decimal SBC zp 65C02", kKind65C02, 0, 0, true, {0xE5, 0x10}, 4, 0x04F2},
        TimedCase{"NMOS $1A", kKindNMOS6502, 0, 0, false, {0x1A}, 2, 0x04F1},
        TimedCase{"65C02 $5C", kKind65C02, 0, 0, false, {0x5C, 0x00, 0x00}, 8, 0x04F3},
        TimedCase{"65C02 $DC", kKind65C02, 0, 0, false, {0xDC, 0x00, 0x00}, 4, 0x04F3},
        TimedCase{"65C02 $44", kKind65C02, 0, 0, false, {0x44, 0x00}, 3, 0x04F2},
        TimedCase{"65C02 $F4", kKind65C02, 0, 0, false, {0xF4, 0x00}, 4, 0x04F2},
        TimedCase{"65C02 $E2", kKind65C02, 0, 0, false, {0xE2, 0x00}, 2, 0x04F2},
        TimedCase{"65C02 $03", kKind65C02, 0, 0, false, {0x03}, 1, 0x04F1},
        TimedCase{"65C02 $77", kKind65C02, 0, 0, false, {0x77}, 2, 0x04F1},
        TimedCase{"65C02 WAI", kKind65C02, 0, 0, false, {0xCB}, 3, 0x04F1},
        TimedCase{"65C02 STP", kKind65C02, 0, 0, false, {0xDB}, 3, 0x04F1}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(ProcessorBranch, TakenBranchWrapsPastZero)
{
    Core6502Rig rig(kKindNMOS6502);
    rig.bus.Load(0x0002, {0xD0, 0xF0}); // BNE -16
    rig.cpu.mPC = 0x0002;
    EXPECT_EQ(rig.Step(), 4u);
    EXPECT_EQ(rig.cpu.mPC, 0xFFF4);
}

struct DecimalCase {
    int32_t kind;
    bool carryIn;
    uint8_t a, m, opcode; // $69 ADC #, $E9 SBC #
    uint8_t result;
    bool carryOut;
};

void PrintTo(const DecimalCase& c, std::ostream* os)
{
    *os << (c.kind == kKind65C02 ? "65C02 " : "NMOS ") << std::hex << int(c.a) << (c.opcode == 0x69 ? " + " : " - ")
        << int(c.m) << " carry " << c.carryIn;
}

class ProcessorDecimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(ProcessorDecimal, ComputesOnDigits)
{
    const DecimalCase& c = GetParam();
    Core6502Rig rig(c.kind);
    rig.cpu.mD = true;
    rig.cpu.mC = c.carryIn;
    rig.cpu.mA = c.a;
    rig.Run(0x0300, {c.opcode, c.m}, 1);
    EXPECT_EQ(rig.cpu.mA, c.result);
    EXPECT_EQ(rig.cpu.mC, c.carryOut);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessorDecimal,
                         ::testing::Values(DecimalCase{kKindNMOS6502, false, 0x58, 0x46, 0x69, 0x04, true},
                                           DecimalCase{kKind65C02, false, 0x58, 0x46, 0x69, 0x04, true},
                                           DecimalCase{kKindNMOS6502, true, 0x00, 0x01, 0xE9, 0x99, false},
                                           DecimalCase{kKind65C02, true, 0x00, 0x01, 0xE9, 0x99, false},
                                           DecimalCase{kKind65C02, true, 0x99, 0x00, 0x69, 0x00, true},
                                           DecimalCase{kKindNMOS6502, false, 0x50, 0x25, 0xE9, 0x24, true}));

// Flags after a decimal ADC or SBC, as the chips set them (6502.org "Decimal Mode"
// tutorial, appendix A). P before and after, D always set.
TEST(ProcessorDecimal, FlagsFollowEachChip)
{
    struct Case {
        const char* what;
        int32_t kind;
        uint8_t opcode, a, m, p; // $69 ADC #, $E9 SBC #
        uint8_t wantA, wantP;
    };
    const Case cases[] = {
        {"NMOS: Z from the binary sum, N from the low-adjusted sum", kKindNMOS6502, 0x69, 0x95, 0x44, 0xAA, 0x39,
         0xA9},
        {"NMOS: a binary sum of $100 sets Z although A is $66", kKindNMOS6502, 0x69, 0x99, 0x67, 0x28, 0x66, 0x2B},
        {"65C02: Z from A", kKind65C02, 0x69, 0x99, 0x67, 0x28, 0x66, 0x29},
        {"NMOS: 99 + 1 sets N, leaves Z clear", kKindNMOS6502, 0x69, 0x99, 0x01, 0x28, 0x00, 0xA9},
        {"65C02: 99 + 1 sets Z, clears N", kKind65C02, 0x69, 0x99, 0x01, 0xA8, 0x00, 0x2B},
        {"65C02: V from the low-adjusted sum", kKind65C02, 0x69, 0x79, 0x00, 0x29, 0x80, 0xE8},
        {"NMOS: V from the low-adjusted sum", kKindNMOS6502, 0x69, 0x79, 0x00, 0x29, 0x80, 0xE8},
        {"NMOS SBC: N from the binary difference", kKindNMOS6502, 0xE9, 0x00, 0x01, 0x29, 0x99, 0xA8},
        {"65C02 SBC: N from A", kKind65C02, 0xE9, 0x00, 0x01, 0x29, 0x99, 0xA8},
        {"NMOS SBC: V from the binary difference", kKindNMOS6502, 0xE9, 0x80, 0x01, 0x29, 0x79, 0x69},
        {"65C02 SBC: V from the binary difference", kKind65C02, 0xE9, 0x80, 0x01, 0x29, 0x79, 0x69},
        {"NMOS SBC: Z from the binary difference", kKindNMOS6502, 0xE9, 0x42, 0x42, 0xA9, 0x00, 0x2B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Core6502Rig rig(c.kind);
        rig.cpu.SetP(c.p);
        rig.cpu.mA = c.a;
        rig.Run(0x0300, {c.opcode, c.m}, 1);
        EXPECT_EQ(rig.cpu.mA, c.wantA);
        EXPECT_EQ(rig.cpu.GetP(), c.wantP);
    }
}

TEST(ProcessorUndefined, NMOSTreats1AAsANoOperation65C02Increments)
{
    Core6502Rig nmos(kKindNMOS6502);
    nmos.cpu.mA = 5;
    nmos.Run(0x0300, {0x1A}, 1);
    EXPECT_EQ(nmos.cpu.mA, 5);
    EXPECT_EQ(nmos.cpu.mPC, 0x0301);
    Core6502Rig cmos(kKind65C02);
    cmos.cpu.mA = 5;
    cmos.Run(0x0300, {0x1A}, 1);
    EXPECT_EQ(cmos.cpu.mA, 6);
}

TEST(ProcessorStack, PHPPushesBitFourSetEvenRightAfterReset)
{
    for (int32_t kind : {kKindNMOS6502, kKind65C02}) {
        Core6502Rig rig(kind);
        rig.bus.Load(0xFFFC, {0x00, 0x03});
        rig.cpu.Reset();
        EXPECT_EQ(rig.cpu.GetP(), 0x20);
        rig.Run(0x0300, {0x08}, 1);
        EXPECT_EQ(rig.bus.ram[0x01FF], 0x30);
        EXPECT_EQ(rig.bus.tags[0xFF], kStackTagStatus);
    }
}

TEST(ProcessorStack, BRKAndInterruptsTagAndFlagWhatTheyPush)
{
    Core6502Rig rig(kKind65C02);
    rig.bus.Load(0xFFFE, {0x00, 0x80});
    rig.bus.Load(0xFFFA, {0x00, 0x90});
    rig.cpu.mD = true;
    EXPECT_EQ(rig.Run(0x0300, {0x00, 0xEA}, 1), 7u); // BRK skips the byte after it
    EXPECT_EQ(rig.cpu.mPC, 0x8000);
    EXPECT_EQ(rig.bus.ram[0x01FF], 0x03);
    EXPECT_EQ(rig.bus.ram[0x01FE], 0x02);
    EXPECT_EQ(rig.bus.ram[0x01FD] & 0x10, 0x10); // B set
    EXPECT_EQ(rig.bus.tags[0xFF], kStackTagBRK);
    EXPECT_EQ(rig.bus.tags[0xFD], kStackTagStatus);
    EXPECT_FALSE(rig.cpu.mD); // the 65C02 clears D
    EXPECT_TRUE(rig.cpu.mI);

    rig.cpu.SetNMILevel(0); // between instructions: taken at once, 8 cycles on the clock
    EXPECT_EQ(rig.cpu.mPC, 0x9000);
    EXPECT_EQ(rig.bus.ram[0x01FA] & 0x10, 0x00); // B clear
    EXPECT_EQ(rig.bus.tags[0xFC], kStackTagNMI);
    EXPECT_EQ(rig.clock.GetUnits(), (7u + 8u) * 40u);

    // PLA clears the tag of what it pulls; JSR tags both return bytes.
    rig.cpu.mS = 0x01F0;
    rig.Run(0x0400, {0x20, 0x00, 0x05}, 1);
    EXPECT_EQ(rig.bus.tags[0xF0], kStackTagJSR);
    EXPECT_EQ(rig.bus.tags[0xEF], kStackTagJSR);
    EXPECT_EQ(rig.bus.ram[0x01F0], 0x04);
    EXPECT_EQ(rig.bus.ram[0x01EF], 0x02); // address of the last operand byte
    rig.Run(0x0500, {0x68}, 1);
    EXPECT_EQ(rig.bus.tags[0xEF], kStackTagNone);
}

// JSR reads its high operand byte after both pushes: with the operand where the pushes
// land, the chip jumps through the byte it has just pushed.
TEST(ProcessorStack, JSRReadsItsHighByteAfterThePushes)
{
    for (int32_t kind : {kKindNMOS6502, kKind65C02}) {
        Core6502Rig rig(kind);
        rig.cpu.mS = 0x017D;
        EXPECT_EQ(rig.Run(0x017B, {0x20, 0x55, 0x13}, 1), 6u);
        EXPECT_EQ(rig.bus.ram[0x017D], 0x01); // PCH over the operand's high byte
        EXPECT_EQ(rig.bus.ram[0x017C], 0x7D);
        EXPECT_EQ(rig.cpu.mPC, 0x0155) << kind;
        EXPECT_EQ(rig.cpu.mS, 0x017B);
    }
}

TEST(ProcessorInterrupts, IRQWhileDisabledIsPendingAndTakenAfterCLI)
{
    Core6502Rig rig(kKindNMOS6502);
    rig.bus.Load(0xFFFE, {0x00, 0x80});
    rig.cpu.mI = true;
    rig.cpu.mPC = 0x0300;
    EXPECT_FALSE(rig.cpu.SetIRQLevel(0)); // the bus keeps it pending
    rig.bus.irqPending = true;
    EXPECT_EQ(rig.Run(0x0300, {0x58, 0xEA}, 1), 2u + 8u); // CLI, then the IRQ at once
    EXPECT_EQ(rig.cpu.mPC, 0x8000);
    EXPECT_FALSE(rig.bus.irqPending);
    EXPECT_EQ(rig.bus.ram[0x01FF], 0x03);
    EXPECT_EQ(rig.bus.ram[0x01FE], 0x01); // returns to the instruction after CLI
    EXPECT_EQ(rig.bus.tags[0xFF], kStackTagIRQ);
    EXPECT_TRUE(rig.cpu.SetIRQLevel(1)); // a release changes nothing
    EXPECT_EQ(rig.cpu.mPC, 0x8000);
}

// In a run of instructions too, the pending IRQ is taken as the instruction that cleared I
// ends, not where the run would have stopped.
TEST(ProcessorInterrupts, PendingIRQIsTakenAfterTheInstructionThatClearsIInsideARun)
{
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> clear; // with I set on the stack or in P
        uint16_t returnAddress;
    };
    const Case cases[] = {
        {"CLI", {0x58}, 0x0301},
        {"PLP", {0xA9, 0x00, 0x48, 0x28}, 0x0304}, // LDA #0, PHA, PLP
    };
    for (const Case& c : cases) {
        Core6502Rig rig(kKindNMOS6502);
        rig.bus.Load(0xFFFE, {0x00, 0x80});
        rig.bus.Load(0x8000, {0x4C, 0x00, 0x80}); // JMP $8000
        rig.bus.Load(0x0300, c.clear);
        rig.bus.Load(uint16_t(0x0300 + c.clear.size()), {0xE8, 0xE8, 0xE8, 0xE8}); // INX...
        rig.cpu.mI = true;
        rig.cpu.mPC = 0x0300;
        rig.bus.irqPending = true;
        rig.cpu.ExecuteUntil(rig.clock.GetUnits() + 60 * 40);
        EXPECT_EQ(rig.cpu.mX, 0) << c.name << ": no instruction runs between";
        EXPECT_EQ(rig.bus.ram[0x01FE] | rig.bus.ram[0x01FF] << 8, c.returnAddress) << c.name;
        EXPECT_EQ(rig.cpu.mPC, 0x8000) << c.name;
    }
}

// A card behind $C0F0 that raises IRQ when it is read, as a card access does in the
// middle of an instruction, and a watched soft switch at $C0E0 that throws the inspector's
// I/O break unless breaks are suppressed.
struct CardBus : FlatTestBus {
    AII6502Core<CardBus>* cpu = nullptr;
    TestProcessorHost* host = nullptr;
    int switchReads = 0;
    uint8_t Read(uint16_t address)
    {
        if (address == 0xC0F0)
            cpu->SetIRQLevel(0);
        if (address == 0xC0E0) {
            if (!host->ioBreaksSuppressed)
                throw KXException("IAIIInspectorEventHandler", 8);
            ++switchReads;
        }
        return ram[address];
    }
};

struct CardRig {
    explicit CardRig(int32_t kind) : cpu(kind, bus, clock, 40, &host)
    {
        bus.cpu = &cpu;
        bus.host = &host;
        bus.Load(0xFFFE, {0x00, 0x80});
    }
    CardBus bus;
    TestProcessorHost host;
    AIIProcessorClock clock;
    AII6502Core<CardBus> cpu;
};

TEST(ProcessorInterrupts, IRQRaisedByACardAccessIsTakenWhenTheInstructionEnds)
{
    CardRig rig(kKindNMOS6502);
    rig.bus.Load(0x0300, {0xAD, 0xF0, 0xC0}); // LDA $C0F0 reads 0: Z set, N clear
    rig.cpu.mPC = 0x0300;
    rig.cpu.mN = true;
    EXPECT_EQ(rig.cpu.ExecuteInstruction(), 4 + 8);
    EXPECT_EQ(rig.cpu.mPC, 0x8000);
    EXPECT_EQ(rig.bus.ram[0x01FF], 0x03); // returns after the LDA
    EXPECT_EQ(rig.bus.ram[0x01FE], 0x03);
    const uint8_t pushed = rig.bus.ram[0x01FD];
    EXPECT_EQ(pushed & 0x82, 0x02) << "the stacked P holds the flags the LDA set";
}

// ExecuteUntil runs instructions back to back; an IRQ a card raises inside one of them ends
// the run there, and is taken when that instruction ends, as above.
TEST(ProcessorInterrupts, IRQRaisedInsideARunOfInstructionsIsTakenWhenItsInstructionEnds)
{
    CardRig rig(kKindNMOS6502);
    rig.bus.Load(0x0300, {0xEA, 0xAD, 0xF0, 0xC0, 0xEA, 0xEA, 0xEA, 0xEA}); // NOP, LDA $C0F0, NOP...
    rig.bus.Load(0x8000, {0x4C, 0x00, 0x80});                             // JMP $8000
    rig.cpu.mPC = 0x0300;
    rig.cpu.mN = true;
    rig.cpu.ExecuteUntil(rig.clock.GetUnits() + 40 * 40);
    EXPECT_EQ(rig.bus.ram[0x01FF], 0x03);
    EXPECT_EQ(rig.bus.ram[0x01FE], 0x04) << "returns after the LDA";
    EXPECT_EQ(rig.bus.ram[0x01FD] & 0x82, 0x02) << "the stacked P holds the flags the LDA set";
    EXPECT_EQ(rig.cpu.mPC & 0xFF00, 0x8000);
}

// A card thread raising IRQ while the processor waits in an inspector break before an
// instruction: the IRQ is taken when that instruction ends, not in the middle of it.
TEST(ProcessorInterrupts, IRQArrivingDuringABreakIsTakenAfterTheInstruction)
{
    struct StopAtFirst : IAIIInspectorEventHandler {
        int CheckInstruction(uint16_t) override { return 1; }
        bool CheckIOFetch(uint16_t) override { return false; }
        bool CheckIOPut(uint16_t, uint8_t) override { return false; }
        void OnEnteredBreak(int) override {}
        void OnResumedFromBreak() override {}
        bool GetTrailSettings(int*) override { return false; }
    } handler;
    CardRig rig(kKindNMOS6502);
    rig.cpu.SetInspectorHandler(&handler);
    rig.host.whileStopped = [&] { EXPECT_TRUE(rig.cpu.SetIRQLevel(0)); };
    rig.bus.Load(0x0300, {0xA9, 0x00}); // LDA #0: Z set
    rig.cpu.mPC = 0x0300;
    EXPECT_EQ(rig.cpu.ExecuteInstruction(), 2 + 8);
    EXPECT_EQ(rig.cpu.mPC, 0x8000);
    EXPECT_EQ(rig.bus.ram[0x01FE], 0x02); // returns after the LDA
    EXPECT_EQ(rig.bus.ram[0x01FD] & 0x02, 0x02);
}

// The inspector side: a handler that never breaks and asks for a trail of `size`.
struct TrailHandler : IAIIInspectorEventHandler {
    int size = 0;
    int checks = 0;
    int CheckInstruction(uint16_t) override { ++checks; return 0; }
    bool CheckIOFetch(uint16_t) override { return false; }
    bool CheckIOPut(uint16_t, uint8_t) override { return false; }
    void OnEnteredBreak(int) override {}
    void OnResumedFromBreak() override {}
    bool GetTrailSettings(int* s) override { *s = size; return true; }
};

TEST(ProcessorTrail, ATrailMaximumBelowOneKeepsTheLatestInstruction)
{
    CardRig rig(kKind65C02);
    TrailHandler handler;
    rig.cpu.SetInspectorHandler(&handler);
    rig.bus.Load(0x0300, {0xA9, 0x11, 0xA2, 0x22, 0xA0, 0x33, 0xEA});
    rig.cpu.mPC = 0x0300;
    for (int size : {0, -5, 2}) {
        handler.size = size;
        rig.cpu.ExecuteInstruction();
    }
    rig.cpu.ExecuteInstruction(); // closes the record of LDY
    ASSERT_EQ(rig.cpu.GetTrail().size(), 2u);
    const AIITrailEntry& last = rig.cpu.GetTrail().back();
    EXPECT_EQ(last.pc, 0x0304);
    EXPECT_EQ(last.bytes[0], 0xA0);
    EXPECT_EQ(last.y, 0x33); // registers after the instruction
    EXPECT_EQ(last.a, 0x11);
    EXPECT_EQ(handler.checks, 4);
}

TEST(ProcessorTrail, TrailBytesAtSoftSwitchesAreNotRead)
{
    CardRig rig(kKind65C02);
    TrailHandler handler;
    handler.size = 4;
    rig.cpu.SetInspectorHandler(&handler);
    rig.host.ioBreaksSuppressed = true;
    rig.bus.Load(0xBFFF, {0xEA});
    rig.cpu.mPC = 0xBFFF;
    rig.cpu.ExecuteInstruction();
    rig.cpu.RecordTrail(false);
    ASSERT_EQ(rig.cpu.GetTrail().size(), 1u);
    EXPECT_EQ(rig.cpu.GetTrail()[0].bytes[1], 0);
    EXPECT_EQ(rig.bus.switchReads, 0);
}

TEST(ProcessorInspector, IOBreakStopsThenRerunsTheInstructionOnce)
{
    CardRig rig(kKindNMOS6502);
    TrailHandler handler;
    rig.cpu.SetInspectorHandler(&handler);
    rig.bus.ram[0xC0E0] = 0x5A;
    rig.bus.Load(0x0300, {0xAD, 0xE0, 0xC0}); // LDA $C0E0
    rig.cpu.mPC = 0x0300;
    EXPECT_EQ(rig.cpu.ExecuteInstruction(), 4);
    EXPECT_EQ(rig.host.raised, std::vector<int>{8});
    EXPECT_EQ(rig.bus.switchReads, 1);
    EXPECT_EQ(rig.cpu.mA, 0x5A);
    EXPECT_EQ(rig.cpu.mPC, 0x0303);
    EXPECT_FALSE(rig.host.ioBreaksSuppressed);
}

TEST(ProcessorInspector, SkipsOneCheckAfterARequestedBreak)
{
    CardRig rig(kKindNMOS6502);
    TrailHandler handler;
    rig.cpu.SetInspectorHandler(&handler);
    rig.bus.Load(0x0300, {0xEA, 0xEA});
    rig.cpu.mPC = 0x0300;
    rig.host.skipNextCheck = true;
    rig.cpu.ExecuteInstruction();
    rig.cpu.ExecuteInstruction();
    EXPECT_EQ(handler.checks, 1);
}

TEST(ProcessorTrace, TraceLineShowsRegistersStackAndInstruction)
{
    Core6502Rig rig(kKindNMOS6502);
    rig.bus.Load(0x0300, {0xA9, 0x7F, 0x00});
    rig.bus.Load(0x01FE, {0x12, 0x34});
    rig.cpu.mPC = 0x0300;
    rig.cpu.mS = 0x01FD;
    rig.cpu.mA = 1;
    EXPECT_EQ(rig.cpu.TraceLine(), "A=01 X=00 Y=00 P=20 S=FD: 12 34 ; 0300: A9(LDA_Imm) 7F 00");
    rig.cpu.mS = 0x01FF;
    EXPECT_EQ(rig.cpu.TraceLine(), "A=01 X=00 Y=00 P=20 S=FF: <empty stack>; 0300: A9(LDA_Imm) 7F 00");
}

} // namespace

namespace {

// The flat bus, with every access to the soft-switch page $C0xx written down in order.
struct SwitchRecordingBus : FlatTestBus {
    std::string accesses;
    uint8_t Read(uint16_t address)
    {
        if ((address & 0xFF00) == 0xC000)
            accesses += "R" + std::to_string(address & 0xFF) + " ";
        return ram[address];
    }
    void Write(uint16_t address, uint8_t value)
    {
        if ((address & 0xFF00) == 0xC000)
            accesses += "W" + std::to_string(address & 0xFF) + " ";
        ram[address] = value;
    }
};

} // namespace

// Soft switches count the bus cycles of a read-modify-write: INC $C083,X must read the
// language card's switch twice before it writes, or the card never enables writing.
TEST(AII6502Core, ReadModifyWriteShowsEveryBusCycleToSoftSwitches)
{
    struct Case {
        int32_t kind;
        std::initializer_list<uint8_t> program;
        uint8_t x;
        const char* accesses;
        uint64_t cycles;
    };
    const Case cases[] = {
        // $83 = 131: NMOS reads, writes the old value back, then the new one; indexed, it
        // first reads the address before the carry (the target when no page is crossed).
        {kKindNMOS6502, {0xEE, 0x83, 0xC0}, 0, "R131 W131 W131 ", 6},
        {kKindNMOS6502, {0xFE, 0x83, 0xC0}, 0, "R131 R131 W131 W131 ", 7},
        // Crossing a page: INC $BFF0,X reads $BF10 first; INC $C0F0,X reads $C010 first
        // (the keyboard strobe) although its target is $C110.
        {kKindNMOS6502, {0xFE, 0xF0, 0xBF}, 0x20, "R16 W16 W16 ", 7},
        {kKindNMOS6502, {0xFE, 0xF0, 0xC0}, 0x20, "R16 ", 7},
        // The 65C02 reads twice, then writes.
        {kKind65C02, {0xEE, 0x83, 0xC0}, 0, "R131 R131 W131 ", 6},
        {kKind65C02, {0xFE, 0x83, 0xC0}, 0, "R131 R131 W131 ", 7},
        {kKind65C02, {0x1E, 0x83, 0xC0}, 0, "R131 R131 W131 ", 6},
    };
    for (const Case& c : cases) {
        SwitchRecordingBus bus;
        AIIProcessorClock clock;
        AII6502Core<SwitchRecordingBus> cpu(c.kind, bus, clock, 40);
        bus.Load(0x0300, c.program);
        cpu.mPC = 0x0300;
        cpu.mX = c.x;
        EXPECT_EQ(cpu.ExecuteInstruction(), int(c.cycles)) << c.accesses;
        EXPECT_EQ(bus.accesses, c.accesses) << int(c.kind) << " " << int(*c.program.begin());
    }
}
