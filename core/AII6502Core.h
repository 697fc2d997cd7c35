#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "core/AIIComputerPart.h"
#include "core/AIIProcessorClock.h"
#include "core/AIIStream.h"
#include "core/AIITrailEntry.h"
#include "core/IAIIInspectorEventHandler.h"
#include "core/IAIIProcessorHost.h"
#include "core/KXException.h"

// Processor kinds of the main processor.
enum : int32_t {
    kKindNMOS6502 = 0,
    kKind65C02 = 1,
};

// What each byte of the stack page holds, as the inspector shows it. Pulling a byte
// clears its tag to kStackTagNone.
enum : uint8_t {
    kStackTagNone = 0, // also a byte pushed by PHA
    kStackTagJSR = 1,
    kStackTagIRQ = 2,
    kStackTagNMI = 3,
    kStackTagBRK = 4,
    kStackTagStatus = 5,
    kStackTagPHX = 6,
    kStackTagPHY = 7,
};

// The instruction names shown in trace lines, row = high nibble of the opcode.
inline constexpr const char* kAII6502OpcodeNames[256] = {
    "BRK", "ORA_Ind_X", "Unsupported", "Unsupported", "TSB_ZP", "ORA_ZP", "ASL_ZP", "Unsupported", "PHP", "ORA_Imm", "ASL", "Unsupported", "TSB_Abs", "ORA_Abs", "ASL_Abs", "Unsupported",
    "BPL", "ORA_Ind_Y", "ORA_Ind_ZP", "Unsupported", "TRB_ZP", "ORA_ZP_X", "ASL_ZP_X", "Unsupported", "CLC", "ORA_Abs_Y", "INA", "Unsupported", "TRB_Abs", "ORA_Abs_X", "ASL_Abs_X", "Unsupported",
    "JSR", "AND_Ind_X", "Unsupported", "Unsupported", "BIT_ZP", "AND_ZP", "ROL_ZP", "Unsupported", "PLP", "AND_Imm", "ROL", "Unsupported", "BIT_Abs", "AND_Abs", "ROL_Abs", "Unsupported",
    "BMI", "AND_Ind_Y", "AND_Ind_ZP", "Unsupported", "BIT_ZP_X", "AND_ZP_X", "ROL_ZP_X", "Unsupported", "SEC", "AND_Abs_Y", "DEA", "Unsupported", "BIT_Abs_X", "AND_Abs_X", "ROL_Abs_X", "Unsupported",
    "RTI", "EOR_Ind_X", "Unsupported", "Unsupported", "Unsupported", "EOR_ZP", "LSR_ZP", "Unsupported", "PHA", "EOR_Imm", "LSR", "Unsupported", "JMP_Abs", "EOR_Abs", "LSR_Abs", "Unsupported",
    "BVC", "EOR_Ind_Y", "EOR_Ind_ZP", "Unsupported", "Unsupported", "EOR_ZP_X", "LSR_ZP_X", "Unsupported", "CLI", "EOR_Abs_Y", "PHY", "Unsupported", "Unsupported", "EOR_Abs_X", "LSR_Abs_X", "Unsupported",
    "RTS", "ADC_Ind_X", "Unsupported", "Unsupported", "STZ_ZP", "ADC_ZP", "ROR_ZP", "Unsupported", "PLA", "ADC_Imm", "ROR", "Unsupported", "JMP_Ind", "ADC_Abs", "ROR_Abs", "Unsupported",
    "BVS", "ADC_Ind_Y", "ADC_Ind_ZP", "Unsupported", "STZ_ZP_X", "ADC_ZP_X", "ROR_ZP_X", "Unsupported", "SEI", "ADC_Abs_Y", "PLY", "Unsupported", "JMP_Abs_Ind_X", "ADC_Abs_X", "ROR_Abs_X", "Unsupported",
    "BRA", "STA_Ind_X", "Unsupported", "Unsupported", "STY_ZP", "STA_ZP", "STX_ZP", "Unsupported", "DEY", "BIT_Imm", "TXA", "Unsupported", "STY_Abs", "STA_Abs", "STX_Abs", "Unsupported",
    "BCC", "STA_Ind_Y", "STA_Ind_ZP", "Unsupported", "STY_ZP_X", "STA_ZP_X", "STX_ZP_Y", "Unsupported", "TYA", "STA_Abs_Y", "TXS", "Unsupported", "STZ_Abs", "STA_Abs_X", "STZ_Abs_X", "Unsupported",
    "LDY_Imm", "LDA_Ind_X", "LDX_Imm", "Unsupported", "LDY_ZP", "LDA_ZP", "LDX_ZP", "Unsupported", "TAY", "LDA_Imm", "TAX", "Unsupported", "LDY_Abs", "LDA_Abs", "LDX_Abs", "Unsupported",
    "BCS", "LDA_Ind_Y", "LDA_Ind_ZP", "Unsupported", "LDY_ZP_X", "LDA_ZP_X", "LDX_ZP_Y", "Unsupported", "CLV", "LDA_Abs_Y", "TSX", "Unsupported", "LDY_Abs_X", "LDA_Abs_X", "LDX_Abs_Y", "Unsupported",
    "CPY_Imm", "CMP_Ind_X", "Unsupported", "Unsupported", "CPY_ZP", "CMP_ZP", "DEC_ZP", "Unsupported", "INY", "CMP_Imm", "DEX", "WAI", "CPY_Abs", "CMP_Abs", "DEC_Abs", "Unsupported",
    "BNE", "CMP_Ind_Y", "CMP_Ind_ZP", "Unsupported", "Unsupported", "CMP_ZP_X", "DEC_ZP_X", "Unsupported", "CLD", "CMP_Abs_Y", "PHX", "STP", "Unsupported", "CMP_Abs_X", "DEC_Abs_X", "Unsupported",
    "CPX_Imm", "SBC_Ind_X", "Unsupported", "Unsupported", "CPX_ZP", "SBC_ZP", "INC_ZP", "Unsupported", "INX", "SBC_Imm", "NOP", "Unsupported", "CPX_Abs", "SBC_Abs", "INC_Abs", "Unsupported",
    "BEQ", "SBC_Ind_Y", "SBC_Ind_ZP", "Unsupported", "Unsupported", "SBC_ZP_X", "INC_ZP_X", "Unsupported", "SED", "SBC_Abs_Y", "PLX", "Unsupported", "Unsupported", "SBC_Abs_X", "INC_Abs_X", "Unsupported",
};

// The runs of instructions inline every handler in optimised builds. Sanitiser builds keep
// the handler calls: there the whole-switch functions take many minutes to compile.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define QUENBY_6502_FLATTEN [[gnu::flatten]]
#else
#define QUENBY_6502_FLATTEN
#endif

// The 6502 and 65C02 instruction engine. It reaches memory the way the machine wires the
// processor: every operand and data byte outside zero page and stack through the page
// map (Memory::Read / Memory::Write: the observer of the page), zero page and indirect
// pointers through the RAM's direct operations, and the stack through PushStack and
// PullStack, which keep the push kind of every stack byte. Memory also answers the bus's
// IRQ-pending flag. A memory may offer its plain bytes directly (DirectByte,
// DirectWriteByte, Driven, and ReadThroughPart and WriteThroughPart for the rest), so that
// only the rest costs a call. Each opcode has a handler that performs the instruction and
// returns its cycle count; the kind selects one of two 256-entry handler tables.
template <class Memory>
class AII6502Core {
public:
    // A handler runs one instruction whose opcode was fetched from pc - 1 and leaves pc at
    // the next instruction. pc is the core's own mPC, except inside a run of plain
    // instructions, where it is a local of the run, so that it stays in a register.
    using Handler = int (*)(AII6502Core&, uint16_t& pc);

