#pragma once

#include <cstdint>

class AIIAY8910;
class AIIStream;

// One 6522-type interface adapter of the sound card: port A is the sound chip's data
// bus, the low three bits of port B its BC1, BDIR and /RESET lines. The record only keeps
// the registers; what a register access means for the interrupt line and timer 1 is
// returned as effects for the card, which owns the bus and the timing thread.
struct AIIMockingboardVIA {
    enum Effect : unsigned {
        kNoEffect = 0,
        kReleaseIRQ = 1,  // the program acknowledged timer 1
        kStartTimer1 = 2, // timer 1 may (re)start
        kStopTimer1 = 4,  // timer 1 interrupts were disabled while it ran
    };
    static constexpr uint8_t kTimer1Flag = 0x40;
    static constexpr uint8_t kTimer2Flag = 0x20;
    // Latches shorter than this start no timer: the host thread that times timer 1 could
    // not keep up with them.
    static constexpr uint16_t kMinimumTimer1Latch = 0x200;

    // Register access; cycleCount is the processor's elapsed cycle count, which the
    // timer 1 low counter reads as a falling value. Effects are ORed into effects.
    uint8_t Read(unsigned reg, uint64_t cycleCount, unsigned& effects);
    unsigned Write(unsigned reg, uint8_t value, AIIAY8910& chip);

    bool Timer1CanRun() const { return (ier & kTimer1Flag) && t1Latch >= kMinimumTimer1Latch; }

    void Serialize(AIIStream& stream) const;
    void Deserialize(AIIStream& stream);

    uint8_t orb = 0;
    uint8_t ora = 0;
    uint8_t ddrb = 0;
    uint8_t ddra = 0;
    uint16_t t1Counter = 0;
    uint16_t t1Latch = 0;
    uint16_t t2Counter = 0;
    uint16_t t2Latch = 0;
    uint8_t sr = 0;
    uint8_t acr = 0;
    uint8_t pcr = 0;
    uint8_t ifr = 0;
    uint8_t ier = 0;
    uint8_t spare = 0;
    uint8_t chipRegister = 0;
    bool timerRunning = false;

private:
    void ControlChip(uint8_t value, AIIAY8910& chip);
};
