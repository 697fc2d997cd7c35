#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cards/Z80CPP.h"
#include "tests/cards/Z80FlatBus.h"

namespace {

using quenby::test::Z80FlatBus;

constexpr int kS = 0x80, kZ = 0x40, kH = 0x10, kPV = 0x04, kN = 0x02, kC = 0x01;

struct Z80CPPCore {
    Z80FlatBus bus;
    Z80CPP cpu{bus};
    Z80Registers& r = cpu.Registers();

    // Places the bytes at $0100 and points PC at them.
    void Program(std::initializer_list<uint8_t> bytes)
    {
        bus.Load(0x0100, bytes);
        r.PC = 0x0100;
    }
    int A() const { return (r.AF >> 8) & 0xFF; }
    int F() const { return r.AF & 0xFF; }
};

TEST(Z80Core, ResetLeavesTheDocumentedStartState)
{
    Z80CPPCore c;
    c.r.AF = c.r.BC = c.r.IX = c.r.PC = 0x1234;
    c.r.IFF1 = c.r.IFF2 = c.r.halted = 1;
    c.r.IM = 2;
    c.r.I = 0x55;
    c.cpu.Reset();
    for (int32_t v : {c.r.AF, c.r.BC, c.r.DE, c.r.HL, c.r.IX, c.r.IY, c.r.PC, c.r.AF2, c.r.BC2, c.r.DE2, c.r.HL2,
                      c.r.IFF1, c.r.IFF2, c.r.halted, c.r.IM, c.r.I, c.r.R7})
        EXPECT_EQ(v, 0);
    EXPECT_EQ(c.r.SP, 0xF000);
    EXPECT_EQ(c.r.pendingInterrupt, -1);
    EXPECT_EQ(c.r.runFlag, 1);
}

// One instruction from a given A and F; the result's A and F (all eight bits: those the
// core does not compute must come out clear).
TEST(Z80Core, ArithmeticAndLogicFlags)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        int a, f, b;
        int wantA, wantF;
    };
    const Case cases[] = {
        {"SUB 1 from $80 overflows", {0xD6, 0x01}, 0x80, 0, 0, 0x7F, kPV | kN | kH},
        {"SUB 0 from $80 does not", {0xD6, 0x00}, 0x80, 0, 0, 0x80, kS | kN},
        {"NEG of $80 overflows and borrows", {0xED, 0x44}, 0x80, 0, 0, 0x80, kS | kPV | kN | kC},
        {"NEG of 0 gives zero without borrow", {0xED, 0x44}, 0x00, 0, 0, 0x00, kZ | kN},
        {"NEG mirror $7C acts as NEG", {0xED, 0x7C}, 0x01, 0, 0, 0xFF, kS | kH | kN | kC},
        {"ADD 1 to $7F", {0xC6, 0x01}, 0x7F, 0, 0, 0x80, kS | kH | kPV},
        {"ADD 1 to $FF", {0xC6, 0x01}, 0xFF, 0, 0, 0x00, kZ | kH | kC},
        {"ADD leaves bits 5 and 3 clear", {0xC6, 0x08}, 0x20, 0, 0, 0x28, 0},
        {"ADC adds the carry", {0xCE, 0x0F}, 0x00, kC, 0, 0x10, kH},
        {"SBC subtracts the carry", {0xDE, 0x00}, 0x00, kC, 0, 0xFF, kS | kH | kN | kC},
        {"INC $7F", {0x3C}, 0x7F, kC, 0, 0x80, kS | kH | kPV | kC},
        {"DEC $80", {0x3D}, 0x80, 0, 0, 0x7F, kH | kPV | kN},
        {"DEC $10 borrows from bit 4", {0x3D}, 0x10, 0, 0, 0x0F, kH | kN},
        {"CP 5 with 3 keeps A", {0xFE, 0x05}, 0x03, 0, 0, 0x03, kS | kH | kN | kC},
        {"AND sets H and parity", {0xE6, 0x0F}, 0x3C, kC, 0, 0x0C, kH | kPV},
        {"XOR A clears A", {0xAF}, 0x5A, kC | kN, 0, 0x00, kZ | kPV},
        {"OR with odd parity", {0xF6, 0x01}, 0x00, 0, 0, 0x01, 0},
        {"SUB B (register operand)", {0x90}, 0x10, 0, 0x20, 0xF0, kS | kN | kC},
        {"DAA after $15 + $27", {0xC6, 0x27, 0x27}, 0x15, 0, 0, 0x42, kH | kPV},
        {"DAA after $42 - $15", {0xD6, 0x15, 0x27}, 0x42, 0, 0, 0x27, kPV | kN | 0x20},
        {"DAA after $99 + $01 carries", {0xC6, 0x01, 0x27}, 0x99, 0, 0, 0x00, kZ | kPV | kH | kC},
        {"DAA copies bits 5 and 3 of A", {0xC6, 0x00, 0x27}, 0x28, 0, 0, 0x28, 0x28 | kPV},
        {"CPL keeps bits 5 and 3", {0x2F}, 0x0F, 0x28 | kC, 0, 0xF0, 0x28 | kC | kH | kN},
        {"SCF keeps S Z P/V and bits 5, 3", {0x37}, 0x00, 0xFF & ~kC & ~kH & ~kN, 0, 0x00, 0xEC | kC},
        {"CCF moves C to H", {0x3F}, 0x00, kC | kN, 0, 0x00, kH},
        {"CCF without carry", {0x3F}, 0x00, 0, 0, 0x00, kC},
        {"RLCA keeps S Z P/V", {0x07}, 0x81, kS | kZ | kPV | kH | kN, 0, 0x03, kS | kZ | kPV | kC},
        {"RRA through the carry", {0x1F}, 0x01, kC, 0, 0x80, kC},
        {"BIT 7,A of $80 sets S", {0xCB, 0x7F}, 0x80, kC, 0, 0x80, kS | kH | kC},
        {"BIT 0,A of $FE sets Z and P/V alike", {0xCB, 0x47}, 0xFE, 0, 0, 0xFE, kZ | kH | kPV},
        {"BIT 0,A of $3E keeps C", {0xCB, 0x47}, 0x3E, kC, 0, 0x3E, kZ | kH | kPV | kC},
        {"BIT 6,A of $40 leaves S, Z and P/V clear", {0xCB, 0x77}, 0x40, kS | kZ | kPV | kN, 0, 0x40, kH},
        {"BIT 7,B of $7F", {0xCB, 0x78}, 0x00, 0, 0x7F, 0x00, kZ | kH | kPV},
        {"SLL shifts a 1 in", {0xCB, 0x37}, 0x80, 0, 0, 0x01, kC},
        {"SRA keeps the sign", {0xCB, 0x2F}, 0x81, 0, 0, 0xC0, kS | kPV | kC},
        {"RL A through the carry", {0xCB, 0x17}, 0x00, kC, 0, 0x01, 0},
        {"SET 3,A changes no flag", {0xCB, 0xDF}, 0x00, 0xFF, 0, 0x08, 0xFF},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        Z80CPPCore c;
        c.r.PC = 0x0100;
        for (size_t i = 0; i < t.code.size(); ++i)
            c.bus.memory[0x0100 + i] = t.code[i];
        c.r.AF = t.a << 8 | t.f;
        c.r.BC = t.b << 8;
        while (c.r.PC < static_cast<int32_t>(0x0100 + t.code.size()))
            c.cpu.Step();
        EXPECT_EQ(c.A(), t.wantA);
        EXPECT_EQ(c.F(), t.wantF);
    }
}

