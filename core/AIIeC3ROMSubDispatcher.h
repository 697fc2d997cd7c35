#pragma once

#include "core/AIIAddressbusObserver.h"

class AIIPageDispatcher;

// Page $C3 of a IIe while SLOTC3ROM is off: the internal 80-column firmware. Touching it
// also switches the internal ROM into $C800-$CFFF, as the IIe's MMU does on any $C3xx
// access (Apple IIe Technical Reference Manual, "The $C800-$CFFF expansion ROM space").
class AIIeC3ROMSubDispatcher final : public AIIAddressbusObserver {
public:
    AIIeC3ROMSubDispatcher(IAIIMachine* computer, AIIPageDispatcher* dispatcher)
        : AIIAddressbusObserver(computer, AIIPartC3ROMSubDispatcher), mDispatcher(dispatcher) {}

    // Finds the ROM part (when the machine is switched on).
    void Start() override;

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    void Reset(int) override {}

    // Stores nothing: the ROM part is found again at switch-on.
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}

private:
    AIIAddressbusObserver* Rom();

    AIIPageDispatcher* mDispatcher;
    AIIAddressbusObserver* mRom = nullptr;
};
