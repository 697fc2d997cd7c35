#pragma once

#include "core/AIIAddressbusObserver.h"

// Serves addresses that nothing drives: reads see bus noise, writes vanish.
class AIIEmptySlotObserver final : public AIIAddressbusObserver {
public:
    explicit AIIEmptySlotObserver(IAIIMachine* computer)
        : AIIAddressbusObserver(computer, AIIPartEmptySlot) {}

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t, uint8_t) override {}
    void Reset(int) override {}

    // The observer's state, then int32 1.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
};
