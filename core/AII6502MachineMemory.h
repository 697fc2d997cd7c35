#pragma once

#include <cstdint>

#include "core/AIIBus.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIRamMemory.h"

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
