#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <span>

#include "cards/AIICardThread.h"
#include "cards/AIIPeripheralCard.h"

class IAIIDiskDrive;

// The Disk II controller: sixteen soft switches at $C0n0-$C0nF drive the head stepper's
// four magnets, the motor, the drive selection and the read/write logic of the data
// register; the 256-byte boot firmware is the slot ROM. Nibble diskettes are read and
// written a nibble at a time; bit-stream diskettes go bit by bit through a model of the
// card's shift register. The motor keeps running 1.25 s after the program switches it off
// (the controller's monostable, Apple II Reference Manual, Disk II), timed on a thread of
// the card's own.
class AIIDiskIICard final : public AIIPeripheralCard {
public:
    static constexpr std::chrono::milliseconds kMotorOffDelay{1250};

    // firmware: 256 bytes (the real controller's, or our own boot firmware).
    AIIDiskIICard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                  AIIPageDispatcher* dispatcher, int slot, std::span<const uint8_t> firmware);
    ~AIIDiskIICard() override;

    // number 1 or 2; any other number is ignored.
    void SetDrive(IAIIDiskDrive* drive, int number);
    IAIIDiskDrive* GetDrive(int number) const
    {
        return (number == 1 || number == 2) ? mDrives[number - 1] : nullptr;
    }

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    // RESET asserted: the motor stops at once, the read/write logic clears.
    void Reset(int level) override;
    void Start() override;
    void Stop(bool machineLockHeld) override;
    void Suspend() override;
    void Resume() override;
    void DetachDevices() override;

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    // For tests: the generator of the random bits read after a run of zero bits.
    void SeedRandomBits(uint32_t seed) { mRandom.seed(seed); }
    bool IsMotorOn();
    int GetSelectedDrive() const { return mSelected; }
    int GetCurrentPhase(int drive) const { return mSteppers[drive].phase; }

private:
    enum Mode : int32_t { kRead = 1, kWrite = 2 };
    enum Operation : int32_t { kNone = 0, kOpRead = 1, kOpWrite = 2 };
    enum Request : int32_t { kNoRequest = 0, kImmediate = 1, kDelayed = 2 };

    struct Stepper {
        int32_t phase = 0;
        std::array<bool, 4> magnets{};
    };

    // One switch access; returns whether it gave data.
    bool Access(uint16_t address, bool isWrite, uint8_t value, uint8_t& data);
    bool LatchAccess(IAIIDiskDrive* drive, bool bitStream, uint64_t now, uint8_t& data);
    uint8_t NibbleRead(IAIIDiskDrive* drive, uint64_t now);
    void NibbleWrite(IAIIDiskDrive* drive, uint64_t now);
    uint8_t BitRead(IAIIDiskDrive* drive, uint64_t now);
    void BitWrite(IAIIDiskDrive* drive, uint64_t now);
    void FlushWrite(IAIIDiskDrive* drive, uint64_t now);
    void MoveHead(int address, IAIIDiskDrive* drive, uint64_t now);
    void MotorOn(uint64_t now);
    void RequestMotorOff(Request request, uint64_t now);
    void SelectDrive(int drive, uint64_t now);
    void ClearReadPath(); // with a new drive or motor start
    void MotorOffPass();

    void WriteLatchBlock(AIIStream& stream);
    void ReadLatchBlock(AIIStream& stream);

    int32_t mSelected = 0;
    std::array<IAIIDiskDrive*, 2> mDrives{}; // not owned; card mutex
    bool mMotorOn = false;                   // card mutex
    int32_t mRequest = kNoRequest;           // card mutex
    uint64_t mRequestGeneration = 0;         // card mutex: a new request is a new delay
    // The delay of a pending delayed request that a freeze interrupted: what is left of it.
    std::chrono::steady_clock::duration mDelayLeft{};
    bool mDelayInterrupted = false;

    uint16_t mDataRegister = 0;
    uint8_t mWriteLatch = 0;
    int32_t mMode = kRead;
    bool mQ6 = false;
    uint64_t mLastLatchCycle = 0;
    int32_t mLastOperation = kNone;
    uint8_t mNibbleLatch = 0;
    bool mNibbleValid = false;
    int64_t mWriteStartCycle = -1;
    uint32_t mZeroBitRun = 0;
    int32_t mPendingOne = 0;
    std::array<Stepper, 2> mSteppers{};
    std::minstd_rand mRandom{0x2B1D};

    std::mutex mMutex;
    std::condition_variable mCondition;
    AIICardThread mThread{mComputer, mMutex, mCondition}; // last: stops before the rest goes
};
