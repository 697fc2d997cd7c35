#include "cards/Z80CPP.h"

#include <array>
#include <bit>
#include <climits>
#include <cstdlib>
#include <utility>

// Opcode fields follow the usual decomposition of a Z80 opcode byte: x = bits 7-6,
// y = bits 5-3, z = bits 2-0, p = y >> 1, q = y & 1. Register codes r: 0 B, 1 C, 2 D,
// 3 E, 4 H, 5 L, 6 (HL), 7 A; pair codes rp: BC, DE, HL, SP (rp2: AF for SP); ALU codes:
// ADD ADC SUB SBC AND XOR OR CP; condition codes: NZ Z NC C PO PE P M (Zilog Z80 CPU
// User Manual, UM0080, instruction tables).

namespace {

constexpr uint8_t kFlagS = 0x80;
constexpr uint8_t kFlagZ = 0x40;
constexpr uint8_t kFlagH = 0x10;
constexpr uint8_t kFlagPV = 0x04;
constexpr uint8_t kFlagN = 0x02;
constexpr uint8_t kFlagC = 0x01;
// Bits 5 and 3 of F: instructions that "keep the others" keep these too.
constexpr uint8_t kFlags53 = 0x28;

// T-states per opcode, prefix bytes included (UM0080). Conventions: a prefix byte costs
// 0 here and its instruction's full cost in the next table; conditional jumps, calls and
// returns hold their not-taken cost and add the rest when taken, and JR e, CALL nn and
// RET always add it; HALT costs 4 each time it executes.
constexpr std::array<int32_t, 256> kCyclesMain = {
    /*        0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F */
    /* 0 */   4, 10,  7,  6,  4,  4,  7,  4,  4, 11,  7,  6,  4,  4,  7,  4,
    /* 1 */   8, 10,  7,  6,  4,  4,  7,  4,  7, 11,  7,  6,  4,  4,  7,  4,
    /* 2 */   7, 10, 16,  6,  4,  4,  7,  4,  7, 11, 16,  6,  4,  4,  7,  4,
    /* 3 */   7, 10, 13,  6, 11, 11, 10,  4,  7, 11, 13,  6,  4,  4,  7,  4,
    /* 4 */   4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,
    /* 5 */   4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,
    /* 6 */   4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,
    /* 7 */   7,  7,  7,  7,  7,  7,  4,  7,  4,  4,  4,  4,  4,  4,  7,  4,
    /* 8 */   4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,
    /* 9 */   4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,
    /* A */   4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,
    /* B */   4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,
    /* C */   5, 10, 10, 10, 10, 11,  7, 11,  5,  4, 10,  0, 10, 10,  7, 11,
    /* D */   5, 10, 10, 11, 10, 11,  7, 11,  5,  4, 10, 11, 10,  0,  7, 11,
    /* E */   5, 10, 10, 19, 10, 11,  7, 11,  5,  4, 10,  4, 10,  0,  7, 11,
    /* F */   5, 10, 10,  4, 10, 11,  7, 11,  5,  6, 10,  4, 10,  0,  7, 11,
};

constexpr std::array<int32_t, 256> kCyclesCB = {
    /*        0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F */
    /* 0 */   8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8,
    /* 1 */   8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8,
    /* 2 */   8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8,
    /* 3 */   8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8,
    /* 4 */   8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8,
    /* 5 */   8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8,
    /* 6 */   8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8,
    /* 7 */   8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8,
    /* 8 */   8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8,
    /* 9 */   8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8,
    /* A */   8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8,
    /* B */   8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8,
    /* C */   8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8,
    /* D */   8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8,
    /* E */   8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8,
    /* F */   8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8,
};

// ED opcodes without an instruction cost nothing, except $77 and $7F, which sit among
// the instructions of rows 4-7 and take their 8 T-states (Sean Young, "The Undocumented
// Z80 Documented", ED prefix); the repeating block instructions add 5 each time they
// repeat; RETN and RETI always add 6.
constexpr std::array<int32_t, 256> kCyclesED = {
    /*        0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F */
    /* 0 */   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    /* 1 */   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    /* 2 */   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    /* 3 */   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    /* 4 */  12, 12, 15, 20,  8,  8,  8,  9, 12, 12, 15, 20,  8,  8,  8,  9,
    /* 5 */  12, 12, 15, 20,  8,  8,  8,  9, 12, 12, 15, 20,  8,  8,  8,  9,
    /* 6 */  12, 12, 15, 20,  8,  8,  8, 18, 12, 12, 15, 20,  8,  8,  8, 18,
    /* 7 */  12, 12, 15, 20,  8,  8,  8,  8, 12, 12, 15, 20,  8,  8,  8,  8,
    /* 8 */   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    /* 9 */   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    /* A */  16, 16, 16, 16,  0,  0,  0,  0, 16, 16, 16, 16,  0,  0,  0,  0,
    /* B */  16, 16, 16, 16,  0,  0,  0,  0, 16, 16, 16, 16,  0,  0,  0,  0,
    /* C */   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    /* D */   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    /* E */   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    /* F */   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
};

// Shared by DD and FD. The undocumented IXh/IXl forms cost what their register forms
// cost plus the prefix's 4: 8, and 11 for LD IXh,n (Sean Young, "The Undocumented Z80
// Documented", DD and FD prefixes). A prefix before an opcode without an indexed form
// is a 4 T-state no-operation of its own; CB costs nothing here (its cost is in the
// DDCB table).
constexpr std::array<int32_t, 256> kCyclesIndex = {
    /*        0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F */
    /* 0 */   4,  4,  4,  4,  4,  4,  4,  4,  4, 15,  4,  4,  4,  4,  4,  4,
    /* 1 */   4,  4,  4,  4,  4,  4,  4,  4,  4, 15,  4,  4,  4,  4,  4,  4,
    /* 2 */   4, 14, 20, 10,  8,  8, 11,  4,  4, 15, 20, 10,  8,  8, 11,  4,
    /* 3 */   4,  4,  4,  4, 23, 23, 19,  4,  4, 15,  4,  4,  4,  4,  4,  4,
    /* 4 */   4,  4,  4,  4,  8,  8, 19,  4,  4,  4,  4,  4,  8,  8, 19,  4,
    /* 5 */   4,  4,  4,  4,  8,  8, 19,  4,  4,  4,  4,  4,  8,  8, 19,  4,
    /* 6 */   8,  8,  8,  8,  8,  8, 19,  8,  8,  8,  8,  8,  8,  8, 19,  8,
    /* 7 */  19, 19, 19, 19, 19, 19,  4, 19,  4,  4,  4,  4,  8,  8, 19,  4,
    /* 8 */   4,  4,  4,  4,  8,  8, 19,  4,  4,  4,  4,  4,  8,  8, 19,  4,
    /* 9 */   4,  4,  4,  4,  8,  8, 19,  4,  4,  4,  4,  4,  8,  8, 19,  4,
    /* A */   4,  4,  4,  4,  8,  8, 19,  4,  4,  4,  4,  4,  8,  8, 19,  4,
    /* B */   4,  4,  4,  4,  8,  8, 19,  4,  4,  4,  4,  4,  8,  8, 19,  4,
    /* C */   4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  0,  4,  4,  4,  4,
    /* D */   4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,
    /* E */   4, 14,  4, 23,  4, 15,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,
    /* F */   4,  4,  4,  4,  4,  4,  4,  4,  4, 10,  4,  4,  4,  4,  4,  4,
};

// Shared by DDCB and FDCB: BIT 20, every rotate, shift, RES and SET 23 (those whose
// register field is not 6 also copy their result into that register).
constexpr std::array<int32_t, 256> kCyclesIndexCB = {
    /*        0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F */
    /* 0 */  23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
    /* 1 */  23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
    /* 2 */  23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
    /* 3 */  23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
    /* 4 */  20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20,
    /* 5 */  20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20,
    /* 6 */  20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20,
    /* 7 */  20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20,
    /* 8 */  23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
    /* 9 */  23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
    /* A */  23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
    /* B */  23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
    /* C */  23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
    /* D */  23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
    /* E */  23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
    /* F */  23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
};

constexpr bool EvenParity(unsigned v)
{
    bool even = true;
    for (; v != 0; v >>= 1)
        even ^= (v & 1) != 0;
    return even;
}

// S and Z of a byte result; with P the parity flag of the logical operations.
constexpr std::array<uint8_t, 256> MakeFlagTable(bool withParity)
{
    std::array<uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        uint8_t f = (v & 0x80) ? kFlagS : 0;
        if (v == 0)
            f |= kFlagZ;
        if (withParity && EvenParity(v))
            f |= kFlagPV;
        table[v] = f;
    }
    return table;
}