    AII6502Core(int32_t kind, Memory& memory, AIIProcessorClock& clock, int64_t unitsPerCycle,
                IAIIProcessorHost* host = nullptr)
        : mMemory(memory), mClock(clock), mHost(host), mKind(kind), mUnitsPerCycle(unitsPerCycle)
    {
    }

    // Registers, read and written directly by the inspector. S holds $0100 + the stack
    // pointer. B is stored: BRK sets it, an interrupt entry clears it, PLP and RTI load it.
    uint8_t mA = 0;
    uint8_t mX = 0;
    uint8_t mY = 0;
    uint16_t mS = 0x01FF;
    uint16_t mPC = 0;
    bool mC = false, mZ = false, mI = false, mD = false, mB = false, mV = false, mN = false;

    int32_t GetKind() const { return mKind; }
    void SetUnitsPerCycle(int64_t units) { mUnitsPerCycle = units; }
    int64_t GetUnitsPerCycle() const { return mUnitsPerCycle; }
    uint64_t GetCycleCount() const { return mClock.GetUnits() / uint64_t(mUnitsPerCycle); }

    uint8_t GetP() const
    {
        return uint8_t(mN << 7 | mV << 6 | 0x20 | mB << 4 | mD << 3 | mI << 2 | mZ << 1 | mC);
    }
    // Every flag from the byte, B included; bit 5 is ignored.
    void SetP(uint8_t p)
    {
        mN = p & 0x80;
        mV = p & 0x40;
        mB = p & 0x10;
        mD = p & 0x08;
        mI = p & 0x04;
        mZ = p & 0x02;
        mC = p & 0x01;
    }

    // Registers and flags 0 (I included), S = $01FF, PC from the RESET vector.
    void Reset()
    {
        mA = mX = mY = 0;
        mS = 0x01FF;
        SetP(0);
        mExecuting = false;
        mLatched = 0;
        mPC = ReadWordMapped(0xFFFC);
    }

    // One instruction, machine lock held; returns its cycles, with those of an interrupt
    // entry taken at its end.
    int ExecuteInstruction()
    {
        if (mInspector) [[unlikely]]
            return mKind == kKind65C02 ? ExecuteInspected<kKind65C02>() : ExecuteInspected<kKindNMOS6502>();
        mExecuting = true;
        const uint8_t opcode = mMemory.Read(mPC++);
        const Handler handler = mKind == kKind65C02 ? kHandlers<kKind65C02>[opcode] : kHandlers<kKindNMOS6502>[opcode];
        int cycles = handler(*this, mPC);
        mExecuting = false;
        if (mLatched) [[unlikely]]
            cycles += TakeLatchedInterrupts();
        return cycles;
    }

    // Runs instructions until the clock reaches end: the hot path. Instructions run back to
    // back until the clock's next stop (a scan-line point or the end); the inspector's
    // checks and latched interrupts are looked at only between runs, as an interrupt that
    // arrives during an instruction ends its run (mStop).
    void ExecuteUntil(uint64_t end)
    {
        if (mKind == kKind65C02)
            ExecuteUntilAs<kKind65C02>(end);
        else
            ExecuteUntilAs<kKindNMOS6502>(end);
    }

    // The IRQ line changed (0 asserted). Returns false when an asserted IRQ is not taken
    // because I is set; the bus then remembers it as pending. The line is edge-triggered:
    // the bus calls only on a change, so an IRQ held asserted is not taken again.
    bool SetIRQLevel(int level)
    {
        if (level != 0)
            return true;
        if (mI)
            return false;
        RequestInterrupt(kLatchedIRQ);
        return true;
    }

    // The NMI line changed; an assertion is taken whatever I says.
    void SetNMILevel(int level)
    {
        if (level == 0)
            RequestInterrupt(kLatchedNMI);
    }

    // The inspector's event handler (null detaches), machine lock held.
    void SetInspectorHandler(IAIIInspectorEventHandler* handler)
    {
        mInspector = handler;
        mStop = 0;
        if (!handler)
            mTrailPending = false;
    }
    IAIIInspectorEventHandler* GetInspectorHandler() const { return mInspector; }

    // Closes the pending trail record with the current registers; with snapshotNext a new
    // record starts for the instruction at PC.
    void RecordTrail(bool snapshotNext);
    const std::deque<AIITrailEntry>& GetTrail() const { return mTrail; }
    void ClearTrail() { mTrail.clear(); }

    std::string TraceLine();
    static const char* AddressNote() { return "(no effective address)"; }

    // The registers' state (after the processor part's): int32 1, the kind, A, X, Y, S,
    // PC, then C, Z, I, D, B, V, N. The trail is not stored. Another version, another
    // kind or a register outside its range throws ("AIIComputerPart", 1).
    void Serialize(AIIStream& stream) const;
    void Deserialize(AIIStream& stream);

private:
    enum class Mode { Imm, ZP, ZPX, ZPY, Abs, AbsX, AbsY, IndX, IndY, IndZP };
    enum class Reg { A, X, Y, Zero };
    enum : uint8_t { kLatchedIRQ = 1, kLatchedNMI = 2 };

    static constexpr bool IsZeroPage(Mode m) { return m == Mode::ZP || m == Mode::ZPX || m == Mode::ZPY; }

    // ---- memory --------------------------------------------------------------------

    // The page map inside an instruction. An access that reaches a part may pause this
    // thread with the machine lock released (a card handing the machine to another
    // processor), and another thread may then save or restore the registers: pc goes to
    // mPC before such an access and comes back from it after. A memory that offers its
    // plain bytes directly (DirectByte) needs that only off them.
    static constexpr bool kDirectBytes = requires(Memory& m, uint16_t a) { m.DirectByte(a); };
    uint8_t ReadMapped(uint16_t& pc, uint16_t address)
    {
        if constexpr (kDirectBytes) {
            if (const uint8_t* byte = mMemory.DirectByte(address)) [[likely]]
                return mMemory.Driven(*byte);
        }
        mPC = pc;
        uint8_t value;
        if constexpr (kDirectBytes)
            value = mMemory.ReadThroughPart(address);
        else
            value = mMemory.Read(address);
        if (mPC != pc) [[unlikely]]
            pc = mPC;
        return value;
    }
    void WriteMapped(uint16_t& pc, uint16_t address, uint8_t value)
    {
        if constexpr (kDirectBytes) {
            if (uint8_t* byte = mMemory.DirectWriteByte(address)) [[likely]] {
                *byte = mMemory.Driven(value);
                return;
            }
        }
        mPC = pc;
        if constexpr (kDirectBytes)
            mMemory.WriteThroughPart(address, value);
        else
            mMemory.Write(address, value);
        if (mPC != pc) [[unlikely]]
            pc = mPC;
    }
    uint8_t Fetch(uint16_t& pc)
    {
        const uint16_t address = pc++;
        return ReadMapped(pc, address);
    }
    uint16_t FetchWord(uint16_t& pc)
    {
        const uint8_t lo = Fetch(pc);
        return uint16_t(lo | Fetch(pc) << 8);
    }
    uint16_t ReadWordMapped(uint16_t& pc, uint16_t address)
    {
        const uint8_t lo = ReadMapped(pc, address);
        return uint16_t(lo | ReadMapped(pc, uint16_t(address + 1)) << 8);
    }
    // Outside instructions (reset, interrupt entry).
    uint16_t ReadWordMapped(uint16_t address) { return ReadWordMapped(mPC, address); }
    // A pointer in zero page; its high byte at $FF comes from $00.
    uint16_t ReadZeroPageWord(uint8_t zp)
    {
        const uint8_t lo = mMemory.ReadDirect(zp);
        return uint16_t(lo | mMemory.ReadDirect(uint8_t(zp + 1)) << 8);
    }

