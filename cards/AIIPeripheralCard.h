#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/AIIAddressbusObserver.h"

class AIIBus;
class AIIDictionary;
class AIIPageDispatcher;
class AIIProcessor;

// Base of every card in slots 0-7: the part type is the slot. It holds the card's
// firmware (a 256-byte slot ROM at $Cn00-$CnFF and an optional 2 KB expansion ROM at
// $C800-$CFFF), takes the shared $C800 space when its slot page is accessed, and keeps
// the interrupt-chain flag that the page dispatcher sets while a lower slot holds IRQ.
class AIIPeripheralCard : public AIIAddressbusObserver {
public:
    // image: the card's firmware; its first 256 bytes are the slot ROM, bytes 256-2303 (if
    // any) the expansion ROM, both padded with zeros. An empty image gives neither ROM.
    AIIPeripheralCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                      AIIPageDispatcher* dispatcher, int slot, std::span<const uint8_t> image,
                      int32_t cardType);

    bool IsPeripheralCard() const override { return true; }
    void SetInterruptChainFlag(bool blocked) override { mInterruptChainBlocked = blocked; }
    bool IsInterruptChainBlocked() const { return mInterruptChainBlocked; }

    // The slot ROM byte for 0-255, the expansion ROM for $C800-$CFFF; an access to the slot
    // page claims the $C800 space for a card with an expansion ROM. Subclasses pass the
    // address already reduced by ReduceAddress.
    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    void Reset(int) override {}

    // Every card drops the host devices attached to it.
    virtual void DetachDevices() = 0;
    // A freeze is coming: card threads go to the freeze gate at once.
    virtual void Suspend() {}
    virtual void Resume() {}
    virtual void ApplyCardOptions(const AIIDictionary&) {}

    const uint8_t* GetSlotROM(const uint8_t* fallback) const
    {
        return mSlotROM ? mSlotROM.get() : fallback;
    }
    // Pages $C8-$CF of the expansion ROM, else fallback.
    virtual const uint8_t* GetExpansionROMPage(int page, const uint8_t* fallback) const;

    int GetSlot() const { return mPartType; }
    int GetCardType() const { return mCardType; }

    // Version 1, the card type, the chain flag. A stored card type other than this card's
    // fails with ("AIIComputerPart", 1): the state belongs to another card.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    // Every card's own decoding: $C0n0-$C0nF of any slot n becomes $C080-$C08F, the slot
    // page becomes 0-255, $C800 and above stay.
    static uint16_t ReduceAddress(uint16_t address)
    {
        if (address < 0xC100)
            return address & 0xFF8F;
        if (address < 0xC800)
            return address & 0xFF;
        return address;
    }

protected:
    // Takes $C800-$CFFF unless another card holds it (the machine's ROM and the empty bus
    // count as no owner). The space is given back by any access to $CFFF.
    void ClaimExpansionROM();
    AIIProcessor* Processor() const { return mProcessor; }
    AIIBus* Bus() const { return mBus; }
    AIIPageDispatcher* Dispatcher() const { return mDispatcher; }
    bool HasExpansionROM() const { return mExpansionROM != nullptr; }

private:
    AIIProcessor* mProcessor;  // not owned
    AIIBus* mBus;              // not owned
    std::unique_ptr<uint8_t[]> mSlotROM;
    std::unique_ptr<uint8_t[]> mExpansionROM;
    bool mInterruptChainBlocked = false;
    int32_t mCardType;
    AIIPageDispatcher* mDispatcher; // not owned
};
