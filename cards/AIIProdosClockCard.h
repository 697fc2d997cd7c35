#pragma once

#include <array>
#include <span>

#include "cards/AIIPeripheralCard.h"

// A passive clock card for ProDOS: reading a register latches the host's local time,
// as text or in ProDOS's own date format, and a third register hands the latched bytes
// out one by one. Its firmware is our own (cards/rom/ProdosClock.s).
class AIIProdosClockCard final : public AIIPeripheralCard {
public:
    AIIProdosClockCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                       AIIPageDispatcher* dispatcher, int slot);

    static std::span<const uint8_t> Firmware();

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    void DetachDevices() override {}

    // A read index outside 0-20 is refused.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    std::array<uint8_t, 20> mBuffer{};
    int32_t mReadIndex = 0;
};
