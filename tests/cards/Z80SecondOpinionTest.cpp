// A second opinion on the Z80 core: instructions from every opcode table, each run on the
// core and on the independent z80ex emulator from the same registers and memory, their
// results compared: registers, flags, T-states, and every memory and port access in the
// order the bus sees it. Only the core's deliberate departures are masked: flag bits 5
// and 3 (computed only by DAA); H and P/V after a repeating block I/O instruction that
// goes on, which the chip moves once more in the repeat's extra T-states; the T-states of the ED opcodes without an instruction
// (other than $77 and $7F); EI, which runs the following instruction at once (so every
// instruction starts with IFF1 set, where EI does not); HALT, which the core leaves with
// PC on the opcode; and the second fetch of each prefix but the first in a run of DD and
// FD prefixes, which the core executes as steps of their own. One difference is z80ex's:
// EX (SP),HL writes H before L on the chip (UM0080, its M4 and M5 cycles), so the order of
// its two writes is not compared.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cards/Z80CPP.h"

#if QUENBY_HAVE_Z80EX
#include <z80ex/z80ex.h>
#endif

namespace {

#if QUENBY_HAVE_Z80EX

uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// One bus access as the emulator made it: memory read or write, port in or out.
struct Z80SecondOpinionAccess {
    char kind; // 'R' 'W' 'I' 'O'
    uint16_t address;
    uint8_t value;
    bool operator==(const Z80SecondOpinionAccess&) const = default;
};

// Memory whose unwritten bytes are a pure function of the sequence's seed and the
// address, so a fresh 64 KB costs nothing; written bytes are kept in a short list.
struct SequenceMemory {
    uint64_t seed = 0;
    std::vector<std::pair<uint16_t, uint8_t>> written;
    std::vector<Z80SecondOpinionAccess> accesses; // this step's, in order

    uint8_t Peek(uint16_t address) const
    {
        for (auto it = written.rbegin(); it != written.rend(); ++it)
            if (it->first == address)
                return it->second;
        return static_cast<uint8_t>(Mix(seed ^ address));
    }
    uint8_t Read(uint16_t address)
    {
        const uint8_t value = Peek(address);
        accesses.push_back({'R', address, value});
        return value;
    }
    void Write(uint16_t address, uint8_t value)
    {
        written.emplace_back(address, value);
        accesses.push_back({'W', address, value});
    }
    uint8_t In(uint8_t port)
    {
        const uint8_t value = static_cast<uint8_t>(Mix(~seed ^ port));
        accesses.push_back({'I', port, value});
        return value;
    }
    void Out(uint8_t port, uint8_t value) { accesses.push_back({'O', port, value}); }
};

class SequenceBus : public IZ80Bus {
public:
    explicit SequenceBus(SequenceMemory& memory) : mMemory(memory) {}
    uint8_t In(uint8_t port) override { return mMemory.In(port); }
    void Out(uint8_t port, uint8_t value) override { mMemory.Out(port, value); }
    uint8_t Read(uint16_t address) override { return mMemory.Read(address); }
    void Write(uint16_t address, uint8_t value) override { mMemory.Write(address, value); }
    void Log(const std::string&) override {}

private:
    SequenceMemory& mMemory;
};

Z80EX_BYTE OtherRead(Z80EX_CONTEXT*, Z80EX_WORD address, int, void* memory)
{
    return static_cast<SequenceMemory*>(memory)->Read(address);
}
void OtherWrite(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void* memory)
{
    static_cast<SequenceMemory*>(memory)->Write(address, value);
}
Z80EX_BYTE OtherIn(Z80EX_CONTEXT*, Z80EX_WORD port, void* memory)
{
    return static_cast<SequenceMemory*>(memory)->In(static_cast<uint8_t>(port));
}
void OtherOut(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* memory)
{
    static_cast<SequenceMemory*>(memory)->Out(static_cast<uint8_t>(port), value);
}
Z80EX_BYTE NoInterruptData(Z80EX_CONTEXT*, void*) { return 0xFF; }

enum Table { kMain, kCB, kED, kDD, kFD, kDDCB, kFDCB, kTableCount };
const char* const kTableNames[kTableCount] = {"", "CB ", "ED ", "DD ", "FD ", "DDCB ", "FDCB "};

// ED opcodes that are instructions (UM0080 plus the documented-by-use mirrors), and $77
// and $7F, which take the 8 T-states of their row.
bool EdTakesItsTStates(unsigned op)
{
    if (op >= 0x40 && op <= 0x7F)
        return true;
    return (op >= 0xA0 && op <= 0xBB) && (op & 0x04) == 0;
}

// The table and opcode of the instruction that really runs at pc: a run of DD/FD
// prefixes counts by its last one, an ED after DD/FD drops the prefix, and DDCB/FDCB take
// their opcode from after the displacement.
std::pair<Table, unsigned> Classify(const SequenceMemory& memory, int pc)
{
    auto at = [&](int offset) { return memory.Peek(static_cast<uint16_t>(pc + offset)); };
    int i = 0;
    uint8_t prefix = 0;
    while (at(i) == 0xDD || at(i) == 0xFD)
        prefix = at(i++);
    const uint8_t b = at(i);
    if (prefix && b == 0xCB)
        return {prefix == 0xDD ? kDDCB : kFDCB, at(i + 2)};
    if (prefix && b != 0xED)
        return {prefix == 0xDD ? kDD : kFD, b};
    if (b == 0xCB)
        return {kCB, at(i + 1)};
    if (b == 0xED)
        return {kED, at(i + 1)};
    return {kMain, b};
}

struct Other {
    Z80EX_CONTEXT* cpu;
    explicit Other(SequenceMemory& memory)
        : cpu(z80ex_create(OtherRead, &memory, OtherWrite, &memory, OtherIn, &memory, OtherOut, &memory,
                           NoInterruptData, nullptr))
    {
    }
    ~Other() { z80ex_destroy(cpu); }
    Other(const Other&) = delete;
    Other& operator=(const Other&) = delete;