    void Push(uint8_t value, uint8_t tag)
    {
        mMemory.PushStack(mS, value, tag);
        mS = mS == 0x0100 ? 0x01FF : uint16_t(mS - 1);
    }
    uint8_t Pull()
    {
        mS = mS == 0x01FF ? 0x0100 : uint16_t(mS + 1);
        return mMemory.PullStack(mS);
    }
    void PushWord(uint16_t value, uint8_t tag)
    {
        Push(uint8_t(value >> 8), tag);
        Push(uint8_t(value), tag);
    }
    uint16_t PullWord()
    {
        const uint8_t lo = Pull();
        return uint16_t(lo | Pull() << 8);
    }

    // Effective address of a memory operand; crossed tells whether indexing left the
    // base address's page.
    template <Mode M>
    uint16_t Address(uint16_t& pc, bool& crossed)
    {
        crossed = false;
        if constexpr (M == Mode::ZP) {
            return Fetch(pc);
        } else if constexpr (M == Mode::ZPX) {
            return uint8_t(Fetch(pc) + mX);
        } else if constexpr (M == Mode::ZPY) {
            return uint8_t(Fetch(pc) + mY);
        } else if constexpr (M == Mode::Abs) {
            return FetchWord(pc);
        } else if constexpr (M == Mode::AbsX || M == Mode::AbsY) {
            const uint16_t base = FetchWord(pc);
            const uint16_t address = uint16_t(base + (M == Mode::AbsX ? mX : mY));
            crossed = (address ^ base) & 0xFF00;
            return address;
        } else if constexpr (M == Mode::IndX) {
            return ReadZeroPageWord(uint8_t(Fetch(pc) + mX));
        } else if constexpr (M == Mode::IndY) {
            const uint16_t base = ReadZeroPageWord(Fetch(pc));
            const uint16_t address = uint16_t(base + mY);
            crossed = (address ^ base) & 0xFF00;
            return address;
        } else {
            static_assert(M == Mode::IndZP);
            return ReadZeroPageWord(Fetch(pc));
        }
    }
    template <Mode M>
    uint8_t ReadAt(uint16_t& pc, uint16_t address)
    {
        if constexpr (IsZeroPage(M))
            return mMemory.ReadDirect(address);
        else
            return ReadMapped(pc, address);
    }
    template <Mode M>
    void WriteAt(uint16_t& pc, uint16_t address, uint8_t value)
    {
        if constexpr (IsZeroPage(M))
            mMemory.WriteDirect(address, value);
        else
            WriteMapped(pc, address, value);
    }

    // ---- cycle counts by addressing mode -------------------------------------------

    static constexpr int ReadCycles(Mode m)
    {
        switch (m) {
        case Mode::Imm: return 2;
        case Mode::ZP: return 3;
        case Mode::ZPX: case Mode::ZPY: case Mode::Abs: case Mode::AbsX: case Mode::AbsY: return 4;
        case Mode::IndX: return 6;
        case Mode::IndY: case Mode::IndZP: return 5;
        }
        return 0;
    }
    static constexpr int StoreCycles(Mode m)
    {
        switch (m) {
        case Mode::ZP: return 3;
        case Mode::ZPX: case Mode::ZPY: case Mode::Abs: return 4;
        case Mode::AbsX: case Mode::AbsY: case Mode::IndZP: return 5;
        case Mode::IndX: case Mode::IndY: return 6;
        case Mode::Imm: break;
        }
        return 0;
    }

    // ---- operations ----------------------------------------------------------------

    void SetNZ(uint8_t v)
    {
        mN = v & 0x80;
        mZ = v == 0;
    }

    // Read operations return extra cycles (the 65C02's decimal-mode cycle).
    int OpORA(uint8_t v) { SetNZ(mA |= v); return 0; }
    int OpAND(uint8_t v) { SetNZ(mA &= v); return 0; }
    int OpEOR(uint8_t v) { SetNZ(mA ^= v); return 0; }
    int OpLDA(uint8_t v) { SetNZ(mA = v); return 0; }
    int OpLDX(uint8_t v) { SetNZ(mX = v); return 0; }
    int OpLDY(uint8_t v) { SetNZ(mY = v); return 0; }
    void Compare(uint8_t reg, uint8_t v)
    {
        mC = reg >= v;
        SetNZ(uint8_t(reg - v));
    }
    int OpCMP(uint8_t v) { Compare(mA, v); return 0; }
    int OpCPX(uint8_t v) { Compare(mX, v); return 0; }
    int OpCPY(uint8_t v) { Compare(mY, v); return 0; }
    int OpBIT(uint8_t v)
    {
        mZ = (mA & v) == 0;
        mN = v & 0x80;
        mV = v & 0x40;
        return 0;
    }
    // BIT immediate has no memory operand whose bits 7 and 6 mean anything: Z only.
    int OpBITImm(uint8_t v)
    {
        mZ = (mA & v) == 0;
        return 0;
    }
    // Decimal mode is rare: it stays out of line (below), so that the binary forms stay
    // small inside every addressing mode's handler.
    int OpADC(uint8_t v)
    {
        if (mD) [[unlikely]]
            return DecimalADC(v);
        const int sum = mA + v + mC;
        mV = (~(mA ^ v) & (mA ^ sum)) & 0x80;
        mC = sum > 0xFF;
        SetNZ(mA = uint8_t(sum));
        return 0;
    }
    int OpSBC(uint8_t v)
    {
        if (mD) [[unlikely]]
            return DecimalSBC(v);
        const int diff = mA - v - !mC;
        mV = ((mA ^ v) & (mA ^ diff)) & 0x80;
        mC = diff >= 0;
        SetNZ(mA = uint8_t(diff));
        return 0;
    }
    int DecimalADC(uint8_t v);
    int DecimalSBC(uint8_t v);

    uint8_t OpASL(uint8_t v) { mC = v & 0x80; v = uint8_t(v << 1); SetNZ(v); return v; }
    uint8_t OpLSR(uint8_t v) { mC = v & 0x01; v = uint8_t(v >> 1); SetNZ(v); return v; }
    uint8_t OpROL(uint8_t v)
    {
        const bool carry = mC;
        mC = v & 0x80;
        v = uint8_t(v << 1 | carry);
        SetNZ(v);
        return v;
    }
    uint8_t OpROR(uint8_t v)
    {
        const bool carry = mC;
        mC = v & 0x01;
        v = uint8_t(v >> 1 | carry << 7);
        SetNZ(v);
        return v;
    }
    uint8_t OpINC(uint8_t v) { SetNZ(++v); return v; }
    uint8_t OpDEC(uint8_t v) { SetNZ(--v); return v; }
    // TSB and TRB test A AND the old value, then set or clear A's bits in memory.
    uint8_t OpTSB(uint8_t v) { mZ = (mA & v) == 0; return uint8_t(v | mA); }
    uint8_t OpTRB(uint8_t v) { mZ = (mA & v) == 0; return uint8_t(v & ~mA); }