TEST(Z80Core, SixteenBitArithmeticFlags)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        int hl, de, f;
        int wantHL, wantF;
    };
    const Case cases[] = {
        {"ADD HL keeps S Z P/V, carries out of bits 11 and 15", {0x19}, 0xFFFF, 0x0001, kS | kZ | kPV | kN | 0x28,
         0x0000, kS | kZ | kPV | kH | kC},
        {"ADC HL overflows into the sign", {0xED, 0x5A}, 0x7FFF, 0x0000, kC, 0x8000, kS | kH | kPV},
        {"SBC HL to zero", {0xED, 0x52}, 0x1000, 0x0FFF, kC, 0x0000, kZ | kH | kN},
        {"SBC HL borrows", {0xED, 0x52}, 0x0000, 0x0001, 0, 0xFFFF, kS | kH | kN | kC},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        Z80CPPCore c;
        c.r.PC = 0x0100;
        for (size_t i = 0; i < t.code.size(); ++i)
            c.bus.memory[0x0100 + i] = t.code[i];
        c.r.HL = t.hl;
        c.r.DE = t.de;
        c.r.AF = t.f;
        c.cpu.Step();
        EXPECT_EQ(c.r.HL, t.wantHL);
        EXPECT_EQ(c.F(), t.wantF);
    }
}