    void Load(const Z80Registers& r)
    {
        const std::pair<Z80_REG_T, int32_t> fields[] = {
            {regAF, r.AF}, {regBC, r.BC}, {regDE, r.DE}, {regHL, r.HL}, {regAF_, r.AF2}, {regBC_, r.BC2},
            {regDE_, r.DE2}, {regHL_, r.HL2}, {regIX, r.IX}, {regIY, r.IY}, {regPC, r.PC}, {regSP, r.SP},
            {regI, r.I}, {regR, r.R & 0x7F}, {regR7, r.R7 & 0x80}, {regIM, r.IM}, {regIFF1, r.IFF1},
            {regIFF2, r.IFF2}};
        for (const auto& [reg, value] : fields)
            z80ex_set_reg(cpu, reg, static_cast<Z80EX_WORD>(value));
    }
    int Reg(Z80_REG_T reg) const { return z80ex_get_reg(cpu, reg); }

    // One whole instruction, its prefixes included.
    int Step()
    {
        int cycles = 0;
        do
            cycles += z80ex_step(cpu);
        while (z80ex_last_op_type(cpu) != 0);
        return cycles;
    }
};

std::string Describe(const std::vector<uint8_t>& bytes)
{
    std::ostringstream out;
    out << std::hex;
    for (uint8_t b : bytes)
        out << ' ' << int(b);
    return out.str();
}

std::string Describe(const std::vector<Z80SecondOpinionAccess>& accesses)
{
    std::ostringstream out;
    out << std::hex;
    for (const Z80SecondOpinionAccess& a : accesses)
        out << ' ' << a.kind << a.address << '=' << int(a.value);
    return out.str();
}

// The core and z80ex side by side, each on its own copy of the same memory.
class Comparison {
public:
    Comparison() : mBus(mOurs), mCpu(mBus), mOther(mTheirs) {}

    Z80Registers& Registers() { return mCpu.Registers(); }

    // A fresh memory image from the seed; the registers are left to the caller.
    void NewMemory(uint64_t seed)
    {
        mOurs.seed = mTheirs.seed = seed;
        mOurs.written.clear();
        mTheirs.written.clear();
        z80ex_reset(mOther.cpu);
    }