    // ---- handler shapes ------------------------------------------------------------

    template <Mode M, int (AII6502Core::*Op)(uint8_t)>
    static int Read(AII6502Core& c, uint16_t& pc)
    {
        bool crossed = false;
        uint8_t v;
        if constexpr (M == Mode::Imm)
            v = c.Fetch(pc);
        else
            v = c.template ReadAt<M>(pc, c.template Address<M>(pc, crossed));
        return ReadCycles(M) + crossed + (c.*Op)(v);
    }

    template <Mode M, Reg R>
    static int Store(AII6502Core& c, uint16_t& pc)
    {
        bool crossed;
        const uint16_t address = c.template Address<M>(pc, crossed);
        const uint8_t value = R == Reg::A ? c.mA : R == Reg::X ? c.mX : R == Reg::Y ? c.mY : 0;
        c.template WriteAt<M>(pc, address, value);
        return StoreCycles(M);
    }

    // Read-modify-write: one read and one write. Shifts on absolute,X take 7 cycles on
    // the NMOS part and 6 (+1 on a page crossing) on the 65C02; INC and DEC take 7 on both.
    template <Mode M, uint8_t (AII6502Core::*Op)(uint8_t), bool IsShift>
    static int Modify(AII6502Core& c, uint16_t& pc)
    {
        bool crossed;
        const uint16_t address = c.template Address<M>(pc, crossed);
        if constexpr (!IsZeroPage(M)) {
            const uint16_t uncarried = uint16_t(address - (crossed ? 0x100 : 0));
            if ((address & 0xFF00) == 0xC000 || (uncarried & 0xFF00) == 0xC000) [[unlikely]] {
                pc = c.template ModifySoftSwitch<M, Op>(pc, address, uncarried);
                return ModifyCycles<M, IsShift>(c, crossed);
            }
        }
        c.template WriteAt<M>(pc, address, (c.*Op)(c.template ReadAt<M>(pc, address)));
        return ModifyCycles<M, IsShift>(c, crossed);
    }

    // Soft switches see every bus cycle of a read-modify-write, and count them: two reads
    // in a row of an odd language-card switch enable writing, a write in between does
    // not (Sather, Understanding the Apple IIe, 5-23). The NMOS 6502 reads the target,
    // writes the old value back, then writes the new one; indexed by X it first reads
    // the address before the carry into the high byte, which is the target itself when
    // no page is crossed (MCS6500 hardware manual, appendix A). The 65C02 reads the
    // target twice, then writes (W65C02S data sheet, bus cycles of read-modify-write).
    // Rare, and out of line: pc passes by value, so that the run keeps its own in a register.
    template <Mode M, uint8_t (AII6502Core::*Op)(uint8_t)>
    [[gnu::noinline]] uint16_t ModifySoftSwitch(uint16_t pc, uint16_t address, uint16_t uncarried)
    {
        if (mKind == kKind65C02) {
            const uint8_t value = ReadMapped(pc, address);
            ReadMapped(pc, address);
            WriteMapped(pc, address, (this->*Op)(value));
            return pc;
        }
        if constexpr (M == Mode::AbsX)
            ReadMapped(pc, uncarried);
        const uint8_t value = ReadMapped(pc, address);
        WriteMapped(pc, address, value);
        WriteMapped(pc, address, (this->*Op)(value));
        return pc;
    }

    template <Mode M, bool IsShift>
    static int ModifyCycles(const AII6502Core& c, bool crossed)
    {
        if constexpr (M == Mode::ZP)
            return 5;
        else if constexpr (M == Mode::ZPX || M == Mode::Abs)
            return 6;
        else
            return IsShift && c.mKind == kKind65C02 ? 6 + crossed : 7;
    }

    template <uint8_t (AII6502Core::*Op)(uint8_t)>
    static int Accumulator(AII6502Core& c, uint16_t&)
    {
        c.mA = (c.*Op)(c.mA);
        return 2;
    }

    // 2 cycles not taken, 3 taken within the page of the next instruction, 4 across.
    static int TakeBranch(uint16_t& pc, int8_t offset)
    {
        const uint16_t next = pc;
        pc = uint16_t(next + offset);
        return ((next ^ pc) & 0xFF00) ? 4 : 3;
    }
    template <bool AII6502Core::*Flag, bool Want>
    static int Branch(AII6502Core& c, uint16_t& pc)
    {
        const int8_t offset = int8_t(c.Fetch(pc));
        return c.*Flag == Want ? TakeBranch(pc, offset) : 2;
    }
    static int BRA(AII6502Core& c, uint16_t& pc) { return TakeBranch(pc, int8_t(c.Fetch(pc))); }

    template <bool AII6502Core::*Flag, bool Value>
    static int SetFlag(AII6502Core& c, uint16_t&)
    {
        c.*Flag = Value;
        return 2;
    }

    // CLI, PLP and RTI that clear a set I flag take an IRQ the bus kept pending, when the
    // instruction ends: the run of instructions ends with it.
    void CheckPendingIRQ(bool wasDisabled)
    {
        if (wasDisabled && !mI && mMemory.TakeIRQPending()) {
            mLatched |= kLatchedIRQ;
            mStop = 0;
        }
    }
    static int CLI(AII6502Core& c, uint16_t&)
    {
        const bool was = c.mI;
        c.mI = false;
        c.CheckPendingIRQ(was);
        return 2;
    }

    template <uint8_t AII6502Core::*To, uint8_t AII6502Core::*From>
    static int Transfer(AII6502Core& c, uint16_t&)
    {
        c.SetNZ(c.*To = c.*From);
        return 2;
    }
    static int TSX(AII6502Core& c, uint16_t&) { c.SetNZ(c.mX = uint8_t(c.mS)); return 2; }
    static int TXS(AII6502Core& c, uint16_t&) { c.mS = uint16_t(0x0100 | c.mX); return 2; }
    template <uint8_t AII6502Core::*Reg, int Delta>
    static int Step(AII6502Core& c, uint16_t&)
    {
        c.SetNZ(c.*Reg = uint8_t(c.*Reg + Delta));
        return 2;
    }

    template <uint8_t AII6502Core::*Reg, uint8_t Tag>
    static int PushRegister(AII6502Core& c, uint16_t&)
    {
        c.Push(c.*Reg, Tag);
        return 3;
    }
    template <uint8_t AII6502Core::*Reg>
    static int PullRegister(AII6502Core& c, uint16_t&)
    {
        c.SetNZ(c.*Reg = c.Pull());
        return 4;
    }
    // Every 6502 and 65C02 pushes P with bit 4 set; only interrupt entries push it clear.
    static int PHP(AII6502Core& c, uint16_t&)
    {
        c.Push(uint8_t(c.GetP() | 0x10), kStackTagStatus);
        return 3;
    }
    static int PLP(AII6502Core& c, uint16_t&)
    {
        const bool was = c.mI;
        c.SetP(c.Pull());
        c.CheckPendingIRQ(was);
        return 4;
    }

