#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>

#include "cards/AIICardThread.h"
#include "cards/AIIPeripheralCard.h"

class AIIPrefs;

// A clock card built around a serial calendar chip (uPD1990 style): the program strobes
// commands into the chip and clocks a 40-bit register in and out one bit at a time. The
// chip also has a square-wave output that the card turns into interrupts.
class AIIThunderClockCard final : public AIIPeripheralCard {
public:
    AIIThunderClockCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                        AIIPageDispatcher* dispatcher, int slot, std::span<const uint8_t> image,
                        const AIIPrefs& configuration);
    ~AIIThunderClockCard() override;

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    void Reset(int level) override;
    void DetachDevices() override {}
    void ApplyCardOptions(const AIIDictionary& options) override;

    void Start() override;
    void Stop(bool machineLockHeld) override;
    void Suspend() override;
    void Resume() override;

    // Version 3; versions 1 and 2 (a period of 10^9 / rate ns and no cycle period) are read.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    bool IsInterruptPending() const { return mPending; }
    int32_t GetPeriodNanoseconds();

    // The weekday (0 Sunday) of a date by Sakamoto's method.
    static int Weekday(int year, int month, int day);
    // The year of a date that the chip holds without one: the first year from 1970 to
    // 2037 whose calendar gives the stored weekday to that month and day, preferring the
    // host year's leap-ness; the host year when none matches or the month is not 1-12.
    static int DeriveYear(int month, int day, int weekday, int hostYear);

private:
    void Execute(int command);
    void SetRate(int rate);
    void InterruptPass();
    void RaiseInterrupt();

    int32_t mControl = 0;
    // [0] month << 4 | weekday, then day, hour, minute, second in BCD.
    std::array<uint8_t, 5> mRegister{};
    bool mShiftMode = false;
    int32_t mOffset = 0;
    bool mEnableSetting = false;
    int32_t mPeriodNs = 0;       // card mutex
    double mPeriodCycles = 0;    // card mutex
    bool mInterruptEnabled = false; // card mutex
    bool mPending = false;          // machine lock
    bool mDeadlineValid = false;    // card thread only
    std::chrono::steady_clock::time_point mDeadline;
    std::mutex mMutex;
    std::condition_variable mCondition;
    AIICardThread mThread{mComputer, mMutex, mCondition}; // last: stops before the rest goes
};
