#pragma once

#include <cstdint>

#include "core/IAIIDevice.h"

class AIIStream;

// The host's 5.25-inch drive behind a Disk II controller. Cycles are the processor's
// elapsed cycle count, which never decreases; the disk passes one nibble under the head
// every 32 cycles and one flux bit every 4.
class IAIIDiskDrive : public IAIIDevice {
public:
    // True: the bit operations serve the inserted medium (an empty drive too).
    virtual bool IsBitStream() = 0;
    // One half-track inward, outward.
    virtual void StepUp(uint64_t cycle) = 0;
    virtual void StepDown(uint64_t cycle) = 0;
    // The half-track the head stands on; -1 when the drive does not tell.
    virtual int32_t HeadHalfTrack() { return -1; }
    virtual void MotorOn(uint64_t cycle) = 0;
    virtual void MotorOff(uint64_t cycle) = 0;
    virtual bool IsWriteProtected() = 0;
    // The flux bits that passed between the cycles, at most maximum of them (the latest;
    // overflow set when more passed); the earliest delivered bit is the most significant
    // of the count low bits.
    virtual uint32_t ReadBits(uint64_t fromCycle, uint64_t toCycle, int32_t maximum, int32_t& count,
                              bool& overflow) = 0;
    // Zero bits up to toCycle, then the value's 8 bits, most significant first.
    virtual void WriteBits(uint64_t fromCycle, uint64_t toCycle, uint8_t value) = 0;
    virtual void SkipBits(uint64_t fromCycle, uint64_t toCycle) = 0;
    // The nibble under the head; the next call gives the next one.
    virtual uint8_t ReadNibble(uint64_t cycle) = 0;
    virtual void WriteNibble(uint8_t value, uint64_t cycle) = 0;
    virtual void AdvanceTo(uint64_t cycle) = 0;
    virtual void Serialize(AIIStream& stream) = 0;
    virtual void Deserialize(AIIStream& stream) = 0;
};