constexpr std::array<uint8_t, 256> kSZ = MakeFlagTable(false);
constexpr std::array<uint8_t, 256> kSZP = MakeFlagTable(true);

// DAA as one lookup: index A + 256 C + 512 H + 1024 N of the flags before, value the new
// A in the high byte and F in the low one (corrections as in UM0080's DAA table; H after
// a subtraction follows the borrow out of the low nibble).
constexpr std::array<uint16_t, 2048> MakeDaaTable()
{
    std::array<uint16_t, 2048> table{};
    for (unsigned index = 0; index < 2048; ++index) {
        const unsigned a = index & 0xFF;
        const bool c = (index & 0x100) != 0;
        const bool h = (index & 0x200) != 0;
        const bool n = (index & 0x400) != 0;
        const unsigned lo = a & 0x0F;
        unsigned correction = 0;
        bool carry = c;
        if (c || a > 0x99) {
            correction = 0x60;
            carry = true;
        }
        if (h || lo > 9)
            correction |= 0x06;
        const unsigned result = (n ? a - correction : a + correction) & 0xFF;
        const bool halfCarry = n ? (h && lo < 6) : (lo > 9);
        const uint8_t f = kSZP[result] | (result & kFlags53) | (halfCarry ? kFlagH : 0) |
                          (n ? kFlagN : 0) | (carry ? kFlagC : 0);
        table[index] = static_cast<uint16_t>(result << 8 | f);
    }
    return table;
}

constexpr std::array<uint16_t, 2048> kDaa = MakeDaaTable();

using Handler = void (*)(Z80CPP&);
// DDCB and FDCB handlers get the effective address (IX+d or IY+d) already formed.
using IndexCBHandler = void (*)(Z80CPP&, unsigned address);

} // namespace

// The instruction handlers, one instantiation per opcode of each table. X selects the
// index register an instruction uses in place of HL: 0 none (HL), 1 IX, 2 IY.
struct Z80Ops {
    // --- register file ---------------------------------------------------------------

    static uint8_t A(const Z80CPP& z) { return static_cast<uint8_t>(z.mRegs.AF >> 8); }
    static uint8_t F(const Z80CPP& z) { return static_cast<uint8_t>(z.mRegs.AF); }
    static void SetA(Z80CPP& z, unsigned v) { z.mRegs.AF = (z.mRegs.AF & 0x00FF) | (v & 0xFF) << 8; }
    static void SetF(Z80CPP& z, unsigned v) { z.mRegs.AF = (z.mRegs.AF & 0xFF00) | (v & 0xFF); }
    static uint8_t Hi(int32_t pair) { return static_cast<uint8_t>(pair >> 8); }
    static uint8_t Lo(int32_t pair) { return static_cast<uint8_t>(pair); }
    static void SetHi(int32_t& pair, unsigned v) { pair = (pair & 0x00FF) | (v & 0xFF) << 8; }
    static void SetLo(int32_t& pair, unsigned v) { pair = (pair & 0xFF00) | (v & 0xFF); }

    template <int X>
    static int32_t& HLX(Z80CPP& z)
    {
        if constexpr (X == 0)
            return z.mRegs.HL;
        else if constexpr (X == 1)
            return z.mRegs.IX;
        else
            return z.mRegs.IY;
    }

    // r codes other than 6; with X set, H and L mean the halves of IX or IY.
    template <int R, int X>
    static uint8_t Get8(Z80CPP& z)
    {
        auto& r = z.mRegs;
        if constexpr (R == 0) return Hi(r.BC);
        else if constexpr (R == 1) return Lo(r.BC);
        else if constexpr (R == 2) return Hi(r.DE);
        else if constexpr (R == 3) return Lo(r.DE);
        else if constexpr (R == 4) return Hi(HLX<X>(z));
        else if constexpr (R == 5) return Lo(HLX<X>(z));
        else {
            static_assert(R == 7);
            return A(z);
        }
    }

    template <int R, int X>
    static void Set8(Z80CPP& z, unsigned v)
    {
        auto& r = z.mRegs;
        if constexpr (R == 0) SetHi(r.BC, v);
        else if constexpr (R == 1) SetLo(r.BC, v);
        else if constexpr (R == 2) SetHi(r.DE, v);
        else if constexpr (R == 3) SetLo(r.DE, v);
        else if constexpr (R == 4) SetHi(HLX<X>(z), v);
        else if constexpr (R == 5) SetLo(HLX<X>(z), v);
        else {
            static_assert(R == 7);
            SetA(z, v);
        }
    }

    // rp codes: BC, DE, HL (or IX/IY), SP.
    template <int P, int X>
    static int32_t& Pair(Z80CPP& z)
    {
        if constexpr (P == 0) return z.mRegs.BC;
        else if constexpr (P == 1) return z.mRegs.DE;
        else if constexpr (P == 2) return HLX<X>(z);
        else return z.mRegs.SP;
    }

    // rp2 codes, for PUSH and POP: AF in place of SP.
    template <int P, int X>
    static int32_t& Pair2(Z80CPP& z)
    {
        if constexpr (P == 3)
            return z.mRegs.AF;
        else
            return Pair<P, X>(z);
    }

