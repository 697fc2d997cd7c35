#pragma once

#include <string>

#include "core/AII6502Core.h"
#include "core/AIIBus.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIProcessor.h"
#include "core/AIIRamMemory.h"
#include "core/IAIIProcessorLines.h"

// How the 6502 reaches the machine: every operand and data byte outside zero page and
// stack through the page map, each stored as the bus's last data byte (a part that drives
// nothing leaves the byte the bus held, as an undriven data bus does); zero page and stack
// through the RAM's direct operations; and the bus's IRQ-pending flag. One table lookup
// and one virtual call per mapped access, one virtual call per direct access.
class AII6502MachineMemory {
public:
    AII6502MachineMemory(AIIPageDispatcher& pages, AIIBus& bus, AIIRamMemory& ram)
        : mPages(pages), mBus(bus), mRam(ram)
    {
    }

    uint8_t Read(uint16_t address)
    {
        uint8_t value = uint8_t(mBus.GetLastDataByte());
        mPages.Read(address, value);
        mBus.SetLastDataByte(value);
        return value;
    }
    void Write(uint16_t address, uint8_t value)
    {
        mBus.SetLastDataByte(value);
        mPages.Write(address, value);
    }
    uint8_t ReadDirect(uint16_t address) { return mRam.ReadDirect(address); }
    void WriteDirect(uint16_t address, uint8_t value) { mRam.WriteDirect(address, value); }
    void PushStack(uint16_t address, uint8_t value, uint8_t tag) { mRam.PushStack(address, value, tag); }
    uint8_t PullStack(uint16_t address) { return mRam.PullStack(address); }
    bool TakeIRQPending()
    {
        if (!mBus.IsIRQPending())
            return false;
        mBus.ClearIRQPending();
        return true;
    }

private:
    AIIPageDispatcher& mPages;
    AIIBus& mBus;
    AIIRamMemory& mRam;
};

// The machine's main processor: an NMOS 6502 (kind 0) or a 65C02 (kind 1) at the
// configured speed, on its own thread, taking the bus lines from the page dispatcher.
class AII6502Processor final : public AIIProcessor, public IAIIProcessorLines {
public:
    using Core = AII6502Core<AII6502MachineMemory>;

    // Speed: mhz x 1,023,000 Hz.
    AII6502Processor(int32_t kind, IAIIProcessorHost* computer, AIIProcessorClock& clock, AIIPageDispatcher& pages,
                     AIIBus& bus, AIIRamMemory& ram, int mhz);
    ~AII6502Processor() override;

    // The registers, flags, kind and trail, as the inspector reads and writes them.
    Core& GetCore() { return mCore; }

    // Bus lines, from the page dispatcher (machine lock held).
    bool SetIRQLevel(int level) override { return mCore.SetIRQLevel(level); }
    void SetNMILevel(int level) override { mCore.SetNMILevel(level); }
    void SetResetLevel(int level) override { AIIProcessor::SetResetLevel(level); }

    int GetCardSlot() const override { return -1; }
    void ExecuteUntil(uint64_t end) override { mCore.ExecuteUntil(end); }
    // Registers 0 (I clear too), S = $01FF, PC from the RESET vector; the clock restarts
    // and this processor runs the machine.
    void ResetAndRun() override;
    void Reset();

    std::string TraceLine() override { return mCore.TraceLine(); }
    std::string AddressNote() override { return Core::AddressNote(); }

    // The processor part's state, then the registers.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    AII6502MachineMemory mMemory;
    Core mCore;
};
