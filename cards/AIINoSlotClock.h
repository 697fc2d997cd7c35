#pragma once

#include <array>
#include <cstdint>

#include "core/AIIRomMemory.h"

// A clock chip (DS1215 style) in a socket under the motherboard ROM. It watches the ROM's
// address lines: a pattern of 64 reads whose address bit 0 spells a fixed key opens it,
// then reads with address bit 2 set shift the 64-bit clock register out on data bit 0 and
// reads with bit 2 clear shift bits in. Everything else is plain ROM.
class AIINoSlotClock final : public AIIRomMemory {
public:
    AIINoSlotClock(IAIIMachine* computer, const uint8_t* image, size_t length);

    void Read(uint16_t address, uint8_t& value) override;
    // Every read of the ROM is the chip's to see.
    const uint8_t* GetDirectReadPage(int) override { return nullptr; }
    // RESET returns the chip to recognising.
    void Reset(int level) override;

    // The ROM part's state, int32 1, state, bit index, the 8 register bytes. A version
    // other than 1, a state outside 0-2 or an index outside 0-63 is refused.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    enum State : int32_t { kRecognising = 0, kMismatch = 1, kClockAccess = 2 };

    void LoadRegister();
    void Advance();

    int32_t mState = kRecognising;
    int32_t mBitIndex = 0;
    // Hundredths, seconds, minutes, hours, weekday, day, month, year, all BCD.
    std::array<uint8_t, 8> mRegister{};
};