    // --- bus and counters --------------------------------------------------------------

    static uint8_t Read(Z80CPP& z, unsigned address) { return z.mBus->Read(static_cast<uint16_t>(address)); }
    static void Write(Z80CPP& z, unsigned address, unsigned v)
    {
        z.mBus->Write(static_cast<uint16_t>(address), static_cast<uint8_t>(v));
    }
    static uint16_t Read16(Z80CPP& z, unsigned address)
    {
        const unsigned lo = Read(z, address);
        return static_cast<uint16_t>(lo | Read(z, address + 1) << 8);
    }
    static void Write16(Z80CPP& z, unsigned address, unsigned v)
    {
        Write(z, address, v);
        Write(z, address + 1, v >> 8);
    }

    static uint8_t Fetch8(Z80CPP& z)
    {
        const uint8_t v = Read(z, z.mRegs.PC);
        z.mRegs.PC = (z.mRegs.PC + 1) & 0xFFFF;
        return v;
    }
    static uint16_t Fetch16(Z80CPP& z)
    {
        const unsigned lo = Fetch8(z);
        return static_cast<uint16_t>(lo | Fetch8(z) << 8);
    }

    // The high byte goes first, to SP - 1 (Zilog Z80 CPU User Manual, UM0080, PUSH qq:
    // "(SP - 1) <- qqH, (SP - 2) <- qqL"); CALL, RST and interrupts push the same way.
    static void Push(Z80CPP& z, unsigned v)
    {
        const unsigned sp = static_cast<unsigned>(z.mRegs.SP);
        Write(z, sp - 1, v >> 8);
        Write(z, sp - 2, v);
        z.mRegs.SP = (z.mRegs.SP - 2) & 0xFFFF;
    }
    static uint16_t Pop(Z80CPP& z)
    {
        const uint16_t v = Read16(z, z.mRegs.SP);
        z.mRegs.SP = (z.mRegs.SP + 2) & 0xFFFF;
        return v;
    }

    // The counter and R may hold anything a state restored; they wrap rather than overflow.
    static void Spend(Z80CPP& z, int32_t cycles)
    {
        z.mRegs.counter = static_cast<int32_t>(static_cast<uint32_t>(z.mRegs.counter) - static_cast<uint32_t>(cycles));
    }
    static void CountFetch(Z80CPP& z) { z.mRegs.R = static_cast<int32_t>(static_cast<uint32_t>(z.mRegs.R) + 1); }

    // The effective address of (HL), or of (IX+d)/(IY+d) reading d at PC.
    template <int X>
    static unsigned Address(Z80CPP& z)
    {
        if constexpr (X == 0) {
            return static_cast<unsigned>(z.mRegs.HL);
        } else {
            const int8_t d = static_cast<int8_t>(Fetch8(z));
            return static_cast<unsigned>(HLX<X>(z) + d) & 0xFFFF;
        }
    }

    template <int CC>
    static bool Condition(const Z80CPP& z)
    {
        const uint8_t f = F(z);
        if constexpr (CC == 0) return !(f & kFlagZ);
        else if constexpr (CC == 1) return f & kFlagZ;
        else if constexpr (CC == 2) return !(f & kFlagC);
        else if constexpr (CC == 3) return f & kFlagC;
        else if constexpr (CC == 4) return !(f & kFlagPV);
        else if constexpr (CC == 5) return f & kFlagPV;
        else if constexpr (CC == 6) return !(f & kFlagS);
        else return f & kFlagS;
    }

    // --- arithmetic and logic ----------------------------------------------------------

    template <int Op>
    static void Alu(Z80CPP& z, unsigned v)
    {
        const unsigned a = A(z);
        if constexpr (Op == 0 || Op == 1) {  // ADD, ADC
            const unsigned carry = Op == 1 ? (F(z) & kFlagC) : 0;
            const unsigned r = a + v + carry;
            const uint8_t f = kSZ[r & 0xFF] | ((a ^ v ^ r) & kFlagH) |
                              (((a ^ ~v) & (a ^ r) & 0x80) ? kFlagPV : 0) | ((r >> 8) & kFlagC);
            z.mRegs.AF = static_cast<int32_t>((r & 0xFF) << 8 | f);
        } else if constexpr (Op == 2 || Op == 3 || Op == 7) {  // SUB, SBC, CP
            const unsigned carry = Op == 3 ? (F(z) & kFlagC) : 0;
            const unsigned r = a - v - carry;
            const uint8_t f = kSZ[r & 0xFF] | ((a ^ v ^ r) & kFlagH) |
                              (((a ^ v) & (a ^ r) & 0x80) ? kFlagPV : 0) | kFlagN | ((r >> 8) & kFlagC);
            if constexpr (Op == 7)
                SetF(z, f);
            else
                z.mRegs.AF = static_cast<int32_t>((r & 0xFF) << 8 | f);
        } else if constexpr (Op == 4) {  // AND
            const unsigned r = a & v;
            z.mRegs.AF = static_cast<int32_t>(r << 8 | kSZP[r] | kFlagH);
        } else if constexpr (Op == 5) {  // XOR
            const unsigned r = (a ^ v) & 0xFF;
            z.mRegs.AF = static_cast<int32_t>(r << 8 | kSZP[r]);
        } else {  // OR
            const unsigned r = (a | v) & 0xFF;
            z.mRegs.AF = static_cast<int32_t>(r << 8 | kSZP[r]);
        }
    }

    static uint8_t Inc8(Z80CPP& z, unsigned v)
    {
        const unsigned r = (v + 1) & 0xFF;
        SetF(z, (F(z) & kFlagC) | kSZ[r] | ((r & 0x0F) == 0 ? kFlagH : 0) | (r == 0x80 ? kFlagPV : 0));
        return static_cast<uint8_t>(r);
    }

    static uint8_t Dec8(Z80CPP& z, unsigned v)
    {
        const unsigned r = (v - 1) & 0xFF;
        SetF(z, (F(z) & kFlagC) | kSZ[r] | kFlagN | ((v & 0x0F) == 0 ? kFlagH : 0) | (v == 0x80 ? kFlagPV : 0));
        return static_cast<uint8_t>(r);
    }

    // CB rotates and shifts: RLC RRC RL RR SLA SRA SLL SRL.
    template <int Op>
    static uint8_t Shift(Z80CPP& z, unsigned v)
    {
        const unsigned carryIn = F(z) & kFlagC;
        unsigned r;
        unsigned carry;
        if constexpr (Op == 0) { carry = v >> 7; r = v << 1 | carry; }
        else if constexpr (Op == 1) { carry = v & 1; r = v >> 1 | carry << 7; }
        else if constexpr (Op == 2) { carry = v >> 7; r = v << 1 | carryIn; }
        else if constexpr (Op == 3) { carry = v & 1; r = v >> 1 | carryIn << 7; }
        else if constexpr (Op == 4) { carry = v >> 7; r = v << 1; }
        else if constexpr (Op == 5) { carry = v & 1; r = (v >> 1) | (v & 0x80); }
        else if constexpr (Op == 6) { carry = v >> 7; r = v << 1 | 1; }
        else { carry = v & 1; r = v >> 1; }
        r &= 0xFF;
        SetF(z, kSZP[r] | carry);
        return static_cast<uint8_t>(r);
    }

