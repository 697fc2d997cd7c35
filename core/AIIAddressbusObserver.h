#pragma once

#include "core/AIIComputerPart.h"

// A part that answers to addresses: the page dispatcher hands it the reads and writes of
// the pages (or $C0xx addresses) it owns, with the full 16-bit address.
class AIIAddressbusObserver : public AIIComputerPart {
public:
    using AIIComputerPart::AIIComputerPart;

    // Puts the byte the part drives into value; a part that drives nothing leaves it.
    virtual void Read(uint16_t address, uint8_t& value) = 0;
    virtual void Write(uint16_t address, uint8_t value) = 0;
    // The RESET line changed: 0 asserted, 1 released.
    virtual void Reset(int level) = 0;

    // The peripheral-card base overrides these two: the page dispatcher accepts a part of
    // type 0-7 only when it is a card, and tells cards above the interrupting slot that
    // the interrupt chain is blocked (the slot cards' daisy chain on the bus).
    virtual bool IsPeripheralCard() const { return false; }
    virtual void SetInterruptChainFlag(bool blocked) { (void)blocked; }

    // The part's state, then int32 1.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
};