    // Places the bytes at PC and runs one instruction on both from the core's registers
    // and memory; returns what differs, empty when nothing does.
    std::string RunOne(const std::vector<uint8_t>& bytes, std::pair<Table, unsigned>* ran = nullptr)
    {
        Z80Registers& r = mCpu.Registers();
        for (size_t i = 0; i < bytes.size(); ++i)
            mOurs.written.emplace_back(static_cast<uint16_t>(r.PC + i), bytes[i]);
        mTheirs.written = mOurs.written;
        mOurs.accesses.clear();
        mTheirs.accesses.clear();
        mOther.Load(r);
        const auto [table, op] = Classify(mOurs, r.PC);
        if (ran)
            *ran = {table, op};

        // A DD or FD prefix before another is a step of its own.
        auto isIndexPrefix = [](uint8_t b) { return b == 0xDD || b == 0xFD; };
        int cycles = 0;
        for (;;) {
            const int fromPC = r.PC;
            const bool prefixRun = isIndexPrefix(mOurs.Peek(static_cast<uint16_t>(fromPC))) &&
                                   isIndexPrefix(mOurs.Peek(static_cast<uint16_t>(fromPC + 1)));
            cycles += mCpu.Step();
            if (prefixRun && r.PC == ((fromPC + 1) & 0xFFFF))
                continue;
            break;
        }
        const int otherCycles = mOther.Step();

        std::ostringstream diff;
        diff << std::hex;
        auto check = [&diff](const char* what, long ourValue, long otherValue) {
            if (ourValue != otherValue)
                diff << ' ' << what << " $" << ourValue << " vs $" << otherValue << ';';
        };
        if (r.halted) {
            check("halted", 1, z80ex_doing_halt(mOther.cpu) ? 1 : 0);
            return diff.str();
        }
        check("PC", r.PC, mOther.Reg(regPC));
        // Bits 5 and 3 are not computed, except by DAA, which copies them from A.
        int fMask = table == kMain && op == 0x27 ? 0xFF : 0xD7;
        const bool blockIORepeats = table == kED && (op == 0xB2 || op == 0xB3 || op == 0xBA || op == 0xBB);
        if (blockIORepeats && (r.BC & 0xFF00) != 0)
            fMask &= ~0x14;
        check("A", r.AF >> 8, mOther.Reg(regAF) >> 8);
        check("F", r.AF & fMask, mOther.Reg(regAF) & fMask);
        const std::pair<const char*, std::pair<int32_t, Z80_REG_T>> pairs[] = {
            {"BC", {r.BC, regBC}},    {"DE", {r.DE, regDE}},    {"HL", {r.HL, regHL}},    {"IX", {r.IX, regIX}},
            {"IY", {r.IY, regIY}},    {"SP", {r.SP, regSP}},    {"AF'", {r.AF2, regAF_}}, {"BC'", {r.BC2, regBC_}},
            {"DE'", {r.DE2, regDE_}}, {"HL'", {r.HL2, regHL_}}, {"I", {r.I, regI}},       {"IM", {r.IM, regIM}},
            {"IFF1", {r.IFF1, regIFF1}}, {"IFF2", {r.IFF2, regIFF2}}};
        for (const auto& [name, field] : pairs)
            check(name, field.first, mOther.Reg(field.second));
        check("R", r.R & 0x7F, mOther.Reg(regR) & 0x7F);
        std::vector<Z80SecondOpinionAccess> ours = mOurs.accesses;
        std::vector<Z80SecondOpinionAccess> theirs = mTheirs.accesses;
        if (bytes.size() > 1 && (bytes[0] == 0xDD || bytes[0] == 0xFD) && (bytes[1] == 0xDD || bytes[1] == 0xFD))
            ours.erase(std::unique(ours.begin(), ours.end()), ours.end());
        if (op == 0xE3 && (table == kMain || table == kDD || table == kFD)) {
            auto byAddress = [](const Z80SecondOpinionAccess& x, const Z80SecondOpinionAccess& y) { return x.address < y.address; };
            std::stable_sort(ours.begin(), ours.end(), byAddress);
            std::stable_sort(theirs.begin(), theirs.end(), byAddress);
        }
        if (ours != theirs)
            diff << " bus accesses" << Describe(mOurs.accesses) << " vs" << Describe(mTheirs.accesses) << ';';
        if (table != kED || EdTakesItsTStates(op))
            check("T-states", cycles, otherCycles);
        return diff.str();
    }