    // BIT b is an AND with the bit's mask as far as S, Z and P/V go: P/V equals Z, and
    // S can be set only by bit 7 (Sean Young, "The Undocumented Z80 Documented", BIT).
    template <int B>
    static void Bit(Z80CPP& z, unsigned v)
    {
        const unsigned tested = v & (1u << B);
        SetF(z, (F(z) & kFlagC) | kFlagH | (kSZP[tested] & (kFlagS | kFlagZ | kFlagPV)));
    }

    template <int X>
    static void AddPair(Z80CPP& z, unsigned v)
    {
        int32_t& target = HLX<X>(z);
        const unsigned a = static_cast<unsigned>(target);
        const unsigned r = a + v;
        SetF(z, (F(z) & (kFlagS | kFlagZ | kFlagPV)) | (((a ^ v ^ r) >> 8) & kFlagH) | ((r >> 16) & kFlagC));
        target = static_cast<int32_t>(r & 0xFFFF);
    }

    static void AdcHL(Z80CPP& z, unsigned v)
    {
        const unsigned a = static_cast<unsigned>(z.mRegs.HL);
        const unsigned r = a + v + (F(z) & kFlagC);
        SetF(z, ((r >> 8) & kFlagS) | ((r & 0xFFFF) == 0 ? kFlagZ : 0) | (((a ^ v ^ r) >> 8) & kFlagH) |
                    (((a ^ ~v) & (a ^ r) & 0x8000) ? kFlagPV : 0) | ((r >> 16) & kFlagC));
        z.mRegs.HL = static_cast<int32_t>(r & 0xFFFF);
    }

    static void SbcHL(Z80CPP& z, unsigned v)
    {
        const unsigned a = static_cast<unsigned>(z.mRegs.HL);
        const unsigned r = a - v - (F(z) & kFlagC);
        SetF(z, ((r >> 8) & kFlagS) | ((r & 0xFFFF) == 0 ? kFlagZ : 0) | (((a ^ v ^ r) >> 8) & kFlagH) |
                    (((a ^ v) & (a ^ r) & 0x8000) ? kFlagPV : 0) | kFlagN | ((r >> 16) & kFlagC));
        z.mRegs.HL = static_cast<int32_t>(r & 0xFFFF);
    }

    // --- dispatch ----------------------------------------------------------------------

    static void ExecuteOne(Z80CPP& z);
    // Out of line: inlining the unprefixed handler into each of the many DD and FD
    // handlers that run one would crowd out the inlining of the hot paths.
    [[gnu::noinline]] static void ExecuteOpcode(Z80CPP& z, unsigned opcode);
    static void Prefix(Z80CPP& z, const std::array<Handler, 256>& handlers, const std::array<int32_t, 256>& cycles)
    {
        CountFetch(z);
        const uint8_t opcode = Fetch8(z);
        Spend(z, cycles[opcode]);
        handlers[opcode](z);
    }

    // DD or FD followed by an opcode without an indexed form: the prefix was a 4 T-state
    // no-operation with a refresh cycle of its own, and the opcode, fetched and counted
    // already, runs unprefixed (Sean Young, "The Undocumented Z80 Documented", DD and FD
    // prefixes). Another DD or FD is not run from here: a run of prefixes as long as
    // memory would never end the step. The step ends instead, and the next one fetches
    // and counts that prefix again; this fetch's count is taken back.
    template <int Op>
    static void DropPrefix(Z80CPP& z)
    {
        if constexpr (Op == 0xDD || Op == 0xFD) {
            z.mRegs.PC = (z.mRegs.PC - 1) & 0xFFFF;
            z.mRegs.R = static_cast<int32_t>(static_cast<uint32_t>(z.mRegs.R) - 1);
        } else {
            ExecuteOpcode(z, Op);
        }
    }

    template <int X>
    static constexpr bool HasIndexedForm(unsigned op)
    {
        const unsigned x = op >> 6, y = (op >> 3) & 7, zz = op & 7, p = y >> 1, q = y & 1;
        if (X == 0)
            return true;
        switch (x) {
        case 0:
            switch (zz) {
            case 1: return q == 1 || p == 2;            // ADD IX,rr; LD IX,nn
            case 2:
            case 3: return p == 2;                       // LD (nn),IX; LD IX,(nn); INC/DEC IX
            case 4:
            case 5:
            case 6: return y == 4 || y == 5 || y == 6;   // IXh, IXl, (IX+d)
            default: return false;
            }
        case 1:
            if (op == 0x76)
                return false;
            return y == 4 || y == 5 || y == 6 || zz == 4 || zz == 5 || zz == 6;
        case 2:
            return zz == 4 || zz == 5 || zz == 6;
        default:
            return op == 0xCB || op == 0xE1 || op == 0xE3 || op == 0xE5 || op == 0xE9 || op == 0xF9;
        }
    }

    // The unprefixed table (X = 0) and the DD (1) and FD (2) tables.
    template <int X, int Op>
    static void Main(Z80CPP& z);

    template <int Op>
    static void CB(Z80CPP& z);

    template <int X, int Op>
    static void IndexCB(Z80CPP& z, unsigned address);

    template <int Op>
    static void ED(Z80CPP& z);

    template <int R, int X>
    static uint8_t ReadOperand(Z80CPP& z)
    {
        if constexpr (R == 6)
            return Read(z, Address<X>(z));
        else
            return Get8<R, X>(z);
    }

    template <int Y, int X>
    static void IncDec(Z80CPP& z, bool increment)
    {
        if constexpr (Y == 6) {
            const unsigned address = Address<X>(z);
            const uint8_t v = Read(z, address);
            Write(z, address, increment ? Inc8(z, v) : Dec8(z, v));
        } else {
            const uint8_t v = Get8<Y, X>(z);
            Set8<Y, X>(z, increment ? Inc8(z, v) : Dec8(z, v));
        }
    }

    static void Ei(Z80CPP& z);
    static void Halt(Z80CPP& z)
    {
        z.mRegs.PC = (z.mRegs.PC - 1) & 0xFFFF;
        z.mRegs.halted = 1;
    }

    template <bool Increment, bool Repeat>
    static void BlockLoad(Z80CPP& z);
    template <bool Increment, bool Repeat>
    static void BlockCompare(Z80CPP& z);
    template <bool Increment, bool Repeat>
    static void BlockIn(Z80CPP& z);
    template <bool Increment, bool Repeat>
    static void BlockOut(Z80CPP& z);

