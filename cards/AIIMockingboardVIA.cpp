#include "cards/AIIMockingboardVIA.h"

#include "cards/AIIAY8910.h"
#include "core/AIIStream.h"
#include "core/KXException.h"

namespace {

// Port B bits 0-2 drive the chip's BC1, BDIR and /RESET: these are the bus functions.
constexpr uint8_t kChipReset = 0;
constexpr uint8_t kChipInactive = 4;
constexpr uint8_t kChipWrite = 6;
constexpr uint8_t kChipLatchAddress = 7;

} // namespace

uint8_t AIIMockingboardVIA::Read(unsigned reg, uint64_t cycleCount, unsigned& effects)
{
    switch (reg & 15) {
    case 0: return orb;
    case 1: return ora;
    case 2: return ddrb;
    case 3: return ddra;
    case 4:
        // Programs use this as a free-running counter (and a random number): the
        // processor's cycle count, counting down.
        ifr &= uint8_t(~kTimer1Flag);
        effects |= kReleaseIRQ;
        return uint8_t(-cycleCount);
    case 5: return uint8_t(t1Counter >> 8);
    case 6: return uint8_t(t1Latch);
    case 7: return uint8_t(t1Latch >> 8);
    case 8:
        ifr &= uint8_t(~kTimer2Flag);
        return uint8_t(t2Counter);
    case 9: return uint8_t(t2Counter >> 8);
    case 11: return acr;
    case 12: return pcr;
    case 13: return ifr;
    case 14: return ier;
    default: return 0; // SR and port A without handshake
    }
}

unsigned AIIMockingboardVIA::Write(unsigned reg, uint8_t value, AIIAY8910& chip)
{
    switch (reg & 15) {
    case 0: ControlChip(value, chip); return kNoEffect;
    case 1: ora = value & ddra; return kNoEffect;
    case 2: ddrb = value; return kNoEffect;
    case 3: ddra = value; return kNoEffect;
    case 4:
    case 6: t1Latch = uint16_t((t1Latch & 0xFF00) | value); return kNoEffect;
    case 5:
        ifr &= uint8_t(~kTimer1Flag);
        t1Latch = uint16_t(value * 256 + (t1Latch & 0xFF));
        t1Counter = t1Latch;
        return kReleaseIRQ | kStartTimer1;
    case 7:
        t1Latch = uint16_t(value * 256 + (t1Latch & 0xFF));
        ifr &= uint8_t(~kTimer1Flag);
        return kReleaseIRQ;
    case 8: t2Latch = uint16_t((t2Latch & 0xFF00) | value); return kNoEffect;
    case 9:
        // Timer 2 is kept as registers only; it never counts.
        ifr &= uint8_t(~kTimer2Flag);
        t2Latch = uint16_t(value * 256 + (t2Latch & 0xFF));
        t2Counter = t2Latch;
        return kNoEffect;
    case 11: acr = value; return kNoEffect;
    case 12: pcr = value; return kNoEffect;
    case 13: ifr &= uint8_t(~(value & 0x7F)); return kNoEffect;
    case 14:
        if (value & 0x80) {
            ier |= value & 0x7F;
            return kStartTimer1;
        }
        ier &= uint8_t(~(value & 0x7F));
        if (!(ier & kTimer1Flag) && timerRunning) {
            timerRunning = false;
            return kStopTimer1;
        }
        return kNoEffect;
    default: return kNoEffect; // SR and port A without handshake
    }
}

void AIIMockingboardVIA::ControlChip(uint8_t value, AIIAY8910& chip)
{
    const uint8_t c = value & ddrb & 7;
    if (c != kChipInactive) {
        orb = c;
        return;
    }
    // The chip acts when its bus returns to inactive, on the function set before.
    switch (orb) {
    case kChipReset: chip.Reset(); break;
    case kChipWrite: chip.WriteRegister(chipRegister, ora); break;
    case kChipLatchAddress:
        if (ora > 15)
            return; // not a register of this chip: the latch command stays pending
        chipRegister = ora;
        break;
    default: break; // reading the chip back is not wired
    }
    orb = kChipInactive;
}

void AIIMockingboardVIA::Serialize(AIIStream& stream) const
{
    stream.WriteInt32(1);
    const int32_t fields[16] = {orb, ora, ddrb, ddra, t1Counter, t1Latch, t2Counter, t2Latch,
                                sr, acr, pcr, ifr, ier, spare, chipRegister, timerRunning ? 1 : 0};
    for (int32_t field : fields)
        stream.WriteInt32(field);
}

void AIIMockingboardVIA::Deserialize(AIIStream& stream)
{
    if (stream.ReadInt32() != 1)
        throw KXException("AIIComputerPart", 1, "Invalid interface adapter state");
    int32_t f[16];
    for (int32_t& field : f)
        field = stream.ReadInt32();
    // The chip register address indexes the chip's sixteen registers.
    if (f[14] < 0 || f[14] > 15)
        throw KXException("AIIComputerPart", 1, "Invalid interface adapter state");
    orb = uint8_t(f[0]);
    ora = uint8_t(f[1]);
    ddrb = uint8_t(f[2]);
    ddra = uint8_t(f[3]);
    t1Counter = uint16_t(f[4]);
    t1Latch = uint16_t(f[5]);
    t2Counter = uint16_t(f[6]);
    t2Latch = uint16_t(f[7]);
    sr = uint8_t(f[8]);
    acr = uint8_t(f[9]);
    pcr = uint8_t(f[10]);
    ifr = uint8_t(f[11]);
    ier = uint8_t(f[12]);
    spare = uint8_t(f[13]);
    chipRegister = uint8_t(f[14]);
    timerRunning = f[15] != 0;
}
