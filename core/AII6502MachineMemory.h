#pragma once

#include <cstdint>

#include "core/AIIBus.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIRamMemory.h"

// How the 6502 reaches the machine: every operand and data byte outside zero page and
// stack through the page map, each stored as the bus's last data byte (a part that drives
// nothing leaves the byte the bus held, as an undriven data bus does); zero page and stack
// through the RAM's direct operations; and the bus's IRQ-pending flag.
//
// The hot path: a page that is plain memory in the current banking is read or written
// through the page dispatcher's direct pages, a table lookup and a byte, as is a soft switch
// that only reports a state; every other access (switches with side effects, cards) costs a
// table lookup and one virtual call.
class AII6502MachineMemory {
public:
    AII6502MachineMemory(AIIPageDispatcher& pages, AIIBus& bus, AIIRamMemory& ram)
        : mPages(pages), mBus(bus), mRam(ram)
    {
        mPages.KeepDirectPagesIn(&mDirect);
    }
    ~AII6502MachineMemory() { mPages.KeepDirectPagesIn(nullptr); }
    AII6502MachineMemory(const AII6502MachineMemory&) = delete;
    AII6502MachineMemory& operator=(const AII6502MachineMemory&) = delete;

    // The byte a read finds without a part: a plain page's, or that of a soft switch that
    // only reports a state; null when the read must go through the page's part.
    const uint8_t* DirectByte(uint16_t address) const
    {
        if (const uint8_t* page = mDirect.read[address >> 8]) [[likely]]
            return page + (address & 0xFF);
        if ((address >> 8) == 0xC0)
            return mDirect.softSwitchRead[address & 0xFF];
        return nullptr;
    }
    uint8_t* DirectWriteByte(uint16_t address) const
    {
        uint8_t* page = mDirect.write[address >> 8];
        return page ? page + (address & 0xFF) : nullptr;
    }
    // A byte that crosses the data bus, which keeps it as its last.
    uint8_t Driven(uint8_t value)
    {
        mBus.SetLastDataByte(value);
        return value;
    }

    uint8_t Read(uint16_t address)
    {
        if (const uint8_t* byte = DirectByte(address)) [[likely]]
            return Driven(*byte);
        return ReadThroughPart(address);
    }
    void Write(uint16_t address, uint8_t value)
    {
        if (uint8_t* byte = DirectWriteByte(address)) [[likely]] {
            *byte = Driven(value);
            return;
        }
        WriteThroughPart(address, value);
    }
    // The ways through the parts, out of line so that the direct paths stay small.
    [[gnu::noinline]] uint8_t ReadThroughPart(uint16_t address)
    {
        uint8_t value = uint8_t(mBus.GetLastDataByte());
        mPages.Read(address, value);
        mBus.SetLastDataByte(value);
        return value;
    }
    [[gnu::noinline]] void WriteThroughPart(uint16_t address, uint8_t value)
    {
        mBus.SetLastDataByte(value);
        mPages.Write(address, value);
    }
    uint8_t ReadDirect(uint16_t address)
    {
        if (const uint8_t* zeroPage = mDirect.zeroPage) [[likely]]
            return zeroPage[address & 0x1FF];
        return ReadDirectThroughRAM(address);
    }
    void WriteDirect(uint16_t address, uint8_t value)
    {
        if (uint8_t* zeroPage = mDirect.zeroPage) [[likely]]
            zeroPage[address & 0x1FF] = value;
        else
            WriteDirectThroughRAM(address, value);
    }
    void PushStack(uint16_t address, uint8_t value, uint8_t tag)
    {
        if (uint8_t* zeroPage = mDirect.zeroPage) [[likely]] {
            zeroPage[0x100 | (address & 0xFF)] = value;
            mDirect.stackTags[address & 0xFF] = tag;
        } else {
            PushStackThroughRAM(address, value, tag);
        }
    }
    uint8_t PullStack(uint16_t address)
    {
        if (uint8_t* zeroPage = mDirect.zeroPage) [[likely]] {
            mDirect.stackTags[address & 0xFF] = 0;
            return zeroPage[0x100 | (address & 0xFF)];
        }
        return PullStackThroughRAM(address);
    }
    bool TakeIRQPending()
    {
        if (!mBus.IsIRQPending())
            return false;
        mBus.ClearIRQPending();
        return true;
    }

private:
    // Zero page and stack of a RAM that offers no pointer to them.
    [[gnu::noinline]] uint8_t ReadDirectThroughRAM(uint16_t address) { return mRam.ReadDirect(address); }
    [[gnu::noinline]] void WriteDirectThroughRAM(uint16_t address, uint8_t value) { mRam.WriteDirect(address, value); }
    [[gnu::noinline]] void PushStackThroughRAM(uint16_t address, uint8_t value, uint8_t tag)
    {
        mRam.PushStack(address, value, tag);
    }
    [[gnu::noinline]] uint8_t PullStackThroughRAM(uint16_t address) { return mRam.PullStack(address); }

    // Kept current by the page dispatcher.
    AIIPageDispatcher::DirectPages mDirect;
    AIIPageDispatcher& mPages;
    AIIBus& mBus;
    AIIRamMemory& mRam;
};