    static void Repeat(Z80CPP& z)
    {
        z.mRegs.PC = (z.mRegs.PC - 2) & 0xFFFF;
        Spend(z, 5);
    }

    template <int X, size_t... I>
    static constexpr std::array<Handler, 256> MainTable(std::index_sequence<I...>)
    {
        return {&Main<X, static_cast<int>(I)>...};
    }
    template <size_t... I>
    static constexpr std::array<Handler, 256> CBTable(std::index_sequence<I...>)
    {
        return {&CB<static_cast<int>(I)>...};
    }
    template <int X, size_t... I>
    static constexpr std::array<IndexCBHandler, 256> IndexCBTable(std::index_sequence<I...>)
    {
        return {&IndexCB<X, static_cast<int>(I)>...};
    }
    template <size_t... I>
    static constexpr std::array<Handler, 256> EDTable(std::index_sequence<I...>)
    {
        return {&ED<static_cast<int>(I)>...};
    }

    static const std::array<Handler, 256> kMain;
    static const std::array<Handler, 256> kCB;
    static const std::array<Handler, 256> kDD;
    static const std::array<Handler, 256> kFD;
    static const std::array<Handler, 256> kED;
    static const std::array<IndexCBHandler, 256> kDDCB;
    static const std::array<IndexCBHandler, 256> kFDCB;
};

template <int X, int Op>
void Z80Ops::Main(Z80CPP& z)
{
    [[maybe_unused]] constexpr int x = Op >> 6, y = (Op >> 3) & 7, zz = Op & 7, p = y >> 1, q = y & 1;
    [[maybe_unused]] auto& r = z.mRegs;

    if constexpr (!HasIndexedForm<X>(Op)) {
        DropPrefix<Op>(z);
    } else if constexpr (x == 0) {
        if constexpr (zz == 0) {
            if constexpr (y == 0) {  // NOP
            } else if constexpr (y == 1) {  // EX AF,AF'
                std::swap(r.AF, r.AF2);
            } else if constexpr (y == 2) {  // DJNZ e
                const int8_t d = static_cast<int8_t>(Fetch8(z));
                const unsigned b = (Hi(r.BC) - 1u) & 0xFF;
                SetHi(r.BC, b);
                if (b != 0) {
                    r.PC = (r.PC + d) & 0xFFFF;
                    Spend(z, 5);
                }
            } else {  // JR e, JR cc,e
                const int8_t d = static_cast<int8_t>(Fetch8(z));
                if (y == 3 || Condition<y - 4 < 0 ? 0 : y - 4>(z)) {
                    r.PC = (r.PC + d) & 0xFFFF;
                    Spend(z, 5);
                }
            }
        } else if constexpr (zz == 1) {
            if constexpr (q == 0)
                Pair<p, X>(z) = Fetch16(z);
            else
                AddPair<X>(z, static_cast<unsigned>(Pair<p, X>(z)));
        } else if constexpr (zz == 2) {
            if constexpr (p == 0 || p == 1) {
                const unsigned address = static_cast<unsigned>(p == 0 ? r.BC : r.DE);
                if constexpr (q == 0)
                    Write(z, address, A(z));
                else
                    SetA(z, Read(z, address));
            } else {
                const unsigned address = Fetch16(z);
                if constexpr (p == 2 && q == 0) Write16(z, address, static_cast<unsigned>(HLX<X>(z)));
                else if constexpr (p == 2) HLX<X>(z) = Read16(z, address);
                else if constexpr (q == 0) Write(z, address, A(z));
                else SetA(z, Read(z, address));
            }
        } else if constexpr (zz == 3) {
            int32_t& pair = Pair<p, X>(z);
            pair = (pair + (q == 0 ? 1 : -1)) & 0xFFFF;
        } else if constexpr (zz == 4 || zz == 5) {
            IncDec<y, X>(z, zz == 4);
        } else if constexpr (zz == 6) {
            if constexpr (y == 6) {
                const unsigned address = Address<X>(z);
                Write(z, address, Fetch8(z));
            } else {
                Set8<y, X>(z, Fetch8(z));
            }
        } else {
            const uint8_t a = A(z);
            const uint8_t f = F(z);
            const uint8_t kept = f & (kFlagS | kFlagZ | kFlagPV | kFlags53);
            if constexpr (y == 0) {  // RLCA
                z.mRegs.AF = (((a << 1) | (a >> 7)) & 0xFF) << 8 | kept | (a >> 7);
            } else if constexpr (y == 1) {  // RRCA
                z.mRegs.AF = (((a >> 1) | (a << 7)) & 0xFF) << 8 | kept | (a & 1);
            } else if constexpr (y == 2) {  // RLA
                z.mRegs.AF = (((a << 1) | (f & kFlagC)) & 0xFF) << 8 | kept | (a >> 7);
            } else if constexpr (y == 3) {  // RRA
                z.mRegs.AF = (((a >> 1) | (f & kFlagC) << 7) & 0xFF) << 8 | kept | (a & 1);
            } else if constexpr (y == 4) {  // DAA
                const unsigned index = a | (f & kFlagC) << 8 | (f & kFlagH) << 5 | (f & kFlagN) << 9;
                z.mRegs.AF = kDaa[index];
            } else if constexpr (y == 5) {  // CPL
                z.mRegs.AF = (~a & 0xFF) << 8 | f | kFlagH | kFlagN;
            } else if constexpr (y == 6) {  // SCF
                SetF(z, kept | kFlagC);
            } else {  // CCF
                SetF(z, kept | ((f & kFlagC) ? kFlagH : kFlagC));
            }
        }
    } else if constexpr (x == 1) {
        if constexpr (Op == 0x76) {
            Halt(z);
        } else if constexpr (y == 6) {  // LD (HL),r: with an index, r means H or L themselves
            const unsigned address = Address<X>(z);
            Write(z, address, Get8<zz, 0>(z));
        } else if constexpr (zz == 6) {
            Set8<y, 0>(z, Read(z, Address<X>(z)));
        } else {
            Set8<y, X>(z, Get8<zz, X>(z));
        }
    } else if constexpr (x == 2) {
        Alu<y>(z, ReadOperand<zz, X>(z));
    } else {
        if constexpr (zz == 0) {  // RET cc
            if (Condition<y>(z)) {
                r.PC = Pop(z);
                Spend(z, 6);
            }
        } else if constexpr (zz == 1) {
            if constexpr (q == 0) {
                Pair2<p, X>(z) = Pop(z);
            } else if constexpr (p == 0) {  // RET
                r.PC = Pop(z);
                Spend(z, 6);
            } else if constexpr (p == 1) {  // EXX
                std::swap(r.BC, r.BC2);
                std::swap(r.DE, r.DE2);
                std::swap(r.HL, r.HL2);
            } else if constexpr (p == 2) {  // JP (HL)
                r.PC = HLX<X>(z);
            } else {  // LD SP,HL
                r.SP = HLX<X>(z);
            }
        } else if constexpr (zz == 2) {  // JP cc,nn
            const uint16_t target = Fetch16(z);
            if (Condition<y>(z))
                r.PC = target;
        } else if constexpr (zz == 3) {
            if constexpr (y == 0) {
                r.PC = Fetch16(z);
            } else if constexpr (y == 1) {
                if constexpr (X == 0) {
                    Prefix(z, kCB, kCyclesCB);
                } else {
                    // DDCB d op: the displacement is read first, then the opcode, which is
                    // not a refresh cycle of its own (UM0080, RLC (IX+d), M-cycle timing).
                    const unsigned address = Address<X>(z);
                    const uint8_t opcode = Fetch8(z);
                    Spend(z, kCyclesIndexCB[opcode]);
                    (X == 1 ? kDDCB : kFDCB)[opcode](z, address);
                }
            } else if constexpr (y == 2) {  // OUT (n),A
                z.mBus->Out(Fetch8(z), A(z));
            } else if constexpr (y == 3) {  // IN A,(n)
                SetA(z, z.mBus->In(Fetch8(z)));
            } else if constexpr (y == 4) {  // EX (SP),HL: reads low, high; writes high, low
                int32_t& pair = HLX<X>(z);
                const uint16_t v = Read16(z, r.SP);
                Write(z, static_cast<unsigned>(r.SP) + 1, Hi(pair));
                Write(z, static_cast<unsigned>(r.SP), Lo(pair));
                pair = v;
            } else if constexpr (y == 5) {  // EX DE,HL
                std::swap(r.DE, r.HL);
            } else if constexpr (y == 6) {  // DI
                r.IFF1 = 0;
                r.IFF2 = 0;
            } else {
                Ei(z);
            }
        } else if constexpr (zz == 4) {  // CALL cc,nn
            const uint16_t target = Fetch16(z);
            if (Condition<y>(z)) {
                Push(z, static_cast<unsigned>(r.PC));
                r.PC = target;
                Spend(z, 7);
            }
        } else if constexpr (zz == 5) {
            if constexpr (q == 0) {
                Push(z, static_cast<unsigned>(Pair2<p, X>(z)));
            } else if constexpr (p == 0) {  // CALL nn
                const uint16_t target = Fetch16(z);
                Push(z, static_cast<unsigned>(r.PC));
                r.PC = target;
                Spend(z, 7);
            } else if constexpr (p == 1) {
                Prefix(z, kDD, kCyclesIndex);
            } else if constexpr (p == 2) {
                Prefix(z, kED, kCyclesED);
            } else {
                Prefix(z, kFD, kCyclesIndex);
            }
        } else if constexpr (zz == 6) {
            Alu<y>(z, Fetch8(z));
        } else {  // RST
            Push(z, static_cast<unsigned>(r.PC));
            r.PC = y * 8;
        }
    }
}