    // The z80ex image follows the core's before the next instruction.
    void Continue() { mTheirs.written = mOurs.written; }

private:
    SequenceMemory mOurs;
    SequenceMemory mTheirs;
    SequenceBus mBus;
    Z80CPP mCpu;
    Other mOther;
};

// Registers at random from the state, with IFF1 set so that EI does not run on.
Z80Registers RandomRegisters(uint64_t& state)
{
    auto word = [&state] { return static_cast<int32_t>((state = Mix(state)) & 0xFFFF); };
    return Z80Registers{word(), word(), word(), word(), word(), word(), word(), word(), word(), word(), word(),
                        word(), 1, word() & 1, 0, word() % 3, word() & 0xFF, word() & 0x7F, word() & 0x80,
                        1, 0, 0, -1};
}

// Runs each instruction from many random register sets and memories; registers set by
// adjust (when given) override the random ones.
void CompareCases(const std::vector<std::vector<uint8_t>>& instructions, int seeds,
                  void (*adjust)(Z80Registers&) = nullptr)
{
    Comparison both;
    uint64_t state = 0xC0FFEE24ull;
    for (const auto& bytes : instructions) {
        for (int seed = 0; seed < seeds; ++seed) {
            state = Mix(state);
            both.NewMemory(state);
            both.Registers() = RandomRegisters(state);
            if (adjust)
                adjust(both.Registers());
            const std::string diff = both.RunOne(bytes);
            if (!diff.empty()) {
                ADD_FAILURE() << "bytes" << Describe(bytes) << " (seed " << seed << "):" << diff;
                break;
            }
        }
    }
}

// A DD or FD prefix before an opcode without an indexed form is a 4 T-state
// no-operation with one refresh cycle; the opcode then runs unprefixed.
TEST(Z80SecondOpinion, DroppedIndexPrefixes)
{
    CompareCases({{0xDD, 0x00}, {0xFD, 0x00}, {0xDD, 0x3C}, {0xFD, 0x47}, {0xDD, 0xC3, 0x00, 0x40},
                  {0xDD, 0xDD, 0x21, 0x34, 0x12}, {0xDD, 0xFD, 0xE5}, {0xFD, 0xDD, 0x7E, 0x05},
                  {0xDD, 0xED, 0x44}, {0xFD, 0xED, 0x5F}, {0xDD, 0xEB}, {0xFD, 0xD9}, {0xDD, 0x76}},
                 16);
}

// Every DDCB and FDCB opcode: the copy-to-register forms, BIT on every register field,
// and the displacement read before the opcode.
TEST(Z80SecondOpinion, IndexedBitOperations)
{
    std::vector<std::vector<uint8_t>> instructions;
    for (uint8_t prefix : {0xDD, 0xFD})
        for (int op = 0; op < 256; ++op)
            instructions.push_back({prefix, 0xCB, static_cast<uint8_t>(op * 37), static_cast<uint8_t>(op)});
    CompareCases(instructions, 4);
}

// BIT on registers and (HL): P/V as Z, S only from bit 7.
TEST(Z80SecondOpinion, BitFlags)
{
    std::vector<std::vector<uint8_t>> instructions;
    for (int op = 0x40; op < 0x80; ++op)
        instructions.push_back({0xCB, static_cast<uint8_t>(op)});
    CompareCases(instructions, 16);
}

// INI, IND, OUTI, OUTD and their repeats, from enough states to see every flag change.
TEST(Z80SecondOpinion, BlockInputOutputFlags)
{
    std::vector<std::vector<uint8_t>> instructions;
    for (uint8_t op : {0xA2, 0xAA, 0xB2, 0xBA, 0xA3, 0xAB, 0xB3, 0xBB})
        instructions.push_back({0xED, op});
    CompareCases(instructions, 256);
    // B = 1: the last byte of a run, Z set.
    CompareCases(instructions, 16, [](Z80Registers& r) { r.BC = (r.BC & 0x00FF) | 0x0100; });
}

// RETI and its mirrors copy IFF2 into IFF1 as RETN does.
TEST(Z80SecondOpinion, ReturnsFromInterrupts)
{
    std::vector<std::vector<uint8_t>> instructions;
    for (uint8_t op : {0x45, 0x55, 0x65, 0x75, 0x4D, 0x5D, 0x6D, 0x7D})
        instructions.push_back({0xED, op});
    CompareCases(instructions, 4, [](Z80Registers& r) {
        r.IFF1 = 0;
        r.IFF2 = 1;
    });
    CompareCases(instructions, 4, [](Z80Registers& r) {
        r.IFF1 = 1;
        r.IFF2 = 0;
    });
}

// The IXh/IXl forms, LD IXh,n and the ED no-operations among the instructions.
TEST(Z80SecondOpinion, UndocumentedTStates)
{
    std::vector<std::vector<uint8_t>> instructions = {{0xED, 0x77}, {0xED, 0x7F}};
    for (uint8_t prefix : {0xDD, 0xFD})
        for (uint8_t op : {0x24, 0x25, 0x26, 0x2C, 0x2D, 0x2E, 0x44, 0x4D, 0x54, 0x5C, 0x60, 0x65, 0x67, 0x6C,
                           0x6F, 0x7C, 0x7D, 0x84, 0x8D, 0x94, 0x9D, 0xA4, 0xAD, 0xB4, 0xBD})
            instructions.push_back({prefix, op, 0x5A});
    CompareCases(instructions, 4);
}

// Pushes write the high byte first; EX (SP),HL reads low, high and writes high, low.
TEST(Z80SecondOpinion, StackAccessOrder)
{
    CompareCases({{0xC5}, {0xD5}, {0xE5}, {0xF5}, {0xDD, 0xE5}, {0xFD, 0xE5}, {0xCD, 0x00, 0x40},
                  {0xC4, 0x00, 0x40}, {0xC7}, {0xFF}, {0xE3}, {0xDD, 0xE3}, {0xFD, 0xE3}},
                 8);
}

TEST(Z80SecondOpinionSlow, AgreesWithAnIndependentEmulatorOnRandomInstructions)
{
    constexpr int kSequences = 1'000'000;
    constexpr int kInstructionsPerSequence = 3;
    std::array<std::array<bool, 256>, kTableCount> executed{};
    int failures = 0;
    uint64_t state = 0x5EED2026ull;

    auto next = [&state] { return state = Mix(state); };
    // An opcode of a table at random, with random operand bytes after it.
    auto instruction = [&](Table table, uint8_t op) {
        const uint64_t operands = next();
        auto operand = [&](int i) { return static_cast<uint8_t>(operands >> (8 * i)); };
        switch (table) {
        case kMain: return std::vector<uint8_t>{op, operand(0), operand(1), operand(2)};
        case kCB: return std::vector<uint8_t>{0xCB, op};
        case kED: return std::vector<uint8_t>{0xED, op, operand(0), operand(1)};
        case kDD: return std::vector<uint8_t>{0xDD, op, operand(0), operand(1), operand(2)};
        case kFD: return std::vector<uint8_t>{0xFD, op, operand(0), operand(1), operand(2)};
        case kDDCB: return std::vector<uint8_t>{0xDD, 0xCB, operand(0), op};
        default: return std::vector<uint8_t>{0xFD, 0xCB, operand(0), op};
        }
    };

    Comparison both;
    Z80Registers& r = both.Registers();
    for (int sequence = 0; sequence < kSequences && failures < 20; ++sequence) {
        both.NewMemory(next());
        r = RandomRegisters(state);
        for (int n = 0; n < kInstructionsPerSequence; ++n) {
            const Table table = static_cast<Table>(next() % kTableCount);
            const uint8_t op = static_cast<uint8_t>(next());
            executed[table][op] = true;
            const std::vector<uint8_t> bytes = instruction(table, op);
            r.IFF1 = 1;
            std::pair<Table, unsigned> ran;
            const std::string diff = both.RunOne(bytes, &ran);
            if (!diff.empty()) {
                ADD_FAILURE() << "bytes" << Describe(bytes) << " as " << kTableNames[ran.first] << std::hex
                              << ran.second << " (sequence " << std::dec << sequence << "):" << diff;
                ++failures;
            }
            if (r.halted)
                break;
            both.Continue();
        }
    }
    for (int t = 0; t < kTableCount; ++t)
        for (int op = 0; op < 256; ++op)
            EXPECT_TRUE(executed[t][op]) << kTableNames[t] << "opcode " << op << " never ran";
}

#else

TEST(Z80SecondOpinionSlow, AgreesWithAnIndependentEmulatorOnRandomInstructions)
{
    if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
        FAIL() << "libz80ex-dev is not installed (scripts/install-deps)";
    GTEST_SKIP() << "libz80ex-dev is not installed (scripts/install-deps)";
}

#endif

} // namespace
