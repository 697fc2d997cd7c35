#pragma once

#include <cstdint>
#include <span>

#include "cards/IZ80Bus.h"

// The 23 fields of a Z80 core, in the order of its saved register block. Register pairs
// hold their 16-bit value in the low half (high register in bits 8-15).
struct Z80Registers {
    int32_t AF, BC, DE, HL, IX, IY, PC, SP;
    int32_t AF2, BC2, DE2, HL2;    // the alternate set
    int32_t IFF1, IFF2;
    int32_t halted;
    int32_t IM;
    int32_t I;
    int32_t R;                     // counts opcode fetches; bits 0-6 are what LD A,R sees
    int32_t R7;                    // the last value of LD R,A; supplies bit 7 of LD A,R
    int32_t runFlag;               // set by Execute; nothing reads it
    int32_t interruptPeriod;       // added to the counter after Execute; 0 in this machine
    int32_t counter;               // T-states left in the current budget
    int32_t pendingInterrupt;      // data byte of a request taken after EI; -2 NMI, -1 none
};

// A table-driven Z80 executing against an IZ80Bus and counting T-states. It runs the
// documented instruction set with the documented S, Z, H, P/V, N and C flags (bits 5 and
// 3 of F are cleared rather than computed, except by DAA) plus the common undocumented
// forms and flags: SLL, the IX/IY halves, the ED mirrors, every DDCB/FDCB opcode (the
// register copies of its results included), BIT's P/V and the block I/O flags.
class Z80CPP {
public:
    static constexpr int kRegisterBlockSize = 92;

    explicit Z80CPP(IZ80Bus& bus);
    virtual ~Z80CPP();
    Z80CPP(const Z80CPP&) = delete;
    Z80CPP& operator=(const Z80CPP&) = delete;

    // PC 0, SP $F000, interrupts off, IM 0, every other register 0 and R at random.
    void Reset();
    // One instruction with its prefixes; returns its T-states. A DD or FD prefix before
    // an opcode without an indexed form costs 4 T-states more; before another DD or FD
    // it is a step of its own.
    int Step();
    // Runs until the budget is spent (or HALT); returns the T-states used.
    int Execute(int budget);
    // value: -1 nothing, -2 NMI, otherwise the data byte of a maskable interrupt.
    void Interrupt(int value);

    void SaveRegisters(std::span<uint8_t, kRegisterBlockSize> block) const;
    // Out-of-range fields are masked to what the instruction tables accept, so a damaged
    // state cannot index past a table; every value a running core produces stays intact.
    void RestoreRegisters(std::span<const uint8_t, kRegisterBlockSize> block);

    Z80Registers& Registers() { return mRegs; }
    const Z80Registers& Registers() const { return mRegs; }

private:
    friend struct Z80Ops;

    Z80Registers mRegs;
    IZ80Bus* mBus;
    // True while a mode 0 interrupt executes its data byte: an EI there must not take
    // the same request again (with $FB as the byte that would recurse without end).
    bool mAcceptingInterrupt = false;
};