    static int JMPAbs(AII6502Core& c, uint16_t& pc)
    {
        pc = c.FetchWord(pc);
        return 3;
    }
    // The NMOS part takes the high byte from the pointer's own page; the 65C02 reads the
    // next address, and spends a cycle more when the pointer lies at $xxFF.
    static int JMPInd(AII6502Core& c, uint16_t& pc)
    {
        const uint16_t pointer = c.FetchWord(pc);
        if (c.mKind == kKind65C02) {
            pc = c.ReadWordMapped(pc, pointer);
            return (pointer & 0xFF) == 0xFF ? 6 : 5;
        }
        const uint8_t lo = c.ReadMapped(pc, pointer);
        const uint8_t hi = c.ReadMapped(pc, uint16_t((pointer & 0xFF00) | ((pointer + 1) & 0xFF)));
        pc = uint16_t(lo | hi << 8);
        return 5;
    }
    static int JMPAbsIndX(AII6502Core& c, uint16_t& pc)
    {
        const uint16_t pointer = uint16_t(c.FetchWord(pc) + c.mX);
        pc = c.ReadWordMapped(pc, pointer);
        return 6;
    }
    // JSR pushes the address of its last operand byte; RTS adds the 1 back. The chip
    // reads that byte last, in cycle 6, after both pushes (MCS6500 hardware manual,
    // appendix A: opcode, low byte, stack, PCH, PCL, high byte), so an operand lying
    // where the pushes land is read as the byte just pushed.
    static int JSR(AII6502Core& c, uint16_t& pc)
    {
        const uint8_t lo = c.Fetch(pc);
        c.PushWord(pc, kStackTagJSR);
        const uint8_t hi = c.ReadMapped(pc, pc);
        pc = uint16_t(lo | hi << 8);
        return 6;
    }
    static int RTS(AII6502Core& c, uint16_t& pc)
    {
        pc = uint16_t(c.PullWord() + 1);
        return 6;
    }
    static int RTI(AII6502Core& c, uint16_t& pc)
    {
        const bool was = c.mI;
        c.SetP(c.Pull());
        pc = c.PullWord();
        c.CheckPendingIRQ(was);
        return 6;
    }
    // BRK skips the byte after it, pushes P with B set and, on the 65C02, clears D.
    static int BRK(AII6502Core& c, uint16_t& pc)
    {
        c.PushWord(uint16_t(pc + 1), kStackTagBRK);
        c.mB = true;
        c.Push(c.GetP(), kStackTagStatus);
        c.mI = true;
        if (c.mKind == kKind65C02)
            c.mD = false;
        pc = c.ReadWordMapped(pc, 0xFFFE);
        return 7;
    }

    static int NOP(AII6502Core&, uint16_t&) { return 2; }
    // WAI and STP do nothing here but take their cycles.
    static int WaitOrStop(AII6502Core&, uint16_t&) { return 3; }
    // The 65C02's undefined opcodes skip their operand bytes without reading them.
    template <int Bytes, int Cycles>
    static int Skip(AII6502Core&, uint16_t& pc)
    {
        pc = uint16_t(pc + Bytes - 1);
        return Cycles;
    }

    // ---- interrupts ----------------------------------------------------------------

    int EnterInterrupt(uint16_t vector, uint8_t tag)
    {
        PushWord(mPC, tag);
        mB = false;
        Push(GetP(), kStackTagStatus);
        mI = true;
        if (mKind == kKind65C02)
            mD = false;
        mPC = ReadWordMapped(vector);
        return 8;
    }
    // An interrupt that arrives while an instruction executes (from a card access it
    // makes, or while the processor waits inside it with the lock released) waits for the
    // instruction's end, so that the pushed P holds the flags the instruction set.
    void RequestInterrupt(uint8_t which)
    {
        if (mExecuting) {
            mLatched |= which;
            mStop = 0;
            return;
        }
        const int cycles =
            EnterInterrupt(which == kLatchedNMI ? 0xFFFA : 0xFFFE, which == kLatchedNMI ? kStackTagNMI : kStackTagIRQ);
        mClock.Advance(uint64_t(cycles) * uint64_t(mUnitsPerCycle));
    }
    // IRQ first, so that the NMI handler runs first and returns into the IRQ handler.
    int TakeLatchedInterrupts()
    {
        int cycles = 0;
        const uint8_t latched = mLatched;
        mLatched = 0;
        if (latched & kLatchedIRQ)
            cycles += EnterInterrupt(0xFFFE, kStackTagIRQ);
        if (latched & kLatchedNMI)
            cycles += EnterInterrupt(0xFFFA, kStackTagNMI);
        return cycles;
    }

    // One instruction with the inspector attached: the trail and the break checks, then
    // the instruction as in a plain run.
    template <int32_t Kind>
    QUENBY_6502_FLATTEN int ExecuteInspected();

    template <int32_t Kind>
    void ExecuteUntilAs(uint64_t end)
    {
        AIIProcessorClock& clock = mClock;
        const uint64_t unitsPerCycle = uint64_t(mUnitsPerCycle);
        uint64_t units = clock.GetUnits();
        while (units < end) {
            mStop = clock.NextStop(end);
            if (mInspector) [[unlikely]] {
                // A break or a detach sets mStop to 0, so the run ends after that instruction.
                do
                    units = clock.AddUnits(uint64_t(ExecuteInspected<Kind>()) * unitsPerCycle);
                while (units < mStop && mInspector);
            } else {
                mExecuting = true;
                units = RunPlain<Kind>(unitsPerCycle);
                mExecuting = false;
                if (mLatched) [[unlikely]]
                    units = clock.AddUnits(uint64_t(TakeLatchedInterrupts()) * unitsPerCycle);
            }
            clock.PassScanlinePoint();
        }
    }

    // One instruction at pc: a switch on the opcode whose handlers a flattened caller
    // inlines, so that pc stays in a register of the caller's.
#define QUENBY_6502_CASE(n) \
    case n: \
        return kHandlers<Kind>[n](*this, pc);
#define QUENBY_6502_CASES(h) \
    QUENBY_6502_CASE(h + 0) QUENBY_6502_CASE(h + 1) QUENBY_6502_CASE(h + 2) QUENBY_6502_CASE(h + 3) \
    QUENBY_6502_CASE(h + 4) QUENBY_6502_CASE(h + 5) QUENBY_6502_CASE(h + 6) QUENBY_6502_CASE(h + 7) \
    QUENBY_6502_CASE(h + 8) QUENBY_6502_CASE(h + 9) QUENBY_6502_CASE(h + 10) QUENBY_6502_CASE(h + 11) \
    QUENBY_6502_CASE(h + 12) QUENBY_6502_CASE(h + 13) QUENBY_6502_CASE(h + 14) QUENBY_6502_CASE(h + 15)
    template <int32_t Kind>
    [[gnu::always_inline]] int Execute(uint16_t& pc)
    {
        switch (Fetch(pc)) {
            QUENBY_6502_CASES(0x00) QUENBY_6502_CASES(0x10) QUENBY_6502_CASES(0x20) QUENBY_6502_CASES(0x30)
            QUENBY_6502_CASES(0x40) QUENBY_6502_CASES(0x50) QUENBY_6502_CASES(0x60) QUENBY_6502_CASES(0x70)
            QUENBY_6502_CASES(0x80) QUENBY_6502_CASES(0x90) QUENBY_6502_CASES(0xA0) QUENBY_6502_CASES(0xB0)
            QUENBY_6502_CASES(0xC0) QUENBY_6502_CASES(0xD0) QUENBY_6502_CASES(0xE0) QUENBY_6502_CASES(0xF0)
        }
        return 0; // every byte has its case
    }
#undef QUENBY_6502_CASES
#undef QUENBY_6502_CASE
    // A run of plain instructions until the clock reaches mStop, pc in a register: carried
    // through memory, its store and reload on every instruction was the longest chain of the
    // whole machine. mPC is current before and after the run and around every access that
    // reaches a part (ReadMapped), which is where another thread may see or set it; an
    // exception leaves it at the last such access. pc's address must not escape to a
    // function left out of line (ModifySoftSwitch takes it by value): the run would keep it
    // in memory again.
    template <int32_t Kind>
    QUENBY_6502_FLATTEN uint64_t RunPlain(uint64_t unitsPerCycle)
    {
        uint16_t pc = mPC;
        uint64_t units;
        do
            units = mClock.AddUnits(uint64_t(Execute<Kind>(pc)) * unitsPerCycle);
        while (units < mStop);
        mPC = pc;
        return units;
    }
    // The host stops the machine (and may pause this thread, releasing the machine lock):
    // the current run of instructions ends, as what it was planned on may have changed.
    void StopForInspector(int reason)
    {
        mHost->RaiseInspectorEvent(reason);
        mStop = 0;
    }
    // RecordTrail once the host has asked for a trail of at most maximum entries.
    [[gnu::noinline]] void AppendTrail(int maximum, bool snapshotNext);
    // The $C0 sub-dispatcher throws these for a watched soft-switch read (8) or write (9).
    static bool IsIOBreak(const KXException& e)
    {
        return e.GetContext() && std::strcmp(e.GetContext(), "IAIIInspectorEventHandler") == 0 &&
               (e.GetCode() == 8 || e.GetCode() == 9);
    }
    // The trail's view of memory: soft switches and the $CFFF release are not touched.
    uint8_t PeekForTrail(uint16_t address)
    {
        if ((address & 0xFF00) == 0xC000)
            return 0;
        if (address == 0xCFFF)
            return 0xFF;
        return mMemory.Read(address);
    }