// T-states of one Step, transcribed from the Zilog Z80 CPU User Manual and, for the
// undocumented forms, from "The Undocumented Z80 Documented".
TEST(Z80Core, StepReturnsTheInstructionsTStates)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        int f, b;
        int cycles;
    };
    const Case cases[] = {
        {"NOP", {0x00}, 0, 0, 4},
        {"LD BC,nn", {0x01, 0x34, 0x12}, 0, 0, 10},
        {"LD (nn),HL", {0x22, 0x00, 0x80}, 0, 0, 16},
        {"LD A,(nn)", {0x3A, 0x00, 0x80}, 0, 0, 13},
        {"INC (HL)", {0x34}, 0, 0, 11},
        {"LD (HL),n", {0x36, 0x01}, 0, 0, 10},
        {"ADD HL,BC", {0x09}, 0, 0, 11},
        {"LD B,(HL)", {0x46}, 0, 0, 7},
        {"JR e", {0x18, 0x10}, 0, 0, 12},
        {"JR NZ taken", {0x20, 0x10}, 0, 0, 12},
        {"JR NZ not taken", {0x20, 0x10}, kZ, 0, 7},
        {"DJNZ taken", {0x10, 0x10}, 0, 2, 13},
        {"DJNZ on the last count", {0x10, 0x10}, 0, 1, 8},
        {"JP cc not taken", {0xC2, 0x00, 0x80}, kZ, 0, 10},
        {"CALL nn", {0xCD, 0x00, 0x80}, 0, 0, 17},
        {"CALL Z taken", {0xCC, 0x00, 0x80}, kZ, 0, 17},
        {"CALL Z not taken", {0xCC, 0x00, 0x80}, 0, 0, 10},
        {"RET", {0xC9}, 0, 0, 10},
        {"RET C taken", {0xD8}, kC, 0, 11},
        {"RET C not taken", {0xD8}, 0, 0, 5},
        {"RST", {0xFF}, 0, 0, 11},
        {"PUSH BC", {0xC5}, 0, 0, 11},
        {"EX (SP),HL", {0xE3}, 0, 0, 19},
        {"OUT (n),A", {0xD3, 0x10}, 0, 0, 11},
        {"HALT", {0x76}, 0, 0, 4},
        {"RLC B", {0xCB, 0x00}, 0, 0, 8},
        {"RLC (HL)", {0xCB, 0x06}, 0, 0, 15},
        {"BIT 0,(HL)", {0xCB, 0x46}, 0, 0, 12},
        {"SET 0,(HL)", {0xCB, 0xC6}, 0, 0, 15},
        {"IN B,(C)", {0xED, 0x40}, 0, 0, 12},
        {"SBC HL,BC", {0xED, 0x42}, 0, 0, 15},
        {"LD (nn),BC", {0xED, 0x43, 0x00, 0x80}, 0, 0, 20},
        {"ED $63 LD (nn),HL", {0xED, 0x63, 0x00, 0x80}, 0, 0, 20},
        {"NEG", {0xED, 0x44}, 0, 0, 8},
        {"RETN", {0xED, 0x45}, 0, 0, 14},
        {"RETI", {0xED, 0x4D}, 0, 0, 14},
        {"IM 2", {0xED, 0x5E}, 0, 0, 8},
        {"LD A,R", {0xED, 0x5F}, 0, 0, 9},
        {"RLD", {0xED, 0x6F}, 0, 0, 18},
        {"LDI", {0xED, 0xA0}, 0, 0, 16},
        {"LDIR repeating", {0xED, 0xB0}, 0, 1, 21},
        {"OTIR on the last byte", {0xED, 0xB3}, 0, 1, 16},
        {"ED $00 does nothing", {0xED, 0x00}, 0, 0, 0},
        {"ED $FE does nothing", {0xED, 0xFE}, 0, 0, 0},
        {"ED $77 takes its row's 8", {0xED, 0x77}, 0, 0, 8},
        {"ED $7F takes its row's 8", {0xED, 0x7F}, 0, 0, 8},
        {"ADD IX,BC", {0xDD, 0x09}, 0, 0, 15},
        {"LD IX,nn", {0xDD, 0x21, 0, 0}, 0, 0, 14},
        {"LD IX,(nn)", {0xDD, 0x2A, 0, 0}, 0, 0, 20},
        {"INC IX", {0xDD, 0x23}, 0, 0, 10},
        {"INC (IX+d)", {0xDD, 0x34, 0x01}, 0, 0, 23},
        {"LD (IX+d),n", {0xDD, 0x36, 0x01, 0x02}, 0, 0, 19},
        {"LD B,(IY+d)", {0xFD, 0x46, 0x01}, 0, 0, 19},
        {"LD (IX+d),A", {0xDD, 0x77, 0x01}, 0, 0, 19},
        {"CP (IY+d)", {0xFD, 0xBE, 0x01}, 0, 0, 19},
        {"POP IX", {0xDD, 0xE1}, 0, 0, 14},
        {"EX (SP),IX", {0xDD, 0xE3}, 0, 0, 23},
        {"PUSH IY", {0xFD, 0xE5}, 0, 0, 15},
        {"JP (IX)", {0xDD, 0xE9}, 0, 0, 8},
        {"LD SP,IY", {0xFD, 0xF9}, 0, 0, 10},
        {"LD IXh,n (undocumented)", {0xDD, 0x26, 0x01}, 0, 0, 11},
        {"LD IYl,n (undocumented)", {0xFD, 0x2E, 0x01}, 0, 0, 11},
        {"LD B,IXh (undocumented)", {0xDD, 0x44}, 0, 0, 8},
        {"LD IXh,IXl (undocumented)", {0xDD, 0x65}, 0, 0, 8},
        {"INC IXh (undocumented)", {0xDD, 0x24}, 0, 0, 8},
        {"DEC IYl (undocumented)", {0xFD, 0x2D}, 0, 0, 8},
        {"ADD A,IYl (undocumented)", {0xFD, 0x85}, 0, 0, 8},
        {"CP IXh (undocumented)", {0xDD, 0xBC}, 0, 0, 8},
        {"DD before NOP: 4 for the prefix", {0xDD, 0x00}, 0, 0, 8},
        {"DD before HALT", {0xDD, 0x76}, 0, 0, 8},
        {"FD before LD BC,nn", {0xFD, 0x01, 0x00, 0x00}, 0, 0, 14},
        {"FD before ED $00", {0xFD, 0xED}, 0, 0, 4},
        {"DD before DD: a step of its own", {0xDD, 0xDD, 0x00}, 0, 0, 4},
        {"BIT 0,(IX+d)", {0xDD, 0xCB, 0x01, 0x46}, 0, 0, 20},
        {"BIT on a DDCB mirror", {0xDD, 0xCB, 0x01, 0x47}, 0, 0, 20},
        {"RLC (IY+d)", {0xFD, 0xCB, 0x01, 0x06}, 0, 0, 23},
        {"SET 7,(IX+d)", {0xDD, 0xCB, 0x01, 0xFE}, 0, 0, 23},
        {"RLC (IX+d),B (undocumented)", {0xDD, 0xCB, 0x01, 0x00}, 0, 0, 23},
        {"RES 0,(IX+d),E (undocumented)", {0xDD, 0xCB, 0x01, 0x83}, 0, 0, 23},
        {"SET 7,(IY+d),A (undocumented)", {0xFD, 0xCB, 0x01, 0xFF}, 0, 0, 23},
        {"EI before NOP", {0xFB, 0x00}, 0, 0, 8},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        Z80CPPCore c;
        c.r.PC = 0x0100;
        for (size_t i = 0; i < t.code.size(); ++i)
            c.bus.memory[0x0100 + i] = t.code[i];
        c.r.AF = t.f;
        c.r.BC = t.b << 8 | 0x01;
        c.r.HL = 0x8000;
        c.r.DE = 0x9000;
        EXPECT_EQ(c.cpu.Step(), t.cycles);
    }
}

