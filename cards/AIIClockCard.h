#pragma once

#include <condition_variable>
#include <mutex>
#include <span>

#include "cards/AIICardThread.h"
#include "cards/AIIPeripheralCard.h"

// A real-time clock card that counts seconds since the start of the year and interrupts
// once per wall-clock second when enabled.
class AIIClockCard final : public AIIPeripheralCard {
public:
    AIIClockCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                 AIIPageDispatcher* dispatcher, int slot, std::span<const uint8_t> image);
    ~AIIClockCard() override;

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    void Reset(int level) override;
    void DetachDevices() override {}

    void Start() override;
    void Stop(bool machineLockHeld) override;
    void Suspend() override;
    void Resume() override;

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    bool IsInterruptPending() const { return mPending; }

private:
    void TickPass();
    void RaiseInterrupt();

    bool mInterruptEnabled = false; // card mutex
    bool mPending = false;          // machine lock
    bool mDeadlineValid = false;    // card thread only
    std::chrono::steady_clock::time_point mDeadline;
    std::mutex mMutex;
    std::condition_variable mCondition;
    AIICardThread mThread{mComputer, mMutex, mCondition}; // last: stops before the rest goes
};