    // ---- tables --------------------------------------------------------------------

    static constexpr std::array<Handler, 256> Make65C02Table();
    static constexpr std::array<Handler, 256> MakeNMOSTable();
    template <int32_t Kind>
    static constexpr std::array<Handler, 256> kHandlers = Kind == kKind65C02 ? Make65C02Table() : MakeNMOSTable();

    Memory& mMemory;
    AIIProcessorClock& mClock;
    IAIIProcessorHost* mHost;
    int32_t mKind;
    int64_t mUnitsPerCycle;
    bool mExecuting = false;
    uint8_t mLatched = 0;
    uint64_t mStop = 0; // where ExecuteUntil's current run of instructions ends

    IAIIInspectorEventHandler* mInspector = nullptr;
    std::deque<AIITrailEntry> mTrail;
    AIITrailEntry mTrailNext;
    bool mTrailPending = false;
};


// ---- decimal and binary arithmetic ---------------------------------------------------

// Decimal mode computes on the digits as written, so invalid BCD digits (A-F) have a
// defined result in A and C. The flags follow the chips (6502.org "Decimal Mode"
// tutorial, appendix A): the NMOS part takes Z from the binary sum and N and V from the
// sum after only the low digit is adjusted; the 65C02 takes N and Z from A, V as the NMOS
// part does, and spends one cycle more. In SBC, N, V and Z come from the binary
// difference on the NMOS part; the 65C02 keeps only V from it.
template <class Memory>
int AII6502Core<Memory>::DecimalADC(uint8_t m)
{
    const int a = mA;
    const int carry = mC;
    const int sum = (a & 0x0F) + (m & 0x0F) + 10 * ((a >> 4) + (m >> 4)) + carry;
    mC = sum > 99;
    mA = uint8_t(((sum / 10) % 10) * 16 + sum % 10);
    int low = (a & 0x0F) + (m & 0x0F) + carry;
    if (low >= 0x0A)
        low = ((low + 0x06) & 0x0F) + 0x10;
    const int lowAdjusted = int8_t(a & 0xF0) + int8_t(m & 0xF0) + low;
    mV = lowAdjusted < -128 || lowAdjusted > 127;
    if (mKind != kKind65C02) {
        mN = lowAdjusted & 0x80;
        mZ = uint8_t(a + m + carry) == 0;
        return 0;
    }
    SetNZ(mA);
    return 1;
}

template <class Memory>
int AII6502Core<Memory>::DecimalSBC(uint8_t m)
{
    const int a = mA;
    const int borrow = !mC;
    const int binary = a - m - borrow;
    mV = ((a ^ m) & (a ^ binary)) & 0x80;
    const int diff = 10 * ((a >> 4) - (m >> 4)) + (a & 0x0F) - (m & 0x0F) - borrow;
    mC = diff >= 0;
    const int e = diff >= 0 ? diff : diff + 100;
    mA = uint8_t(((e / 10) % 10) * 16 + e % 10);
    if (mKind != kKind65C02) {
        SetNZ(uint8_t(binary));
        return 0;
    }
    SetNZ(mA);
    return 1;
}

// ---- state ---------------------------------------------------------------------------

template <class Memory>
void AII6502Core<Memory>::Serialize(AIIStream& stream) const
{
    stream.WriteInt32(1);
    stream.WriteInt32(mKind);
    stream.WriteInt32(mA);
    stream.WriteInt32(mX);
    stream.WriteInt32(mY);
    stream.WriteInt32(mS);
    stream.WriteInt32(mPC);
    for (bool flag : {mC, mZ, mI, mD, mB, mV, mN})
        stream.WriteBool(flag);
}

template <class Memory>
void AII6502Core<Memory>::Deserialize(AIIStream& stream)
{
    if (stream.ReadInt32() != 1 || stream.ReadInt32() != mKind)
        AIIComputerPart::ThrowStateError();
    int32_t registers[5];
    for (int32_t& r : registers)
        r = stream.ReadInt32();
    bool flags[7];
    for (bool& f : flags)
        f = stream.ReadBool();
    const auto isByte = [](int32_t v) { return v >= 0 && v <= 0xFF; };
    if (!isByte(registers[0]) || !isByte(registers[1]) || !isByte(registers[2]) || registers[3] < 0x0100 ||
        registers[3] > 0x01FF || registers[4] < 0 || registers[4] > 0xFFFF)
        AIIComputerPart::ThrowStateError();
    mA = uint8_t(registers[0]);
    mX = uint8_t(registers[1]);
    mY = uint8_t(registers[2]);
    mS = uint16_t(registers[3]);
    mPC = uint16_t(registers[4]);
    mC = flags[0];
    mZ = flags[1];
    mI = flags[2];
    mD = flags[3];
    mB = flags[4];
    mV = flags[5];
    mN = flags[6];
}

// ---- the inspected instruction -------------------------------------------------------

template <class Memory>
template <int32_t Kind>
int AII6502Core<Memory>::ExecuteInspected()
{
    mExecuting = true;
    if (int maximum = 0; mInspector->GetTrailSettings(&maximum))
        AppendTrail(maximum, true);
    else
        mTrailPending = false;
    if (mHost && mHost->TakeSkipNextCheck()) {
        // The instruction a requested break stopped at runs once unchecked.
    } else if (const int reason = mInspector->CheckInstruction(mPC); reason != 0 && mHost) {
        StopForInspector(reason);
    }
    const uint16_t start = mPC;
    int cycles = 0;
    try {
        uint16_t pc = start;
        cycles = Execute<Kind>(pc);
        mPC = pc;
    } catch (const KXException& e) {
        if (!IsIOBreak(e) || !mHost) {
            mExecuting = false;
            throw;
        }
        // A soft-switch watch stopped the access before it happened: stop, then run the
        // whole instruction again without a second break for the same access.
        mPC = start;
        StopForInspector(e.GetCode());
        mHost->SetIOBreaksSuppressed(true);
        try {
            const uint8_t opcode = mMemory.Read(mPC++);
            cycles = kHandlers<Kind>[opcode](*this, mPC);
        } catch (...) {
            mHost->SetIOBreaksSuppressed(false);
            mExecuting = false;
            throw;
        }
        mHost->SetIOBreaksSuppressed(false);
    }
    mExecuting = false;
    if (mLatched)
        cycles += TakeLatchedInterrupts();
    return cycles;
}