// A DD or FD prefix before an opcode without an indexed form is a no-operation of 4
// T-states and one refresh cycle; the opcode then runs as if unprefixed.
TEST(Z80Core, PrefixWithoutAnIndexedFormIsANoOperation)
{
    Z80CPPCore c;
    c.Program({0xDD, 0x00, 0xFD, 0x3C, 0xDD, 0xFD, 0x21, 0x34, 0x12});
    c.r.R = 0x52;
    EXPECT_EQ(c.cpu.Step(), 8);
    EXPECT_EQ(c.r.PC, 0x0102);
    EXPECT_EQ(c.r.R, 0x54);
    EXPECT_EQ(c.cpu.Step(), 8);
    EXPECT_EQ(c.A(), 1) << "FD INC A increments A";
    EXPECT_EQ(c.r.R, 0x56);
    // DD before FD is a step of its own; the FD then applies.
    EXPECT_EQ(c.cpu.Step(), 4);
    EXPECT_EQ(c.r.PC, 0x0105);
    EXPECT_EQ(c.r.R, 0x57);
    EXPECT_EQ(c.cpu.Step(), 14);
    EXPECT_EQ(c.r.IY, 0x1234);
    EXPECT_EQ(c.r.IX, 0);
    EXPECT_EQ(c.r.R, 0x59);
}

TEST(Z80Core, IndexRegisterHalvesAndDisplacements)
{
    Z80CPPCore c;
    c.Program({
        0xDD, 0x21, 0x34, 0x12,  // LD IX,$1234
        0xDD, 0x44,              // LD B,IXh
        0xDD, 0x6F,              // LD IXl,A
        0xDD, 0x66, 0xFF,        // LD H,(IX-1): H itself, not IXh
        0xFD, 0x21, 0x00, 0x80,  // LD IY,$8000
        0xFD, 0x36, 0x7F, 0x99,  // LD (IY+127),$99
        0xFD, 0x2C,              // INC IYl
    });
    c.r.AF = 0x5600;
    c.bus.memory[0x1255] = 0xAB;
    for (int i = 0; i < 7; ++i)
        c.cpu.Step();
    EXPECT_EQ(c.r.BC >> 8, 0x12);
    EXPECT_EQ(c.r.IX, 0x1256);
    EXPECT_EQ(c.r.HL >> 8, 0xAB);
    EXPECT_EQ(c.bus.memory[0x807F], 0x99);
    EXPECT_EQ(c.r.IY, 0x8001);
}

// DDCB/FDCB work on (IX+d); with a register field other than 6 the result is also
// copied into that register (H and L themselves, not the halves of IX); BIT tests
// whatever the field.
TEST(Z80Core, IndexedBitOperations)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        int memoryBefore;
        int memoryAfter;
        int32_t Z80Registers::*pair;  // the pair whose register receives the copy, or null
        int wantPair;
        int wantF;
    };
    // IX = $CDAD, IY = $3002; the operand byte is at $CDF1 (IX+$44) or $3000 (IY-2).
    const Case cases[] = {
        {"RLC (IX+d)", {0xDD, 0xCB, 0x44, 0x06}, 0x81, 0x03, nullptr, 0, kPV | kC},
        {"RES 0,(IX+d) also into E", {0xDD, 0xCB, 0x44, 0x83}, 0x0D, 0x0C, &Z80Registers::DE, 0x550C, 0x01},
        {"RLC (IX+d) also into B", {0xDD, 0xCB, 0x44, 0x00}, 0x81, 0x03, &Z80Registers::BC, 0x0355, kPV | kC},
        {"SRL (IY+d) also into H, not IYh", {0xFD, 0xCB, 0xFE, 0x3C}, 0x02, 0x01, &Z80Registers::HL, 0x0155, 0},
        {"SET 7,(IY+d) also into A", {0xFD, 0xCB, 0xFE, 0xFF}, 0x00, 0x80, &Z80Registers::AF, 0x8001, 0x01},
        {"RES 7,(IY+d)", {0xFD, 0xCB, 0xFE, 0xBE}, 0xFF, 0x7F, nullptr, 0, 0x01},
        {"BIT 0,(IX+d) through a mirror", {0xDD, 0xCB, 0x44, 0x47}, 0x01, 0x01, nullptr, 0, kH | kC},
        {"BIT 7,(IY+d) of a set bit sets S", {0xFD, 0xCB, 0xFE, 0x7A}, 0x80, 0x80, nullptr, 0, kS | kH | kC},
        {"BIT 3,(IX+d) of a clear bit", {0xDD, 0xCB, 0x44, 0x5E}, 0xF7, 0xF7, nullptr, 0, kZ | kH | kPV | kC},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        Z80CPPCore c;
        c.Program({});
        for (size_t i = 0; i < t.code.size(); ++i)
            c.bus.memory[0x0100 + i] = t.code[i];
        c.r.IX = 0xCDAD;
        c.r.IY = 0x3002;
        c.r.AF = 0x0001;
        c.r.BC = c.r.DE = c.r.HL = 0x5555;
        const uint16_t address = t.code[0] == 0xDD ? 0xCDF1 : 0x3000;
        c.bus.memory[address] = static_cast<uint8_t>(t.memoryBefore);
        c.cpu.Step();
        EXPECT_EQ(c.bus.memory[address], t.memoryAfter);
        EXPECT_EQ(c.F(), t.wantF);
        EXPECT_EQ(c.r.PC, 0x0104);
        EXPECT_EQ(c.r.IX, 0xCDAD);
        EXPECT_EQ(c.r.IY, 0x3002);
        for (int32_t Z80Registers::*pair : {&Z80Registers::BC, &Z80Registers::DE, &Z80Registers::HL}) {
            if (pair != t.pair) {
                EXPECT_EQ(c.r.*pair, 0x5555);
            }
        }
        if (t.pair == &Z80Registers::AF) {
            EXPECT_EQ(c.A(), t.wantPair >> 8);
        } else if (t.pair) {
            EXPECT_EQ(c.r.*t.pair, t.wantPair);
        }
    }
}

