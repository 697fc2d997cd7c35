#pragma once

#include <climits>
#include <cstdint>

#include "core/AIIComputerPart.h"

class AIIPageDispatcher;

// The RESET, IRQ and NMI lines of the slot bus, open-collector lines that any card may
// pull low (1 released, 0 asserted), and the slots' interrupt priority daisy chain: the
// lowest slot that asserts IRQ blocks the slots above it.
class AIIBus final : public AIIComputerPart {
public:
    static constexpr int32_t kNoInterruptingSlot = INT_MAX;

    AIIBus(IAIIMachine* computer, AIIPageDispatcher* dispatcher)
        : AIIComputerPart(computer, AIIPartBus), mDispatcher(dispatcher) {}

    // Every change below is ignored while the computer is frozen.
    // Takes the machine lock itself. Releasing RESET also releases IRQ and NMI and frees
    // the interrupt chain; a change of the level reaches every part and the processor.
    void SetResetLine(int level);
    // Called with the machine lock held. Returns whether the level changed.
    bool SetIRQLine(int level);
    bool SetNMILine(int level);
    void SetInterruptingSlot(int slot, bool asserted);

    int32_t GetResetLevel() const { return mResetLevel; }
    int32_t GetIRQLevel() const { return mIRQLevel; }
    int32_t GetNMILevel() const { return mNMILevel; }
    int32_t GetInterruptingSlot() const { return mInterruptingSlot; }
    // Set when IRQ was asserted while the processor had interrupts disabled; the
    // processor takes it (and clears it) when it clears I.
    bool IsIRQPending() const { return mIRQPending; }
    void ClearIRQPending() { mIRQPending = false; }

    // The last byte that crossed the data bus; the processor stores every byte it reads.
    int32_t GetLastDataByte() const { return mLastDataByte; }
    void SetLastDataByte(uint8_t value) { mLastDataByte = value; }

    // The part's state, int32 2, the last data byte, the three levels, the interrupting
    // slot, the pending flag. Versions 1 (no pending flag) and 2 are read.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    int32_t mLastDataByte = 0;
    AIIPageDispatcher* mDispatcher;
    int32_t mResetLevel = 1;
    int32_t mIRQLevel = 1;
    int32_t mNMILevel = 1;
    int32_t mInterruptingSlot = kNoInterruptingSlot;
    bool mIRQPending = false;
};
