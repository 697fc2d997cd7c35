#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/AIIAddressbusObserver.h"
#include "core/IAIIMachine.h"
#include "core/IAIIProcessorLines.h"

namespace quenby::test {

// A computer stand-in for parts tested on their own: a model, a freeze flag and a
// recursive machine lock that counts its depth.
class TestMachine final : public IAIIMachine {
public:
    explicit TestMachine(int model = 1) : mModel(model) {}

    int GetComputerType() override { return mModel; }
    bool IsFrozen() override
    {
        std::lock_guard<std::recursive_mutex> guard(mMutex);
        return mFrozen;
    }
    void Lock() override
    {
        mMutex.lock();
        ++mDepth;
    }
    void Unlock() override
    {
        --mDepth;
        mMutex.unlock();
    }

    uint64_t GetCycleCount() override { return cycles; }
    uint64_t GetClockUnits() override { return cycles * 40; }
    uint64_t GetEmulatedMicroseconds() override { return cycles * 1000 / 1023; }
    float GetKeyboardDelay() override { return keyboardDelay; }
    int GetSpeedMode() override { return speedMode; }
    bool IsIdle() override { return idle; }
    void SetIdle(bool value) override { idle = value; }
    void KeepRealTimeAlways() override { realTimeCalls.push_back(-1); }
    void KeepRealTimeFor(double seconds) override { realTimeCalls.push_back(seconds); }
    void EndRealTimeWindow() override { realTimeCalls.push_back(0); }
    uint8_t FloatingBusValue() override { return floatingBus; }
    void RegisterEmulationThread() override { ++registeredThreads; }
    void UnregisterEmulationThread() override { --registeredThreads; }
    bool PassFreezeGate() override { return false; }

    // What the stand-in answers, set by the test.
    uint64_t cycles = 0;
    float keyboardDelay = 0;
    int speedMode = 0;
    bool idle = false;
    uint8_t floatingBus = 0xA0;
    int registeredThreads = 0;
    // Real-time window calls: -1 always, 0 end, else the seconds asked for.
    std::vector<double> realTimeCalls;

    void SetFrozen(bool frozen)
    {
        std::lock_guard<std::recursive_mutex> guard(mMutex);
        mFrozen = frozen;
    }
    int GetLockDepth() const { return mDepth; }

private:
    int mModel;
    bool mFrozen = false;
    int mDepth = 0;
    std::recursive_mutex mMutex;
};

// A part that answers every read with one byte and records what reaches it. As a slot
// card (types 0-7) it says it is a peripheral card and keeps its interrupt-chain flag.
class TestObserver final : public AIIAddressbusObserver {
public:
    TestObserver(IAIIMachine* machine, int32_t partType, uint8_t value)
        : AIIAddressbusObserver(machine, partType), mValue(value) {}

    void Read(uint16_t address, uint8_t& value) override
    {
        reads.push_back(address);
        value = mValue;
    }
    void Write(uint16_t address, uint8_t value) override { writes.push_back({address, value}); }
    void Reset(int level) override { resets.push_back(level); }
    bool IsPeripheralCard() const override { return mPartType >= 0 && mPartType <= 7 && isCard; }
    void SetInterruptChainFlag(bool blocked) override { chainBlocked = blocked; }

    struct WriteRecord {
        uint16_t address;
        uint8_t value;
        bool operator==(const WriteRecord&) const = default;
    };
    bool isCard = true;
    bool chainBlocked = false;
    std::vector<uint16_t> reads;
    std::vector<WriteRecord> writes;
    std::vector<int> resets;

private:
    uint8_t mValue;
};

// The processor's inputs as the page dispatcher drives them.
class TestProcessorLines final : public IAIIProcessorLines {
public:
    bool SetIRQLevel(int level) override
    {
        irqLevels.push_back(level);
        return level != 0 || interruptsEnabled;
    }
    void SetNMILevel(int level) override { nmiLevels.push_back(level); }
    void SetResetLevel(int level) override { resetLevels.push_back(level); }

    bool interruptsEnabled = true;
    std::vector<int> irqLevels;
    std::vector<int> nmiLevels;
    std::vector<int> resetLevels;
};

} // namespace quenby::test
