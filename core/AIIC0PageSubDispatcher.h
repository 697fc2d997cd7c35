#pragma once

#include <array>

#include "core/AIIAddressbusObserver.h"

class AIIPageDispatcher;
class IAIIInspectorEventHandler;

// Page $C0 holds the soft switches of many parts: one owner per address.
class AIIC0PageSubDispatcher final : public AIIAddressbusObserver {
public:
    AIIC0PageSubDispatcher(IAIIMachine* computer, AIIPageDispatcher* dispatcher);

    // Enters the part as owner of its addresses (see the ownership table in the .cpp).
    void AttachObserver(AIIAddressbusObserver* observer);
    // Forgets every owner.
    void Clear();
    AIIAddressbusObserver* GetOwner(uint16_t address) const { return mOwners[address & 0xFF]; }
    bool HasActiveHandler() const { return mActiveHandler != nullptr; }

    // The inspector's handler is asked before every access; while I/O breaks are
    // suppressed (the processor re-runs the instruction that broke) it is parked.
    void SetInspectorHandler(IAIIInspectorEventHandler* handler);
    void SetIOBreaksSuppressed(bool suppressed);

    // An unowned address reads bus noise, as an empty slot does: nothing drives the bus.
    // A break requested by the inspector throws ("IAIIInspectorEventHandler", 8 or 9)
    // before the owner is asked. The page dispatcher calls these directly, for every
    // soft-switch access of the processor: they stay inline.
    void Read(uint16_t address, uint8_t& value) override
    {
        if (mActiveHandler != nullptr) [[unlikely]]
            CheckIOFetch(address);
        if (AIIAddressbusObserver* owner = mOwners[address & 0xFF])
            owner->Read(address, value);
        else
            value = NoOwnerValue();
    }
    void Write(uint16_t address, uint8_t value) override
    {
        if (mActiveHandler != nullptr) [[unlikely]]
            CheckIOPut(address, value);
        if (AIIAddressbusObserver* owner = mOwners[address & 0xFF])
            owner->Write(address, value);
    }
    void Reset(int) override {}

    // The observer's state, int32 1, then the part type of each address's owner or -1.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    // The inspector's handler, asked before the access (throws for a break).
    void CheckIOFetch(uint16_t address);
    void CheckIOPut(uint16_t address, uint8_t value);
    static uint8_t NoOwnerValue();

    AIIPageDispatcher* mDispatcher;
    std::array<AIIAddressbusObserver*, 256> mOwners{};
    IAIIInspectorEventHandler* mActiveHandler = nullptr;
    IAIIInspectorEventHandler* mParkedHandler = nullptr;
    bool mIOBreaksSuppressed = false;
};