template <class Memory>
void AII6502Core<Memory>::RecordTrail(bool snapshotNext)
{
    if (!mInspector)
        return;
    int maximum = 0;
    if (!mInspector->GetTrailSettings(&maximum)) {
        mTrailPending = false;
        return;
    }
    AppendTrail(maximum, snapshotNext);
}

template <class Memory>
void AII6502Core<Memory>::AppendTrail(int maximum, bool snapshotNext)
{
    // A host that asks for fewer than one entry still gets the latest one.
    const size_t limit = maximum < 1 ? 1 : size_t(maximum);
    if (mTrailPending) {
        mTrailNext.a = mA;
        mTrailNext.x = mX;
        mTrailNext.y = mY;
        mTrailNext.p = GetP();
        mTrailNext.s = uint8_t(mS);
        while (!mTrail.empty() && mTrail.size() >= limit)
            mTrail.pop_front();
        mTrail.push_back(mTrailNext);
        mTrailPending = false;
    }
    if (snapshotNext) {
        mTrailNext = AIITrailEntry{};
        mTrailNext.cycleCount = GetCycleCount();
        mTrailNext.pc = mPC;
        for (int i = 0; i < 3; ++i)
            mTrailNext.bytes[i] = PeekForTrail(uint16_t(mPC + i));
        mTrailPending = true;
    }
}

template <class Memory>
std::string AII6502Core<Memory>::TraceLine()
{
    char registers[64];
    std::snprintf(registers, sizeof registers, "A=%02X X=%02X Y=%02X P=%02X S=%02X", mA, mX, mY, GetP(),
                  unsigned(mS & 0xFF));
    std::string stack;
    if (mS == 0x01FF) {
        stack = "<empty stack>";
    } else {
        int shown = 0;
        for (unsigned address = mS + 1u; address <= 0x01FF && shown < 16; ++address, ++shown) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02X ", mMemory.Read(uint16_t(address)));
            stack += byte;
        }
    }
    const uint8_t opcode = mMemory.Read(mPC);
    const uint8_t b1 = mMemory.Read(uint16_t(mPC + 1));
    const uint8_t b2 = mMemory.Read(uint16_t(mPC + 2));
    char line[256];
    std::snprintf(line, sizeof line, "%s: %s; %04X: %02X(%s) %02X %02X", registers, stack.c_str(), mPC, opcode,
                  kAII6502OpcodeNames[opcode], b1, b2);
    return line;
}

// ---- handler tables ------------------------------------------------------------------