TEST(Z80Core, LdirCopiesOneByteAStep)
{
    Z80CPPCore c;
    c.Program({0xED, 0xB0});
    c.r.HL = 0x2000;
    c.r.DE = 0x3000;
    c.r.BC = 3;
    c.bus.Load(0x2000, {1, 2, 3, 4});
    std::vector<int> steps;
    do
        steps.push_back(c.cpu.Step());
    while (c.r.PC == 0x0100);
    EXPECT_EQ(steps, (std::vector<int>{21, 21, 16}));
    EXPECT_EQ(c.r.PC, 0x0102);
    EXPECT_EQ(c.bus.memory[0x3002], 3);
    EXPECT_EQ(c.bus.memory[0x3003], 0);
    EXPECT_EQ(c.F() & kPV, 0);
    EXPECT_EQ(c.r.HL, 0x2003);
    EXPECT_EQ(c.r.DE, 0x3003);
}

TEST(Z80Core, CpirStopsOnAMatchOrAtTheEndOfTheCount)
{
    struct Case {
        int bc;
        int wantBC, wantHL, wantF;
    };
    // Searching for $33 in 11 22 33 44.
    const Case cases[] = {
        {4, 1, 0x2003, kZ | kPV | kN},  // found: Z set, count not exhausted
        {2, 0, 0x2002, kN},             // $33 not reached: P/V clear
    };
    for (const Case& t : cases) {
        Z80CPPCore c;
        c.Program({0xED, 0xB1});
        c.r.AF = 0x3300 | kC;
        c.r.HL = 0x2000;
        c.r.BC = t.bc;
        c.bus.Load(0x2000, {0x11, 0x22, 0x33, 0x44});
        for (int i = 0; i < 10 && c.r.PC == 0x0100; ++i)
            c.cpu.Step();
        EXPECT_EQ(c.r.BC, t.wantBC);
        EXPECT_EQ(c.r.HL, t.wantHL);
        EXPECT_EQ(c.F() & ~kH, (t.wantF & ~kH) | kC);
    }
}

TEST(Z80Core, PortsUseTheEightBitPortNumber)
{
    Z80CPPCore c;
    c.Program({
        0xED, 0xA2,  // INI
        0xED, 0x70,  // IN (C): flags only
        0xED, 0x71,  // OUT (C),0
        0xDB, 0x42,  // IN A,(n): no flags
        0xED, 0xAB,  // OUTD
    });
    c.r.BC = 0x0110;
    c.r.HL = 0x2000;
    c.bus.portValues[0x10] = 0x80;
    c.bus.portValues[0x42] = 0x00;
    c.cpu.Step();
    EXPECT_EQ(c.bus.memory[0x2000], 0x80);
    EXPECT_EQ(c.r.BC, 0x0010);
    EXPECT_EQ(c.F(), kZ | kN) << "INI with B = 1 leaves B 0 and F $42";
    EXPECT_EQ(c.r.HL, 0x2001);
    c.cpu.Step();
    EXPECT_EQ(c.F(), kS);
    c.cpu.Step();
    c.r.AF = 0x11FF;
    c.cpu.Step();
    EXPECT_EQ(c.r.AF, 0x00FF);
    c.r.BC = 0x0520;
    c.bus.memory[0x2001] = 0x77;
    c.cpu.Step();
    EXPECT_EQ(c.r.BC, 0x0420);
    EXPECT_EQ(c.r.HL, 0x2000);
    EXPECT_EQ(c.F(), kPV);
    EXPECT_EQ(c.bus.portReads, (std::vector<uint8_t>{0x10, 0x10, 0x42}));
    EXPECT_EQ(c.bus.portWrites,
              (std::vector<std::pair<uint8_t, uint8_t>>{{0x10, 0x00}, {0x20, 0x77}}));
}

// INI, IND, OUTI, OUTD and the repeats: S and Z from B after the decrement, N from bit 7
// of the byte moved, H and C from the carry of byte + k (k = C + 1, C - 1, or L after
// HL moved), P/V the parity of ((byte + k) AND 7) XOR B ("The Undocumented Z80
// Documented", block I/O flags). Bits 5 and 3 are not computed.
TEST(Z80Core, BlockInputOutputFlags)
{
    struct Case {
        const char* what;
        uint8_t op;
        int bc, hl, byte;  // byte: the port's value (inputs) or (HL)'s (outputs)
        int wantB, wantHL, wantF, wantCycles;
    };
    const Case cases[] = {
        {"INI from port $04 giving $5B (F $24 with bit 5)", 0xA2, 0x6604, 0x2000, 0x5B, 0x65, 0x2001, 0x24 & 0xD7, 16},
        {"INI with a carry out, B reaching 0", 0xA2, 0x01F0, 0x2000, 0x20, 0x00, 0x2001, kZ | kH | kC, 16},
        {"IND counts from C - 1", 0xAA, 0x1000, 0x2000, 0x01, 0x0F, 0x1FFF, kH | kPV | kC, 16},
        {"INIR repeating (P/V moved again by the repeat)", 0xB2, 0x0210, 0x2000, 0x80, 0x01, 0x2001, kN, 21},
        {"OUTI adds L after the increment", 0xA3, 0x0210, 0x20FF, 0xFF, 0x01, 0x2100, kN | kPV, 16},
        {"OUTD adds L after the decrement", 0xAB, 0x8110, 0x3000, 0x01, 0x80, 0x2FFF, kS | kH | kC, 16},
        {"OTDR on its last byte", 0xBB, 0x0110, 0x3000, 0x01, 0x00, 0x2FFF, kZ | kH | kPV | kC, 16},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        Z80CPPCore c;
        c.Program({0xED, t.op});
        c.r.AF = 0xC734;
        c.r.BC = t.bc;
        c.r.HL = t.hl;
        c.bus.portValues[t.bc & 0xFF] = static_cast<uint8_t>(t.byte);
        c.bus.memory[t.hl] = static_cast<uint8_t>(t.byte);
        EXPECT_EQ(c.cpu.Step(), t.wantCycles);
        EXPECT_EQ(c.r.BC >> 8, t.wantB);
        EXPECT_EQ(c.r.HL, t.wantHL);
        EXPECT_EQ(c.A(), 0xC7);
        EXPECT_EQ(c.F(), t.wantF);
    }
}