template <int Op>
void Z80Ops::CB(Z80CPP& z)
{
    [[maybe_unused]] constexpr int x = Op >> 6, y = (Op >> 3) & 7, zz = Op & 7;
    if constexpr (x == 1) {
        Bit<y>(z, ReadOperand<zz, 0>(z));
    } else {
        const unsigned address = static_cast<unsigned>(z.mRegs.HL);
        const unsigned v = ReadOperand<zz, 0>(z);
        unsigned result;
        if constexpr (x == 0)
            result = Shift<y>(z, v);
        else if constexpr (x == 2)
            result = v & ~(1u << y);
        else
            result = v | (1u << y);
        if constexpr (zz == 6)
            Write(z, address, result);
        else
            Set8<zz, 0>(z, result);
    }
}

// Every DDCB/FDCB opcode works on (IX+d); a register field other than 6 also copies
// the result into that register (B, C, D, E, H, L or A itself, not a half of IX), and
// BIT tests whatever the field (Sean Young, "The Undocumented Z80 Documented", DDCB
// prefix).
template <int X, int Op>
void Z80Ops::IndexCB(Z80CPP& z, unsigned address)
{
    [[maybe_unused]] constexpr int x = Op >> 6, y = (Op >> 3) & 7, zz = Op & 7;
    const unsigned v = Read(z, address);
    if constexpr (x == 1) {
        Bit<y>(z, v);
    } else {
        unsigned result;
        if constexpr (x == 0)
            result = Shift<y>(z, v);
        else if constexpr (x == 2)
            result = v & ~(1u << y);
        else
            result = v | (1u << y);
        Write(z, address, result);
        if constexpr (zz != 6)
            Set8<zz, 0>(z, result);
    }
}

template <int Op>
void Z80Ops::ED(Z80CPP& z)
{
    [[maybe_unused]] constexpr int x = Op >> 6, y = (Op >> 3) & 7, zz = Op & 7, p = y >> 1, q = y & 1;
    [[maybe_unused]] auto& r = z.mRegs;
    if constexpr (x == 1) {
        if constexpr (zz == 0) {  // IN r,(C); $70 sets the flags only
            const uint8_t v = z.mBus->In(Lo(r.BC));
            SetF(z, (F(z) & kFlagC) | kSZP[v]);
            if constexpr (y != 6)
                Set8<y, 0>(z, v);
        } else if constexpr (zz == 1) {  // OUT (C),r; $71 writes 0
            if constexpr (y == 6)
                z.mBus->Out(Lo(r.BC), 0);
            else
                z.mBus->Out(Lo(r.BC), Get8<y, 0>(z));
        } else if constexpr (zz == 2) {
            if constexpr (q == 0)
                SbcHL(z, static_cast<unsigned>(Pair<p, 0>(z)));
            else
                AdcHL(z, static_cast<unsigned>(Pair<p, 0>(z)));
        } else if constexpr (zz == 3) {
            const unsigned address = Fetch16(z);
            if constexpr (q == 0)
                Write16(z, address, static_cast<unsigned>(Pair<p, 0>(z)));
            else
                Pair<p, 0>(z) = Read16(z, address);
        } else if constexpr (zz == 4) {  // NEG
            const unsigned a = A(z);
            SetA(z, 0);
            Alu<2>(z, a);
        } else if constexpr (zz == 5) {  // RETN, RETI: both copy IFF2 back to IFF1
            r.IFF1 = r.IFF2;
            r.PC = Pop(z);
            Spend(z, 6);
        } else if constexpr (zz == 6) {
            constexpr int modes[4] = {0, 0, 1, 2};
            r.IM = modes[y & 3];
        } else if constexpr (y == 0) {  // LD I,A
            r.I = A(z);
        } else if constexpr (y == 1) {  // LD R,A
            r.R = A(z);
            r.R7 = A(z);
        } else if constexpr (y == 2 || y == 3) {  // LD A,I; LD A,R
            const unsigned v = y == 2 ? static_cast<unsigned>(r.I) & 0xFF
                                      : (static_cast<unsigned>(r.R) & 0x7F) | (static_cast<unsigned>(r.R7) & 0x80);
            SetA(z, v);
            SetF(z, (F(z) & kFlagC) | kSZ[v] | (r.IFF2 ? kFlagPV : 0));
        } else if constexpr (y == 4 || y == 5) {  // RRD, RLD
            const unsigned address = static_cast<unsigned>(r.HL);
            const unsigned v = Read(z, address);
            const unsigned a = A(z);
            unsigned newA;
            if constexpr (y == 4) {
                Write(z, address, (a << 4 | v >> 4) & 0xFF);
                newA = (a & 0xF0) | (v & 0x0F);
            } else {
                Write(z, address, (v << 4 | (a & 0x0F)) & 0xFF);
                newA = (a & 0xF0) | (v >> 4);
            }
            SetA(z, newA);
            SetF(z, (F(z) & kFlagC) | kSZP[newA]);
        }
    } else if constexpr (x == 2 && zz <= 3 && y >= 4) {
        constexpr bool increment = (y & 1) == 0;
        constexpr bool repeat = y >= 6;
        if constexpr (zz == 0) BlockLoad<increment, repeat>(z);
        else if constexpr (zz == 1) BlockCompare<increment, repeat>(z);
        else if constexpr (zz == 2) BlockIn<increment, repeat>(z);
        else BlockOut<increment, repeat>(z);
    }
    // Every other ED opcode does nothing (and costs nothing).
}

