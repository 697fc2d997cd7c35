#pragma once

#include <cstdint>

#include "cards/IZ80Bus.h"
#include "cards/Z80CPP.h"
#include "core/AIIProcessor.h"

class AIIStream;

// The Z80 of a Z80 card: a processor with a thread of its own that runs the Z80 core on
// the card's bus, one instruction at a time, advancing the machine clock by its T-states.
// It has no instruction trail and no breakpoints. The card hands the machine back and
// forth with Pause/Resume; the core is reset whenever the thread starts.
class AIIZ80Processor : public AIIProcessor {
public:
    static constexpr int32_t kKindZ80 = 2;

    // The card's clock: 2.046 MHz below a setting of 3 MHz, else 4.092 MHz, so the
    // machine clock counts 20 or 10 units per T-state.
    static int64_t SpeedForSetting(int z80MHz) { return z80MHz < 3 ? 2046000 : 4092000; }

    AIIZ80Processor(IAIIProcessorHost* host, AIIProcessorClock& clock, IZ80Bus& bus, int slot, int z80MHz);
    ~AIIZ80Processor() override;

    int GetCardSlot() const override { return mSlot; }
    // Machine lock held, on the processor's thread.
    void ExecuteUntil(uint64_t units) override;
    void ResetAndRun() override;

    // The processor's state: the part's version and type, the processor's version, the
    // Z80's version, then the core's 92-byte register block.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    Z80CPP& Core() { return mCore; }

    // After a hand-over pause, on the Z80 thread: when the pause ended because the thread
    // is being stopped, the current slice ends with the instruction that handed over,
    // so that no further instruction runs (and hands over again) while it stops.
    void LeaveSliceIfStopping()
    {
        if (IsStopRequested())
            mLeaveSlice = true;
    }

private:
    int RunAfterIOBreak(const Z80Registers& before, int reason);

    int mSlot;
    Z80CPP mCore;
    bool mLeaveSlice = false; // Z80 thread only
};
