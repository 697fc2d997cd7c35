// A second opinion on the Z80 core: seeded random instructions from every opcode table,
// each run on the core and on the independent z80ex emulator from the same registers and
// memory, their results compared. Only the core's deliberate departures are masked, per
// instruction class: flag bits 5 and 3 everywhere; T-states of dropped DD/FD prefixes, of
// ED opcodes without an instruction, of DD/FD $76 and of the IXh/IXl forms; S and P/V of
// BIT; the flags of the block I/O instructions; the DDCB/FDCB forms that would copy their
// result to a register; EI running the following instruction at once (every instruction
// starts with IFF1 set so that EI never does); HALT; and the port's high byte.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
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

// Memory whose unwritten bytes are a pure function of the sequence's seed and the
// address, so a fresh 64 KB costs nothing; written bytes are kept in a short list.
struct SequenceMemory {
    uint64_t seed = 0;
    std::vector<std::pair<uint16_t, uint8_t>> written;
    std::vector<std::pair<uint16_t, uint8_t>> writesThisStep;
    std::vector<std::pair<uint8_t, uint8_t>> portWrites;

    uint8_t Read(uint16_t address) const
    {
        for (auto it = written.rbegin(); it != written.rend(); ++it)
            if (it->first == address)
                return it->second;
        return static_cast<uint8_t>(Mix(seed ^ address));
    }
    void Write(uint16_t address, uint8_t value)
    {
        written.emplace_back(address, value);
        writesThisStep.emplace_back(address, value);
    }
    uint8_t In(uint8_t port) const { return static_cast<uint8_t>(Mix(~seed ^ port)); }
    void Out(uint8_t port, uint8_t value) { portWrites.emplace_back(port, value); }

