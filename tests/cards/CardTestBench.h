#pragma once

// Stand-ins for card tests: a machine whose cycle count, stack pointer and clock a test
// sets or a running 6502 drives, with a freeze gate that parks threads; and a small
// machine of page dispatcher, bus, 48 KB of RAM and a writable "ROM" at $D000-$FFFF on
// which the 6502 engine runs card firmware.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/AII6502Core.h"
#include "core/AIIBus.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIProcessorClock.h"
#include "core/AIIRamMemory.h"
#include "core/AIIVBLDispatcher.h"
#include "core/IAIIMachine.h"

namespace quenby::test {

class CardTestMachine final : public IAIIMachine {
public:
    int GetComputerType() override { return 1; }
    bool IsFrozen() override
    {
        std::lock_guard<std::mutex> guard(mGateMutex);
        return mFrozen;
    }
    void Lock() override { mMutex.lock(); }
    void Unlock() override { mMutex.unlock(); }

    uint64_t GetCycleCount() override { return cycleSource ? cycleSource() : cycles; }
    uint8_t GetProcessorStackPointer() override { return stackSource ? stackSource() : stackPointer; }
    void AdvanceClock(uint64_t units) override
    {
        advancedUnits += units;
        if (advanceSink)
            advanceSink(units);
    }

    AIIRamMemory* GetMemory() override { return ramPart; }
    void AddVBLObserver(IAIIVBLObserver* observer) override
    {
        if (vbl)
            vbl->AddObserver(observer);
    }
    void RemoveVBLObserver(IAIIVBLObserver* observer) override
    {
        if (vbl)
            vbl->RemoveObserver(observer);
    }
    uint8_t PeekKeyboardLatch() override { return keyboardLatch; }

    void RegisterEmulationThread() override
    {
        std::lock_guard<std::mutex> guard(mGateMutex);
        ++mThreads;
    }
    void UnregisterEmulationThread() override
    {
        std::lock_guard<std::mutex> guard(mGateMutex);
        --mThreads;
    }
    // Called with the machine lock held, as the computer's gate is: parks the thread while
    // a freeze is on, with the machine lock released.
    bool PassFreezeGate() override
    {
        std::unique_lock<std::mutex> gate(mGateMutex);
        if (!mFrozen)
            return false;
        ++mParked;
        mGateCondition.notify_all();
        Unlock();
        mGateCondition.wait(gate, [this] { return !mFrozen; });
        --mParked;
        gate.unlock();
        Lock();
        return true;
    }

    void SetFrozen(bool frozen)
    {
        {
            std::lock_guard<std::mutex> guard(mGateMutex);
            mFrozen = frozen;
        }
        mGateCondition.notify_all();
    }
    // Waits until count threads sit in the gate (false after two seconds).
    bool WaitParked(int count)
    {
        std::unique_lock<std::mutex> gate(mGateMutex);
        return mGateCondition.wait_for(gate, std::chrono::seconds(2), [&] { return mParked >= count; });
    }
    int RegisteredThreads()
    {
        std::lock_guard<std::mutex> guard(mGateMutex);
        return mThreads;
    }

    uint64_t cycles = 0;
    uint8_t stackPointer = 0xFF;
    uint64_t advancedUnits = 0;
    std::function<uint64_t()> cycleSource;
    std::function<uint8_t()> stackSource;
    std::function<void(uint64_t)> advanceSink;
    // The parts cards may ask for: the bench's RAM, a VBL dispatcher a test owns, the
    // keyboard latch.
    AIIRamMemory* ramPart = nullptr;
    AIIVBLDispatcher* vbl = nullptr;
    uint8_t keyboardLatch = 0;

private:
    std::recursive_mutex mMutex;
    std::mutex mGateMutex;
    std::condition_variable mGateCondition;
    bool mFrozen = false;
    int mParked = 0;
    int mThreads = 0;
};

// $D000-$FFFF as plain bytes that a test fills (the machine ROM's part type).
class TestRom final : public AIIAddressbusObserver {
public:
    explicit TestRom(IAIIMachine* machine) : AIIAddressbusObserver(machine, AIIPartROM) { bytes.fill(0); }
    void Read(uint16_t address, uint8_t& value) override
    {
        if (address >= 0xD000)
            value = bytes[address - 0xD000];
    }
    void Write(uint16_t, uint8_t) override {}
    void Reset(int) override {}
    std::array<uint8_t, 0x3000> bytes;
};

// A small machine: page dispatcher, bus, 48 KB RAM, TestRom, and a 6502 engine whose
// memory is the page dispatcher.
class CardTestBench {
public:
    struct Memory {
        CardTestBench* bench;
        uint8_t Read(uint16_t address)
        {
            uint8_t value = 0;
            bench->dispatcher.Read(address, value);
            bench->bus.SetLastDataByte(value);
            return value;
        }
        void Write(uint16_t address, uint8_t value) { bench->dispatcher.Write(address, value); }
        uint8_t ReadDirect(uint16_t address) { return Read(address); }
        void WriteDirect(uint16_t address, uint8_t value) { Write(address, value); }
        void PushStack(uint16_t address, uint8_t value, uint8_t) { Write(address, value); }
        uint8_t PullStack(uint16_t address) { return Read(address); }
        bool TakeIRQPending() { return false; }
    };

    explicit CardTestBench(int32_t kind = kKindNMOS6502)
        : dispatcher(1, &machine),
          bus(&machine, &dispatcher),
          ram(&machine, 48),
          rom(&machine),
          memory{this},
          cpu(kind, memory, clock, 40)
    {
        dispatcher.AttachObserver(&ram);
        dispatcher.AttachObserver(&rom);
        machine.cycleSource = [this] { return cpu.GetCycleCount(); };
        machine.stackSource = [this] { return uint8_t(cpu.mS); };
        machine.advanceSink = [this](uint64_t units) { clock.Advance(units); };
        machine.ramPart = &ram;
    }

    void Poke(uint16_t address, uint8_t value) { dispatcher.Write(address, value); }
    uint8_t Peek(uint16_t address)
    {
        uint8_t value = 0;
        dispatcher.Read(address, value);
        return value;
    }
    // Runs until PC reaches stop or the cycle budget is spent; true when it reached stop.
    bool RunUntil(uint16_t stop, uint64_t maxCycles)
    {
        const uint64_t end = cpu.GetCycleCount() + maxCycles;
        AIIMachineLockGuard lock(&machine);
        while (cpu.mPC != stop) {
            if (cpu.GetCycleCount() >= end)
                return false;
            clock.Advance(uint64_t(cpu.ExecuteInstruction()) * 40);
        }
        return true;
    }

    CardTestMachine machine;
    AIIPageDispatcher dispatcher;
    AIIBus bus;
    AIIRamMemory ram;
    TestRom rom;
    AIIProcessorClock clock;
    Memory memory;
    AII6502Core<Memory> cpu;
};

} // namespace quenby::test