// A repeat that goes on moves H and P/V again: with a carry out of byte + k, P/V also
// takes the odd parity of (B - 1) AND 7 (bit 7 of the byte set) or (B + 1) AND 7 (clear)
// and H is the nibble carry of that step; without it (the INIR row above) P/V also takes
// the odd parity of B AND 7. The wanted F values are the chip's, bits 5 and 3 included.
TEST(Z80Core, RepeatingBlockInputOutputFlags)
{
    struct Case {
        const char* what;
        uint8_t op;
        int af, bc, hl, byte;  // byte: the port's value (inputs) or (HL)'s (outputs)
        int wantF;
    };
    const Case cases[] = {
        {"OTIR, carry, bit 7 set", 0xB3, 0xCF8A, 0xF901, 0xAE69, 0xEA, 0xAB},
        {"INIR, carry, bit 7 clear", 0xB2, 0x2774, 0x6D9D, 0x13B2, 0x76, 0x29},
        {"INDR, carry, bit 7 set, B down to $10: H", 0xBA, 0x0000, 0x1190, 0x2000, 0xF0, kN | kH | kC},
        {"OTDR, carry, bit 7 clear, B down to $1F: H", 0xBB, 0x0000, 0x2005, 0x30F0, 0x7F, kH | kC},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        Z80CPPCore c;
        c.Program({0xED, t.op});
        c.r.AF = t.af;
        c.r.BC = t.bc;
        c.r.HL = t.hl;
        c.bus.portValues[t.bc & 0xFF] = static_cast<uint8_t>(t.byte);
        c.bus.memory[t.hl] = static_cast<uint8_t>(t.byte);
        EXPECT_EQ(c.cpu.Step(), 21);
        EXPECT_EQ(c.r.PC, 0x0100) << "the repeat goes on";
        EXPECT_EQ(c.F(), t.wantF & 0xD7);
    }
}

// A bus that logs every access in order: "R" or "W", the address, the value.
class RecordingBus : public Z80FlatBus {
public:
    std::vector<std::string> log;
    uint8_t Read(uint16_t address) override
    {
        const uint8_t value = Z80FlatBus::Read(address);
        Note('R', address, value);
        return value;
    }
    void Write(uint16_t address, uint8_t value) override
    {
        Note('W', address, value);
        Z80FlatBus::Write(address, value);
    }

private:
    void Note(char kind, uint16_t address, uint8_t value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%c%04X=%02X", kind, address, value);
        log.emplace_back(text);
    }
};

// The order of memory accesses, as the M-cycles of UM0080 give it: pushes write the high
// byte first (at SP - 1), EX (SP),HL reads low, high and writes high, low, and DDCB reads
// its displacement before its last opcode byte.
TEST(Z80Core, MemoryAccessOrder)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"PUSH BC", {0xC5}, {"R0100=C5", "W7FFF=12", "W7FFE=34"}},
        {"PUSH IX", {0xDD, 0xE5}, {"R0100=DD", "R0101=E5", "W7FFF=AB", "W7FFE=CD"}},
        {"CALL nn", {0xCD, 0x00, 0x40}, {"R0100=CD", "R0101=00", "R0102=40", "W7FFF=01", "W7FFE=03"}},
        {"RST $38", {0xFF}, {"R0100=FF", "W7FFF=01", "W7FFE=01"}},
        {"EX (SP),HL", {0xE3}, {"R0100=E3", "R8000=11", "R8001=22", "W8001=56", "W8000=78"}},
        {"RLC (IX+d)", {0xDD, 0xCB, 0x01, 0x06},
         {"R0100=DD", "R0101=CB", "R0102=01", "R0103=06", "RABCE=00", "WABCE=00"}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        RecordingBus bus;
        Z80CPP cpu(bus);
        Z80Registers& r = cpu.Registers();
        for (size_t i = 0; i < t.code.size(); ++i)
            bus.memory[0x0100 + i] = t.code[i];
        bus.Load(0x8000, {0x11, 0x22});
        r.PC = 0x0100;
        r.SP = 0x8000;
        r.BC = 0x1234;
        r.HL = 0x5678;
        r.IX = 0xABCD;
        cpu.Step();
        EXPECT_EQ(bus.log, t.want);
    }
}

TEST(Z80Core, JumpsCallsAndTheStack)
{
    Z80CPPCore c;
    c.Program({
        0x18, 0xFE,  // JR $: loops onto itself
    });
    c.cpu.Step();
    EXPECT_EQ(c.r.PC, 0x0100);

    c.Program({0xCD, 0x00, 0x20});  // CALL $2000
    c.bus.Load(0x2000, {0xE5, 0xC9});  // PUSH HL; RET
    c.r.SP = 0x0000;
    c.r.HL = 0xBEEF;
    c.cpu.Step();
    EXPECT_EQ(c.r.SP, 0xFFFE);
    EXPECT_EQ(c.bus.memory[0xFFFE], 0x03);
    EXPECT_EQ(c.bus.memory[0xFFFF], 0x01);
    c.cpu.Step();
    EXPECT_EQ(c.bus.memory[0xFFFC], 0xEF);
    EXPECT_EQ(c.bus.memory[0xFFFD], 0xBE);
    c.r.SP = 0xFFFE;
    c.cpu.Step();
    EXPECT_EQ(c.r.PC, 0x0103);
    EXPECT_EQ(c.r.SP, 0x0000);
}