    // Final value per address written in this step (the two emulators order the bytes of
    // a push differently).
    std::map<uint16_t, uint8_t> StepWrites() const
    {
        std::map<uint16_t, uint8_t> result;
        for (const auto& [address, value] : writesThisStep)
            result[address] = value;
        return result;
    }
    void NewStep()
    {
        writesThisStep.clear();
        portWrites.clear();
    }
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

// ED opcodes that are instructions (UM0080 plus the documented-by-use mirrors).
bool EdIsInstruction(unsigned op)
{
    if (op >= 0x40 && op <= 0x7F)
        return op != 0x77 && op != 0x7F;
    return (op >= 0xA0 && op <= 0xBB) && (op & 0x04) == 0;
}

bool IsBlockIO(Table table, unsigned op)
{
    return table == kED && (op & 0xE6) == 0xA2;  // INI IND OUTI OUTD and their repeats
}

// The undocumented IXh/IXl (IYh/IYl) instructions.
bool IsIndexHalfForm(Table table, unsigned op)
{
    if (table != kDD && table != kFD)
        return false;
    const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    const bool yHalf = y == 4 || y == 5, zHalf = z == 4 || z == 5;
    switch (x) {
    case 0: return yHalf && (z == 4 || z == 5 || z == 6);
    case 1: return (yHalf || zHalf) && y != 6 && z != 6;
    case 2: return zHalf;
    default: return false;
    }
}

bool IsBit(Table table, unsigned op)
{
    return (table == kCB || table == kDDCB || table == kFDCB) && op >= 0x40 && op <= 0x7F;
}

bool IsIndexedCopyForm(Table table, unsigned op)
{
    return (table == kDDCB || table == kFDCB) && !(op >= 0x40 && op <= 0x7F) && (op & 7) != 6;
}

// The table and opcode of the instruction that really runs at pc: a run of DD/FD
// prefixes counts by its last one, an ED after DD/FD drops the prefix, and DDCB/FDCB take
// their opcode from after the displacement.
std::pair<Table, unsigned> Classify(const SequenceMemory& memory, int pc)
{
    auto at = [&](int offset) { return memory.Read(static_cast<uint16_t>(pc + offset)); };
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

// RETI and its mirrors: the core's RETI only returns, a Z80 also copies IFF2 to IFF1.
bool IsReti(Table table, unsigned op)
{
    return table == kED && (op & 0xCF) == 0x4D;
}

struct Instruction {
    Table table;
    unsigned op;
    std::vector<uint8_t> bytes;
};

Instruction Generate(uint64_t& state)
{
    auto next = [&state] { return state = Mix(state); };
    Instruction in;
    in.table = static_cast<Table>(next() % kTableCount);
    in.op = static_cast<unsigned>(next() & 0xFF);
    const uint64_t operands = next();
    auto operand = [&](int i) { return static_cast<uint8_t>(operands >> (8 * i)); };
    switch (in.table) {
    case kMain: in.bytes = {static_cast<uint8_t>(in.op), operand(0), operand(1), operand(2)}; break;
    case kCB: in.bytes = {0xCB, static_cast<uint8_t>(in.op)}; break;
    case kED: in.bytes = {0xED, static_cast<uint8_t>(in.op), operand(0), operand(1)}; break;
    case kDD: in.bytes = {0xDD, static_cast<uint8_t>(in.op), operand(0), operand(1), operand(2)}; break;
    case kFD: in.bytes = {0xFD, static_cast<uint8_t>(in.op), operand(0), operand(1), operand(2)}; break;
    case kDDCB: in.bytes = {0xDD, 0xCB, operand(0), static_cast<uint8_t>(in.op)}; break;
    default: in.bytes = {0xFD, 0xCB, operand(0), static_cast<uint8_t>(in.op)}; break;
    }
    return in;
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

std::string Describe(const Instruction& in)
{
    std::ostringstream out;
    out << kTableNames[in.table] << "op $" << std::hex << in.op << " bytes";
    for (uint8_t b : in.bytes)
        out << ' ' << std::hex << int(b);
    return out.str();
}

TEST(Z80SecondOpinionSlow, AgreesWithAnIndependentEmulatorOnRandomInstructions)
{
    constexpr int kSequences = 1'000'000;
    constexpr int kInstructionsPerSequence = 3;
    std::array<std::array<bool, 256>, kTableCount> executed{};
    int failures = 0;
    uint64_t state = 0x5EED2026ull;

    SequenceMemory ours;
    SequenceMemory theirs;
    SequenceBus bus(ours);
    Z80CPP cpu(bus);
    Other other(theirs);
    Z80Registers& r = cpu.Registers();

    for (int sequence = 0; sequence < kSequences && failures < 20; ++sequence) {
        state = Mix(state);
        ours.seed = theirs.seed = state;
        ours.written.clear();
        theirs.written.clear();
        z80ex_reset(other.cpu);
        auto word = [&state] { return static_cast<int32_t>((state = Mix(state)) & 0xFFFF); };
        r = Z80Registers{word(), word(), word(), word(), word(), word(), word(), word(), word(), word(), word(),
                         word(), 1, word() & 1, 0, word() % 3, word() & 0xFF, word() & 0x7F, word() & 0x80,
                         1, 0, 0, -1};

        for (int n = 0; n < kInstructionsPerSequence; ++n) {
            const Instruction in = Generate(state);
            executed[in.table][in.op] = true;
            r.IFF1 = 1;
            for (size_t i = 0; i < in.bytes.size(); ++i)
                ours.written.emplace_back(static_cast<uint16_t>(r.PC + i), in.bytes[i]);
            theirs.written = ours.written;
            ours.NewStep();
            theirs.NewStep();
            other.Load(r);
            const Z80Registers before = r;
            const auto [table, op] = Classify(ours, r.PC);

            int cycles = 0;
            bool dropped = false;
            for (;;) {
                const int fromPC = r.PC;
                const uint8_t first = ours.Read(static_cast<uint16_t>(fromPC));
                cycles += cpu.Step();
                if ((first == 0xDD || first == 0xFD) && r.PC == ((fromPC + 1) & 0xFFFF) && !r.halted) {
                    dropped = true;
                    continue;
                }
                break;
            }
            const int otherCycles = other.Step();

            std::ostringstream diff;
            diff << std::hex;
            auto check = [&diff](const char* what, long ourValue, long otherValue) {
                if (ourValue != otherValue)
                    diff << ' ' << what << " $" << ourValue << " vs $" << otherValue << ';';
            };
            if (r.halted) {
                check("halted", 1, z80ex_doing_halt(other.cpu) ? 1 : 0);
            } else {
                check("PC", r.PC, other.Reg(regPC));
            }
            if (!r.halted && !IsIndexedCopyForm(table, op)) {
                // Bits 5 and 3 are not computed, except by DAA, which copies them from A.
                int fMask = table == kMain && op == 0x27 ? 0xFF : 0xD7;
                if (IsBit(table, op))
                    fMask &= ~0x84;
                if (IsBlockIO(table, op))
                    fMask = 0;
                // LD A,R after a dropped prefix reads the extra count.
                if (!(dropped && table == kED && op == 0x5F)) {
                    check("A", r.AF >> 8, other.Reg(regAF) >> 8);
                    check("F", r.AF & fMask, other.Reg(regAF) & fMask);
                }
                const std::pair<const char*, std::pair<int32_t, Z80_REG_T>> pairs[] = {
                    {"BC", {r.BC, regBC}}, {"DE", {r.DE, regDE}}, {"HL", {r.HL, regHL}}, {"IX", {r.IX, regIX}},
                    {"IY", {r.IY, regIY}}, {"SP", {r.SP, regSP}}, {"AF'", {r.AF2, regAF_}},
                    {"BC'", {r.BC2, regBC_}}, {"DE'", {r.DE2, regDE_}}, {"HL'", {r.HL2, regHL_}},
                    {"I", {r.I, regI}}, {"IM", {r.IM, regIM}}, {"IFF2", {r.IFF2, regIFF2}}};
                for (const auto& [name, field] : pairs)
                    check(name, field.first, other.Reg(field.second));
                if (!IsReti(table, op))
                    check("IFF1", r.IFF1, other.Reg(regIFF1));
                // A dropped prefix's opcode is fetched, and counted, twice.
                if (!dropped)
                    check("R", r.R & 0x7F, other.Reg(regR) & 0x7F);
                if (ours.StepWrites() != theirs.StepWrites())
                    diff << " memory writes differ;";
                if (ours.portWrites != theirs.portWrites)
                    diff << " port writes differ;";
                const bool cyclesDiffer = dropped || (table == kED && !EdIsInstruction(op)) ||
                                          ((table == kDD || table == kFD) && op == 0x76) ||
                                          IsIndexHalfForm(table, op);
                if (!cyclesDiffer)
                    check("T-states", cycles, otherCycles);
            }
            if (!diff.str().empty()) {
                ADD_FAILURE() << Describe(in) << " as " << kTableNames[table] << std::hex << op << " (sequence " << std::dec << sequence << ", F before $" << std::hex
                              << (before.AF & 0xFF) << "):" << diff.str();
                ++failures;
            }
            if (r.halted)
                break;
            // Both start the next instruction from the core's state and memory.
            theirs.written = ours.written;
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
