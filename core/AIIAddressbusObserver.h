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

    // The 256 bytes that page (0-255) of this part reads from, or that its writes change,
    // when an access there does nothing but read or change its byte in the current banking;
    // null otherwise (a soft switch, a ROM with side effects, an undriven or ignored byte).
    // The page dispatcher lets the processor reach such pages without calling the part; a
    // part whose answers change without a change of the page map tells the dispatcher
    // (AIIPageDispatcher::RefreshDirectPages).
    virtual const uint8_t* GetDirectReadPage(int page) { (void)page; return nullptr; }
    virtual uint8_t* GetDirectWritePage(int page) { (void)page; return nullptr; }
    // The same for one soft switch of page $C0 this part owns: the byte a read returns
    // when the read has no other effect at present (the keyboard latch while nothing is
    // pasted and idle is not tracked); null otherwise. A part whose answer changes tells
    // the dispatcher (AIIPageDispatcher::RefreshSoftSwitchReads).
    virtual const uint8_t* GetDirectSoftSwitchRead(uint16_t address) { (void)address; return nullptr; }

    // The peripheral-card base overrides these two: the page dispatcher accepts a part of
    // type 0-7 only when it is a card, and tells cards above the interrupting slot that
    // the interrupt chain is blocked (the slot cards' daisy chain on the bus).
    virtual bool IsPeripheralCard() const { return false; }
    virtual void SetInterruptChainFlag(bool blocked) { (void)blocked; }

    // The part's state, then int32 1.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
};