template <bool Increment, bool Rep>
void Z80Ops::BlockLoad(Z80CPP& z)
{
    auto& r = z.mRegs;
    Write(z, static_cast<unsigned>(r.DE), Read(z, static_cast<unsigned>(r.HL)));
    const int step = Increment ? 1 : -1;
    r.HL = (r.HL + step) & 0xFFFF;
    r.DE = (r.DE + step) & 0xFFFF;
    r.BC = (r.BC - 1) & 0xFFFF;
    SetF(z, (F(z) & (kFlagS | kFlagZ | kFlagC | kFlags53)) | (r.BC != 0 ? kFlagPV : 0));
    if (Rep && r.BC != 0)
        Repeat(z);
}

template <bool Increment, bool Rep>
void Z80Ops::BlockCompare(Z80CPP& z)
{
    auto& r = z.mRegs;
    const unsigned a = A(z);
    const unsigned v = Read(z, static_cast<unsigned>(r.HL));
    const unsigned result = a - v;
    r.HL = (r.HL + (Increment ? 1 : -1)) & 0xFFFF;
    r.BC = (r.BC - 1) & 0xFFFF;
    SetF(z, (F(z) & kFlagC) | kSZ[result & 0xFF] | ((a ^ v ^ result) & kFlagH) | (r.BC != 0 ? kFlagPV : 0) |
                kFlagN);
    if (Rep && r.BC != 0 && (result & 0xFF) != 0)
        Repeat(z);
}

// The block I/O instructions set S and Z from B as DEC B would, N from bit 7 of the byte
// moved, H and C from the carry of that byte plus k, and P/V to the parity of the sum's
// low three bits XOR B; k is C + 1 (INI) or C - 1 (IND) within a byte, or L after HL
// moved for the outputs (Sean Young, "The Undocumented Z80 Documented", block I/O).
namespace {

uint8_t BlockIOFlags(unsigned b, unsigned value, unsigned k)
{
    const unsigned sum = value + k;
    return (kSZ[b] & (kFlagS | kFlagZ)) | ((value & 0x80) ? kFlagN : 0) | (sum > 0xFF ? kFlagH | kFlagC : 0) |
           (kSZP[((sum & 7) ^ b) & 0xFF] & kFlagPV);
}

// A repeat that goes on (B not yet 0) moves H and P/V once more in its five extra
// T-states, as B's next decrement or increment would: with a carry out of byte + k, P/V
// also takes the odd parity of (B - 1) AND 7 when bit 7 of the byte is set, else of
// (B + 1) AND 7, and H becomes the nibble carry of that step; without the carry only P/V
// moves, by the odd parity of B AND 7. f: the flags of the single step; b: B after it.
uint8_t BlockIORepeatFlags(uint8_t f, unsigned b, unsigned value)
{
    auto oddParity = [](unsigned v) { return static_cast<uint8_t>((kSZP[v & 7] & kFlagPV) ^ kFlagPV); };
    if ((f & kFlagC) == 0)
        return static_cast<uint8_t>(f ^ oddParity(b));
    f &= static_cast<uint8_t>(~kFlagH);
    if (value & 0x80)
        return static_cast<uint8_t>((f ^ oddParity(b - 1)) | ((b & 15) == 0 ? kFlagH : 0));
    return static_cast<uint8_t>((f ^ oddParity(b + 1)) | ((b & 15) == 15 ? kFlagH : 0));
}

} // namespace

template <bool Increment, bool Rep>
void Z80Ops::BlockIn(Z80CPP& z)
{
    auto& r = z.mRegs;
    const unsigned b = (Hi(r.BC) - 1u) & 0xFF;
    SetHi(r.BC, b);
    const unsigned value = z.mBus->In(Lo(r.BC));
    Write(z, static_cast<unsigned>(r.HL), value);
    r.HL = (r.HL + (Increment ? 1 : -1)) & 0xFFFF;
    const uint8_t f = BlockIOFlags(b, value, (Lo(r.BC) + (Increment ? 1u : 0xFFu)) & 0xFF);
    if (Rep && b != 0) {
        SetF(z, BlockIORepeatFlags(f, b, value));
        Repeat(z);
    } else {
        SetF(z, f);
    }
}

template <bool Increment, bool Rep>
void Z80Ops::BlockOut(Z80CPP& z)
{
    auto& r = z.mRegs;
    const unsigned b = (Hi(r.BC) - 1u) & 0xFF;
    SetHi(r.BC, b);
    const unsigned value = Read(z, static_cast<unsigned>(r.HL));
    z.mBus->Out(Lo(r.BC), value);
    r.HL = (r.HL + (Increment ? 1 : -1)) & 0xFFFF;
    const uint8_t f = BlockIOFlags(b, value, Lo(r.HL));
    if (Rep && b != 0) {
        SetF(z, BlockIORepeatFlags(f, b, value));
        Repeat(z);
    } else {
        SetF(z, f);
    }
}

// EI takes effect only after the following instruction, so that instruction runs as part
// of EI before a pending interrupt is looked at (UM0080, EI).
void Z80Ops::Ei(Z80CPP& z)
{
    z.mRegs.IFF2 = 1;
    if (z.mRegs.IFF1)
        return;
    z.mRegs.IFF1 = 1;
    ExecuteOne(z);
    z.Interrupt(z.mRegs.pendingInterrupt);
}

inline void Z80Ops::ExecuteOne(Z80CPP& z)
{
    CountFetch(z);
    const uint8_t opcode = Fetch8(z);
    Spend(z, kCyclesMain[opcode]);
    kMain[opcode](z);
}