TEST(Z80Core, HaltRepeatsUntilAnInterrupt)
{
    Z80CPPCore c;
    c.Program({0x76, 0x00});
    c.r.IM = 1;
    c.r.IFF1 = c.r.IFF2 = 1;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.cpu.Step(), 4);
        EXPECT_EQ(c.r.PC, 0x0100);
        EXPECT_EQ(c.r.halted, 1);
    }
    // HALT ends an Execute budget at once, the rest counted as used.
    EXPECT_EQ(c.cpu.Execute(1000), 1000) << "a halted processor idles through its budget";
    c.cpu.Interrupt(0xFF);
    EXPECT_EQ(c.r.halted, 0);
    EXPECT_EQ(c.r.PC, 0x0038);
    EXPECT_EQ(c.bus.memory[c.r.SP] | c.bus.memory[c.r.SP + 1] << 8, 0x0101) << "returns past the HALT";
}

TEST(Z80Core, InterruptModes)
{
    struct Case {
        const char* what;
        int im, iff1, value;
        int wantPC;
        bool pushes;
        int wantIFF2;
    };
    const Case cases[] = {
        {"mode 2 jumps through the table", 2, 1, 0x10, 0x4321, true, 1},
        {"mode 1 restarts at $38", 1, 1, 0x10, 0x0038, true, 1},
        {"mode 0 runs the data byte (RST 10)", 0, 1, 0xD7, 0x0010, true, 1},
        {"an unknown mode acts as mode 0", 7, 1, 0xCF, 0x0008, true, 1},
        {"disabled interrupts are ignored", 1, 0, 0x10, 0x0100, false, 1},
        {"NMI ignores IFF1 and keeps IFF2", 1, 0, -2, 0x0066, true, 1},
        {"no request", 1, 1, -1, 0x0100, false, 1},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        Z80CPPCore c;
        c.r.PC = 0x0100;
        c.r.SP = 0x8000;
        c.r.IM = t.im;
        c.r.I = 0xFE;
        c.r.IFF1 = t.iff1;
        c.r.IFF2 = 1;
        c.bus.Load(0xFE10, {0x21, 0x43});
        c.cpu.Interrupt(t.value);
        EXPECT_EQ(c.r.PC, t.wantPC);
        EXPECT_EQ(c.r.SP, t.pushes ? 0x7FFE : 0x8000);
        if (t.pushes) {
            EXPECT_EQ(c.bus.memory[0x7FFE] | c.bus.memory[0x7FFF] << 8, 0x0100);
            EXPECT_EQ(c.r.IFF1, 0);
        }
        EXPECT_EQ(c.r.IFF2, t.wantIFF2);
    }
}

TEST(Z80Core, EiRunsTheNextInstructionThenLooksAtThePendingInterrupt)
{
    Z80CPPCore c;
    c.Program({0xFB, 0x00, 0xFB, 0x3C});
    EXPECT_EQ(c.cpu.Step(), 8);
    EXPECT_EQ(c.r.IFF1, 1);
    EXPECT_EQ(c.r.IFF2, 1);
    EXPECT_EQ(c.r.PC, 0x0102);
    // With interrupts already on, EI is one instruction.
    EXPECT_EQ(c.cpu.Step(), 4);
    EXPECT_EQ(c.r.PC, 0x0103);

    // A request carried in a restored state is taken after EI's next instruction.
    Z80CPPCore d;
    d.Program({0xFB, 0x3C});
    d.r.IM = 1;
    d.r.SP = 0x8000;
    d.r.pendingInterrupt = 0xFF;
    EXPECT_EQ(d.cpu.Step(), 4 + 4 + 11);
    EXPECT_EQ(d.A(), 1);
    EXPECT_EQ(d.r.PC, 0x0038);
    EXPECT_EQ(d.bus.memory[0x7FFE] | d.bus.memory[0x7FFF] << 8, 0x0102);
}

// A restored state may carry any data byte; EI as the byte of a mode 0 interrupt enables
// interrupts and runs the next instruction, without accepting the same request again.
TEST(Z80Core, EiAsTheInterruptByteDoesNotRecurse)
{
    Z80CPPCore c;
    c.Program({0xFB, 0x3C, 0x3C, 0x3C});
    c.r.IM = 0;
    c.r.pendingInterrupt = 0xFB;
    EXPECT_EQ(c.cpu.Step(), 4 + 4 + 4 + 4);
    EXPECT_EQ(c.A(), 2);
    EXPECT_EQ(c.r.PC, 0x0103);
    EXPECT_EQ(c.r.IFF1, 1);
}

// RETN, RETI and their mirrors all copy IFF2 into IFF1 (UM0080, RETN; "The Undocumented
// Z80 Documented", RETI).
TEST(Z80Core, RetnAndRetiRestoreIff1)
{
    for (uint8_t op : {0x45, 0x55, 0x65, 0x75, 0x4D, 0x5D, 0x6D, 0x7D}) {
        for (int iff2 : {0, 1}) {
            Z80CPPCore c;
            c.Program({0xED, op});
            c.r.SP = 0x8000;
            c.bus.Load(0x8000, {0x34, 0x12});
            c.r.IFF1 = 1 - iff2;
            c.r.IFF2 = iff2;
            EXPECT_EQ(c.cpu.Step(), 14);
            EXPECT_EQ(c.r.PC, 0x1234);
            EXPECT_EQ(c.r.IFF1, iff2) << int(op);
            EXPECT_EQ(c.r.IFF2, iff2) << int(op);
        }
    }
}