// The 65C02 table in opcode order, sixteen to a row (row = high nibble).
template <class Memory>
constexpr std::array<typename AII6502Core<Memory>::Handler, 256> AII6502Core<Memory>::Make65C02Table()
{
    using C = AII6502Core;
    using M = Mode;
    constexpr Handler U11 = &Skip<1, 1>;  // $x3, $xB: one byte, one cycle
    constexpr Handler U12 = &Skip<1, 2>;  // $x7, $xF: one byte, two cycles
    constexpr Handler U22 = &Skip<2, 2>;
    constexpr Handler U23 = &Skip<2, 3>;
    constexpr Handler U24 = &Skip<2, 4>;
    constexpr Handler U38 = &Skip<3, 8>;
    constexpr Handler U34 = &Skip<3, 4>;
    return {{
        // 0x
        &BRK, &Read<M::IndX, &C::OpORA>, U22, U11, &Modify<M::ZP, &C::OpTSB, false>, &Read<M::ZP, &C::OpORA>,
        &Modify<M::ZP, &C::OpASL, true>, U12, &PHP, &Read<M::Imm, &C::OpORA>, &Accumulator<&C::OpASL>, U11,
        &Modify<M::Abs, &C::OpTSB, false>, &Read<M::Abs, &C::OpORA>, &Modify<M::Abs, &C::OpASL, true>, U12,
        // 1x
        &Branch<&C::mN, false>, &Read<M::IndY, &C::OpORA>, &Read<M::IndZP, &C::OpORA>, U11,
        &Modify<M::ZP, &C::OpTRB, false>, &Read<M::ZPX, &C::OpORA>, &Modify<M::ZPX, &C::OpASL, true>, U12,
        &SetFlag<&C::mC, false>, &Read<M::AbsY, &C::OpORA>, &Accumulator<&C::OpINC>, U11,
        &Modify<M::Abs, &C::OpTRB, false>, &Read<M::AbsX, &C::OpORA>, &Modify<M::AbsX, &C::OpASL, true>, U12,
        // 2x
        &JSR, &Read<M::IndX, &C::OpAND>, U22, U11, &Read<M::ZP, &C::OpBIT>, &Read<M::ZP, &C::OpAND>,
        &Modify<M::ZP, &C::OpROL, true>, U12, &PLP, &Read<M::Imm, &C::OpAND>, &Accumulator<&C::OpROL>, U11,
        &Read<M::Abs, &C::OpBIT>, &Read<M::Abs, &C::OpAND>, &Modify<M::Abs, &C::OpROL, true>, U12,
        // 3x
        &Branch<&C::mN, true>, &Read<M::IndY, &C::OpAND>, &Read<M::IndZP, &C::OpAND>, U11,
        &Read<M::ZPX, &C::OpBIT>, &Read<M::ZPX, &C::OpAND>, &Modify<M::ZPX, &C::OpROL, true>, U12,
        &SetFlag<&C::mC, true>, &Read<M::AbsY, &C::OpAND>, &Accumulator<&C::OpDEC>, U11,
        &Read<M::AbsX, &C::OpBIT>, &Read<M::AbsX, &C::OpAND>, &Modify<M::AbsX, &C::OpROL, true>, U12,
        // 4x
        &RTI, &Read<M::IndX, &C::OpEOR>, U22, U11, U23, &Read<M::ZP, &C::OpEOR>, &Modify<M::ZP, &C::OpLSR, true>,
        U12, &PushRegister<&C::mA, kStackTagNone>, &Read<M::Imm, &C::OpEOR>, &Accumulator<&C::OpLSR>, U11,
        &JMPAbs, &Read<M::Abs, &C::OpEOR>, &Modify<M::Abs, &C::OpLSR, true>, U12,
        // 5x
        &Branch<&C::mV, false>, &Read<M::IndY, &C::OpEOR>, &Read<M::IndZP, &C::OpEOR>, U11, U24,
        &Read<M::ZPX, &C::OpEOR>, &Modify<M::ZPX, &C::OpLSR, true>, U12, &CLI, &Read<M::AbsY, &C::OpEOR>,
        &PushRegister<&C::mY, kStackTagPHY>, U11, U38, &Read<M::AbsX, &C::OpEOR>, &Modify<M::AbsX, &C::OpLSR, true>,
        U12,
        // 6x
        &RTS, &Read<M::IndX, &C::OpADC>, U22, U11, &Store<M::ZP, Reg::Zero>, &Read<M::ZP, &C::OpADC>,
        &Modify<M::ZP, &C::OpROR, true>, U12, &PullRegister<&C::mA>, &Read<M::Imm, &C::OpADC>,
        &Accumulator<&C::OpROR>, U11, &JMPInd, &Read<M::Abs, &C::OpADC>, &Modify<M::Abs, &C::OpROR, true>, U12,
        // 7x
        &Branch<&C::mV, true>, &Read<M::IndY, &C::OpADC>, &Read<M::IndZP, &C::OpADC>, U11,
        &Store<M::ZPX, Reg::Zero>, &Read<M::ZPX, &C::OpADC>, &Modify<M::ZPX, &C::OpROR, true>, U12,
        &SetFlag<&C::mI, true>, &Read<M::AbsY, &C::OpADC>, &PullRegister<&C::mY>, U11, &JMPAbsIndX,
        &Read<M::AbsX, &C::OpADC>, &Modify<M::AbsX, &C::OpROR, true>, U12,
        // 8x
        &BRA, &Store<M::IndX, Reg::A>, U22, U11, &Store<M::ZP, Reg::Y>, &Store<M::ZP, Reg::A>,
        &Store<M::ZP, Reg::X>, U12, &Step<&C::mY, -1>, &Read<M::Imm, &C::OpBITImm>, &Transfer<&C::mA, &C::mX>,
        U11, &Store<M::Abs, Reg::Y>, &Store<M::Abs, Reg::A>, &Store<M::Abs, Reg::X>, U12,
        // 9x
        &Branch<&C::mC, false>, &Store<M::IndY, Reg::A>, &Store<M::IndZP, Reg::A>, U11, &Store<M::ZPX, Reg::Y>,
        &Store<M::ZPX, Reg::A>, &Store<M::ZPY, Reg::X>, U12, &Transfer<&C::mA, &C::mY>, &Store<M::AbsY, Reg::A>,
        &TXS, U11, &Store<M::Abs, Reg::Zero>, &Store<M::AbsX, Reg::A>, &Store<M::AbsX, Reg::Zero>, U12,
        // Ax
        &Read<M::Imm, &C::OpLDY>, &Read<M::IndX, &C::OpLDA>, &Read<M::Imm, &C::OpLDX>, U11,
        &Read<M::ZP, &C::OpLDY>, &Read<M::ZP, &C::OpLDA>, &Read<M::ZP, &C::OpLDX>, U12, &Transfer<&C::mY, &C::mA>,
        &Read<M::Imm, &C::OpLDA>, &Transfer<&C::mX, &C::mA>, U11, &Read<M::Abs, &C::OpLDY>,
        &Read<M::Abs, &C::OpLDA>, &Read<M::Abs, &C::OpLDX>, U12,
        // Bx
        &Branch<&C::mC, true>, &Read<M::IndY, &C::OpLDA>, &Read<M::IndZP, &C::OpLDA>, U11,
        &Read<M::ZPX, &C::OpLDY>, &Read<M::ZPX, &C::OpLDA>, &Read<M::ZPY, &C::OpLDX>, U12,
        &SetFlag<&C::mV, false>, &Read<M::AbsY, &C::OpLDA>, &TSX, U11, &Read<M::AbsX, &C::OpLDY>,
        &Read<M::AbsX, &C::OpLDA>, &Read<M::AbsY, &C::OpLDX>, U12,
        // Cx
        &Read<M::Imm, &C::OpCPY>, &Read<M::IndX, &C::OpCMP>, U22, U11, &Read<M::ZP, &C::OpCPY>,
        &Read<M::ZP, &C::OpCMP>, &Modify<M::ZP, &C::OpDEC, false>, U12, &Step<&C::mY, 1>,
        &Read<M::Imm, &C::OpCMP>, &Step<&C::mX, -1>, &WaitOrStop, &Read<M::Abs, &C::OpCPY>,
        &Read<M::Abs, &C::OpCMP>, &Modify<M::Abs, &C::OpDEC, false>, U12,
        // Dx
        &Branch<&C::mZ, false>, &Read<M::IndY, &C::OpCMP>, &Read<M::IndZP, &C::OpCMP>, U11, U24,
        &Read<M::ZPX, &C::OpCMP>, &Modify<M::ZPX, &C::OpDEC, false>, U12, &SetFlag<&C::mD, false>,
        &Read<M::AbsY, &C::OpCMP>, &PushRegister<&C::mX, kStackTagPHX>, &WaitOrStop, U34,
        &Read<M::AbsX, &C::OpCMP>, &Modify<M::AbsX, &C::OpDEC, false>, U12,
        // Ex
        &Read<M::Imm, &C::OpCPX>, &Read<M::IndX, &C::OpSBC>, U22, U11, &Read<M::ZP, &C::OpCPX>,
        &Read<M::ZP, &C::OpSBC>, &Modify<M::ZP, &C::OpINC, false>, U12, &Step<&C::mX, 1>,
        &Read<M::Imm, &C::OpSBC>, &NOP, U11, &Read<M::Abs, &C::OpCPX>, &Read<M::Abs, &C::OpSBC>,
        &Modify<M::Abs, &C::OpINC, false>, U12,
        // Fx
        &Branch<&C::mZ, true>, &Read<M::IndY, &C::OpSBC>, &Read<M::IndZP, &C::OpSBC>, U11, U24,
        &Read<M::ZPX, &C::OpSBC>, &Modify<M::ZPX, &C::OpINC, false>, U12, &SetFlag<&C::mD, true>,
        &Read<M::AbsY, &C::OpSBC>, &PullRegister<&C::mX>, U11, U34, &Read<M::AbsX, &C::OpSBC>,
        &Modify<M::AbsX, &C::OpINC, false>, U12,
    }};
}

// The NMOS part shares every handler with the 65C02 except the 73 opcodes that only the
// 65C02 defines (or gives operand bytes or one cycle): on the NMOS part they are one-byte,
// two-cycle no-operations, as are its other undocumented opcodes ($x7, $xF).
template <class Memory>
constexpr std::array<typename AII6502Core<Memory>::Handler, 256> AII6502Core<Memory>::MakeNMOSTable()
{
    constexpr uint8_t k65C02Only[] = {
        0x04, 0x0C, 0x14, 0x1C,                                   // TSB, TRB
        0x12, 0x32, 0x52, 0x72, 0x92, 0xB2, 0xD2, 0xF2,           // (zp)
        0x34, 0x3C, 0x89,                                         // BIT zp,X abs,X #
        0x1A, 0x3A, 0x5A, 0x7A, 0xDA, 0xFA,                       // INA DEA PHY PLY PHX PLX
        0x64, 0x74, 0x9C, 0x9E, 0x7C, 0x80, 0xCB, 0xDB,           // STZ, JMP (abs,X), BRA, WAI, STP
        0x02, 0x22, 0x42, 0x62, 0x82, 0xC2, 0xE2, 0x44, 0x54, 0xD4, 0xF4, 0x5C, 0xDC, 0xFC,
        0x03, 0x0B, 0x13, 0x1B, 0x23, 0x2B, 0x33, 0x3B, 0x43, 0x4B, 0x53, 0x5B, 0x63, 0x6B, 0x73,
        0x7B, 0x83, 0x8B, 0x93, 0x9B, 0xA3, 0xAB, 0xB3, 0xBB, 0xC3, 0xD3, 0xE3, 0xEB, 0xF3, 0xFB,
    };
    static_assert(sizeof k65C02Only == 73);
    std::array<Handler, 256> table = Make65C02Table();
    for (uint8_t opcode : k65C02Only)
        table[opcode] = &NOP;
    return table;
}