void Z80Ops::ExecuteOpcode(Z80CPP& z, unsigned opcode)
{
    Spend(z, kCyclesMain[opcode & 0xFF]);
    kMain[opcode & 0xFF](z);
}

constexpr auto kOpcodes = std::make_index_sequence<256>{};
constinit const std::array<Handler, 256> Z80Ops::kMain = Z80Ops::MainTable<0>(kOpcodes);
constinit const std::array<Handler, 256> Z80Ops::kCB = Z80Ops::CBTable(kOpcodes);
constinit const std::array<Handler, 256> Z80Ops::kDD = Z80Ops::MainTable<1>(kOpcodes);
constinit const std::array<Handler, 256> Z80Ops::kFD = Z80Ops::MainTable<2>(kOpcodes);
constinit const std::array<Handler, 256> Z80Ops::kED = Z80Ops::EDTable(kOpcodes);
constinit const std::array<IndexCBHandler, 256> Z80Ops::kDDCB = Z80Ops::IndexCBTable<1>(kOpcodes);
constinit const std::array<IndexCBHandler, 256> Z80Ops::kFDCB = Z80Ops::IndexCBTable<2>(kOpcodes);

Z80CPP::Z80CPP(IZ80Bus& bus)
    : mRegs{}, mBus(&bus)
{
    mRegs.runFlag = 1;
    mRegs.pendingInterrupt = -1;
    Reset();
}

Z80CPP::~Z80CPP() = default;

void Z80CPP::Reset()
{
    const int32_t runFlag = mRegs.runFlag;
    const int32_t period = mRegs.interruptPeriod;
    const int32_t pending = mRegs.pendingInterrupt;
    mRegs = Z80Registers{};
    mRegs.SP = 0xF000;
    // The refresh register is not cleared by a real RESET either; its value is noise.
    mRegs.R = std::rand();
    mRegs.runFlag = runFlag;
    mRegs.interruptPeriod = period;
    mRegs.counter = period;
    mRegs.pendingInterrupt = pending;
}

int Z80CPP::Step()
{
    mRegs.counter = INT32_MAX;
    Z80Ops::ExecuteOne(*this);
    return static_cast<int>(static_cast<uint32_t>(INT32_MAX) - static_cast<uint32_t>(mRegs.counter));
}

int Z80CPP::Execute(int budget)
{
    mRegs.runFlag = 1;
    mRegs.counter = budget;
    while (mRegs.counter > 0) {
        const int32_t before = mRegs.counter;
        Z80Ops::ExecuteOne(*this);
        // The ED opcodes without an instruction cost nothing; memory holding only
        // those must still use up the budget, or this loop would never end.
        if (mRegs.counter == before)
            Z80Ops::Spend(*this, 1);
        // HALT ends the budget: nothing but an interrupt can move the processor on.
        if (mRegs.halted && mRegs.counter > 0)
            mRegs.counter = 0;
    }
    mRegs.counter = static_cast<int32_t>(static_cast<uint32_t>(mRegs.counter) +
                                         static_cast<uint32_t>(mRegs.interruptPeriod));
    return static_cast<int>(static_cast<uint32_t>(budget) - static_cast<uint32_t>(mRegs.counter));
}

void Z80CPP::Interrupt(int value)
{
    if (value == -1 || mAcceptingInterrupt)
        return;
    if (value != -2 && !mRegs.IFF1)
        return;
    mRegs.IFF1 = 0;
    if (mRegs.halted) {
        mRegs.PC = (mRegs.PC + 1) & 0xFFFF;
        mRegs.halted = 0;
    }
    if (value == -2) {
        Z80Ops::Push(*this, static_cast<unsigned>(mRegs.PC));
        mRegs.PC = 0x0066;
        return;
    }
    switch (mRegs.IM) {
    case 1:
        Z80Ops::Spend(*this, 11);
        Z80Ops::Push(*this, static_cast<unsigned>(mRegs.PC));
        mRegs.PC = 0x0038;
        break;
    case 2: {
        Z80Ops::Push(*this, static_cast<unsigned>(mRegs.PC));
        const unsigned vector = (static_cast<unsigned>(mRegs.I) & 0xFF) << 8 | (static_cast<unsigned>(value) & 0xFF);
        mRegs.PC = Z80Ops::Read16(*this, vector);
        break;
    }
    default:  // mode 0: the device's byte is executed as an opcode (normally an RST)
        mAcceptingInterrupt = true;
        Z80Ops::ExecuteOpcode(*this, static_cast<unsigned>(value));
        mAcceptingInterrupt = false;
        break;
    }
}

namespace {

// The register block's field order is Z80Registers' declaration order.
constexpr int kFieldCount = Z80CPP::kRegisterBlockSize / 4;
using FieldArray = std::array<int32_t, kFieldCount>;
static_assert(sizeof(Z80Registers) == sizeof(FieldArray));

} // namespace

void Z80CPP::SaveRegisters(std::span<uint8_t, kRegisterBlockSize> block) const
{
    const FieldArray fields = std::bit_cast<FieldArray>(mRegs);
    for (int i = 0; i < kFieldCount; ++i) {
        const uint32_t v = static_cast<uint32_t>(fields[i]);
        block[4 * i] = static_cast<uint8_t>(v >> 24);
        block[4 * i + 1] = static_cast<uint8_t>(v >> 16);
        block[4 * i + 2] = static_cast<uint8_t>(v >> 8);
        block[4 * i + 3] = static_cast<uint8_t>(v);
    }
}

void Z80CPP::RestoreRegisters(std::span<const uint8_t, kRegisterBlockSize> block)
{
    FieldArray fields{};
    for (int i = 0; i < kFieldCount; ++i) {
        fields[i] = static_cast<int32_t>(static_cast<uint32_t>(block[4 * i]) << 24 |
                                         static_cast<uint32_t>(block[4 * i + 1]) << 16 |
                                         static_cast<uint32_t>(block[4 * i + 2]) << 8 |
                                         static_cast<uint32_t>(block[4 * i + 3]));
    }
    Z80Registers loaded = std::bit_cast<Z80Registers>(fields);
    // Register pairs index the flag and DAA tables through their bytes, the flip-flops
    // are tested as booleans: bring each to the range a running core keeps it in.
    for (int32_t* pair : {&loaded.AF, &loaded.BC, &loaded.DE, &loaded.HL, &loaded.IX, &loaded.IY, &loaded.PC,
                          &loaded.SP, &loaded.AF2, &loaded.BC2, &loaded.DE2, &loaded.HL2})
        *pair &= 0xFFFF;
    loaded.IFF1 = loaded.IFF1 != 0;
    loaded.IFF2 = loaded.IFF2 != 0;
    loaded.halted = loaded.halted != 0;
    loaded.I &= 0xFF;
    loaded.R7 &= 0xFF;
    if (loaded.pendingInterrupt < -2 || loaded.pendingInterrupt > 0xFF)
        loaded.pendingInterrupt &= 0xFF;
    mRegs = loaded;
}
