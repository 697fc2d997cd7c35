#pragma once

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