TEST(Z80Core, RefreshRegister)
{
    Z80CPPCore c;
    c.Program({0x3E, 0x80, 0xED, 0x4F, 0xED, 0x5F});  // LD A,$80; LD R,A; LD A,R
    c.r.IFF2 = 1;
    for (int i = 0; i < 3; ++i)
        c.cpu.Step();
    EXPECT_EQ(c.A(), 0x82);
    EXPECT_EQ(c.F(), kS | kPV);

    // Only bits 0-6 count: bit 7 stays what LD R,A gave it.
    c.Program({0xED, 0x5F});
    c.r.R = 0x7F;
    c.r.R7 = 0x00;
    c.cpu.Step();
    EXPECT_EQ(c.A(), 0x01);
}

TEST(Z80Core, ExecuteSpendsTheBudgetAndReportsTheOvershoot)
{
    Z80CPPCore c;
    c.Program({0x00, 0x00, 0x01, 0x00, 0x00});  // NOP NOP LD BC,nn
    EXPECT_EQ(c.cpu.Execute(9), 18);
    EXPECT_EQ(c.r.PC, 0x0105);
    EXPECT_EQ(c.r.counter, -9);
}

TEST(Z80Core, ExecuteEndsOnMemoryOfFreeInstructions)
{
    Z80CPPCore c;
    for (size_t a = 0; a < c.bus.memory.size(); a += 2)
        c.bus.Load(static_cast<uint16_t>(a), {0xED, 0x00});
    EXPECT_EQ(c.cpu.Execute(100), 100);
    EXPECT_EQ(c.cpu.Step(), 0) << "Step still reports the instruction's own cost";
}

TEST(Z80Core, RegisterBlockIsBigEndianInFieldOrder)
{
    Z80CPPCore c;
    c.r.PC = 0x1234;
    c.r.pendingInterrupt = -2;
    c.r.counter = -5;
    std::array<uint8_t, Z80CPP::kRegisterBlockSize> block{};
    c.cpu.SaveRegisters(block);
    EXPECT_EQ(block[24], 0x00);
    EXPECT_EQ(block[25], 0x00);
    EXPECT_EQ(block[26], 0x12);
    EXPECT_EQ(block[27], 0x34);
    EXPECT_EQ(block[28], 0x00);
    EXPECT_EQ(block[29], 0x00);
    EXPECT_EQ(block[30], 0xF0);  // SP after a reset
    EXPECT_EQ(block[88], 0xFF);
    EXPECT_EQ(block[91], 0xFE);

    // Every value a running core produces comes back as it was.
    Z80CPPCore d;
    Z80Registers& r = d.r;
    r = Z80Registers{0x12FF, 0xBC01, 0xDE02, 0x4803, 0x1104, 0x2205, 0xFFFF, 0x0001, 0x0A06, 0x0B07, 0x0D08,
                     0x0409, 1, 0, 1, 5, 0xFE, 0x12345678, 0x80, 1, 0, -123456, 200};
    d.cpu.SaveRegisters(block);
    Z80CPPCore e;
    e.cpu.RestoreRegisters(block);
    std::array<uint8_t, Z80CPP::kRegisterBlockSize> again{};
    e.cpu.SaveRegisters(again);
    EXPECT_EQ(again, block);
    EXPECT_EQ(e.r.IM, 5) << "IM above 2 is kept (it acts as mode 0)";
}

// A damaged state must not let a field index past a table or leave a flip-flop that is
// neither on nor off.
TEST(Z80Core, RestoreMasksFieldsToTheirRange)
{
    Z80CPPCore c;
    c.r = Z80Registers{0x7FFF1234, -1, 0x10000, 0x12345, -2, 0x1FFFF, 0x7FFFFFFF, 0x3F000, 0x11111, 0x22222, 0x33333,
                       0x44444, 7, -3, 9, 2, 0x1FE, 3, 0x180, 0, 0, 0, 0x1234};
    std::array<uint8_t, Z80CPP::kRegisterBlockSize> block{};
    c.cpu.SaveRegisters(block);
    Z80CPPCore d;
    d.cpu.RestoreRegisters(block);
    const Z80Registers& r = d.r;
    EXPECT_EQ(r.AF, 0x1234);
    EXPECT_EQ(r.BC, 0xFFFF);
    EXPECT_EQ(r.DE, 0x0000);
    EXPECT_EQ(r.HL, 0x2345);
    EXPECT_EQ(r.IX, 0xFFFE);
    EXPECT_EQ(r.IY, 0xFFFF);
    EXPECT_EQ(r.PC, 0xFFFF);
    EXPECT_EQ(r.SP, 0xF000);
    EXPECT_EQ(r.HL2, 0x4444);
    EXPECT_EQ(r.IFF1, 1);
    EXPECT_EQ(r.IFF2, 1);
    EXPECT_EQ(r.halted, 1);
    EXPECT_EQ(r.I, 0xFE);
    EXPECT_EQ(r.R7, 0x80);
    EXPECT_EQ(r.pendingInterrupt, 0x34);
    // And it runs: a DAA from the masked AF.
    d.bus.Load(0xFFFF, {0x27});
    d.r.halted = 0;
    d.cpu.Step();
    EXPECT_EQ(d.r.PC, 0x0000);
}

} // namespace
