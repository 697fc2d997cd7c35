#pragma once

#include <array>
#include <cstdint>

#include "core/AIIC0PageSubDispatcher.h"
#include "core/AIICFPageSubDispatcher.h"
#include "core/AIIEmptySlotObserver.h"
#include "core/AIIRAMCardSubDispatcher.h"
#include "core/AIIeC3ROMSubDispatcher.h"

class IAIIInspectorEventHandler;
class IAIIProcessorLines;

// The address map of the 6502: one observer per 256-byte page, and every part by its part
// type. One per computer, built with it. Three shared pages have a second level: $C0
// (soft switches, one owner per address), $CF (the expansion ROM owner, released at
// $CFFF) and $D0-$FF (the RAM-card sub-dispatcher).
//
// The hot path is Read and Write: a table lookup and one virtual call. Reads use a second
// table in which pages $D0-$FF hold the RAM-card sub-dispatcher's current first read
// source directly; writes there go through the sub-dispatcher (they reach every part
// with writing enabled). Everything runs on the processor thread with the machine lock
// held, so the tables take no lock of their own.
//
// The processor goes one step further through the direct pages: for every page whose part
// only stores bytes there (RAM, plain ROM, in the current banking) a host pointer to its
// 256 bytes, and the RAM's zero page and stack; soft switches, card pages and everything
// else keep their observer call. The table follows every change of the page map, and the
// parts that bank memory behind an unchanged map refresh it themselves.
class AIIPageDispatcher {
public:
    struct DirectPages {
        std::array<const uint8_t*, 256> read{};
        std::array<uint8_t*, 256> write{};
        uint8_t* zeroPage = nullptr;  // $0000-$01FF of the RAM's direct operations
        uint8_t* stackTags = nullptr; // the push kinds of page $01
        // Reads of $C000-$C0FF that only return a byte, while no I/O watch is set.
        std::array<const uint8_t*, 256> softSwitchRead{};
    };

    // model: 0 Apple II, 1 Apple II Plus, 2 Apple IIe.
    AIIPageDispatcher(int32_t model, IAIIMachine* computer);
    AIIPageDispatcher(const AIIPageDispatcher&) = delete;
    AIIPageDispatcher& operator=(const AIIPageDispatcher&) = delete;

    // The soft switches, the page reached most often here, without the call through the
    // page's observer.
    void Read(uint16_t address, uint8_t& value)
    {
        AIIAddressbusObserver* observer = mReadPages[address >> 8];
        if (observer == &mC0)
            mC0.Read(address, value);
        else
            observer->Read(address, value);
    }
    void Write(uint16_t address, uint8_t value)
    {
        AIIAddressbusObserver* observer = mPages[address >> 8];
        if (observer == &mC0)
            mC0.Write(address, value);
        else
            observer->Write(address, value);
    }

    // Enters the part by its type (0-7 only for a peripheral card; other types outside
    // 0-29 are not entered), connects a ROM to the RAM-card sub-dispatcher as read source,
    // maps its pages and gives it its $C0xx addresses.
    void AttachObserver(AIIAddressbusObserver* observer);
    // The pages a part serves: a slot card its $Cn page, the RAM $00-$BF, the IIe's ROM
    // its slot pages while the internal ROM shows.
    void MapObserverPages(AIIAddressbusObserver* observer);
    void SetProcessor(IAIIProcessorLines* processor) { mProcessor = processor; }
    IAIIProcessorLines* GetProcessor() const { return mProcessor; }

    // The owner of $C800-$CFFF (null: nobody, the empty-slot observer).
    void SetExpansionROMOwner(AIIAddressbusObserver* owner);
    AIIAddressbusObserver* GetExpansionROMOwner() const { return mExpansionROMOwner; }

    // The IIe's INTCXROM and SLOTC3ROM switches.
    void SetInternalCXROM(bool on);
    bool IsInternalCXROM() const { return mInternalCXROM; }
    void SetSlotC3ROM(bool on);
    bool IsSlotC3ROM() const { return mSlotC3ROM; }

    // Bus line changes, from the bus.
    void PropagateReset(int level);
    bool ForwardIRQ(int level);
    bool ForwardNMI(int level);
    // Cards in slots slot+1 to 7 learn whether a lower slot holds the interrupt chain.
    void NotifyInterruptChain(int slot, bool blocked);

    void SetInspectorHandler(IAIIInspectorEventHandler* handler) { mC0.SetInspectorHandler(handler); }
    void SetIOBreaksSuppressed(bool suppressed) { mC0.SetIOBreaksSuppressed(suppressed); }

    // At switch-on: the IIe $C3 ROM sub-dispatcher picks up the ROM part.
    void StartC3ROM() { mC3ROM.Start(); }
    // Before the computer deletes its parts: no part (the processor included) is
    // referenced any more.
    void Clear();

    // Version 2: the expansion ROM owner's and each page's part type, the sub-dispatchers,
    // INTCXROM, SLOTC3ROM, the RAM-card sub-dispatcher. Reading looks each stored part
    // type up among the parts that exist; an unknown one, or a sub-dispatcher named as the
    // expansion ROM owner or for a page it does not serve, throws ("AIIComputerPart", 1).
    void Serialize(AIIStream& stream);
    void Deserialize(AIIStream& stream);

    int32_t GetModel() const { return mModel; }
    IAIIMachine* GetComputer() const { return mComputer; }
    // The part of a type, null when absent or out of range.
    AIIAddressbusObserver* GetPart(int32_t type) const
    {
        return (type >= 0 && type < kAIIPartTypeCount) ? mParts[type] : nullptr;
    }
    // The observer of a page, as the state and the inspector see it ($D0-$FF: the
    // RAM-card sub-dispatcher).
    AIIAddressbusObserver* GetPageObserver(int page) const { return mPages[page & 0xFF]; }
    AIIC0PageSubDispatcher& GetC0SubDispatcher() { return mC0; }
    AIIRAMCardSubDispatcher& GetRAMCardSubDispatcher() { return mRAMCard; }
    AIIEmptySlotObserver& GetEmptySlotObserver() { return mEmptySlot; }

    // From the RAM-card sub-dispatcher: its first read source or its write targets changed.
    void RAMCardConnectionsChanged();

    const DirectPages& GetDirectPages() const { return *mDirect; }
    // The processor keeps the table it reads beside its other memory links (one load less
    // per access): the dispatcher keeps that table current from now on, or its own again
    // after null.
    void KeepDirectPagesIn(DirectPages* table);
    // Asks the parts of pages first-last (and of the zero page, when it is among them)
    // for their direct pages again: a part calls it when its banking changed.
    void RefreshDirectPages(int first = 0x00, int last = 0xFF);
    // Asks the owners of $C000-$C0FF again: the $C0 sub-dispatcher calls it when owners
    // or the inspector's I/O watch change, an owner when its reads gain or lose effects.
    void RefreshSoftSwitchReads();

private:
    void SetPage(int page, AIIAddressbusObserver* observer);
    void SetInitialMap();
    // The observer page $Cn shows while the slots' ROMs are visible.
    AIIAddressbusObserver* SlotPageObserver(int slot) const;
    AIIAddressbusObserver* OrEmpty(AIIAddressbusObserver* observer)
    {
        return observer ? observer : &mEmptySlot;
    }

    int32_t mModel;
    IAIIMachine* mComputer;
    std::array<AIIAddressbusObserver*, kAIIPartTypeCount> mParts{};
    AIIAddressbusObserver* mExpansionROMOwner = nullptr;
    std::array<AIIAddressbusObserver*, 256> mPages{};
    std::array<AIIAddressbusObserver*, 256> mReadPages{};
    std::array<uint64_t, 4> mRAMCardPages{}; // pages that mPages gives the RAM-card sub-dispatcher
    DirectPages mOwnDirect;
    DirectPages* mDirect = &mOwnDirect;
    IAIIProcessorLines* mProcessor = nullptr;
    AIIC0PageSubDispatcher mC0;
    AIICFPageSubDispatcher mCF;
    AIIeC3ROMSubDispatcher mC3ROM;
    AIIEmptySlotObserver mEmptySlot;
    bool mInternalCXROM = false;
    bool mSlotC3ROM = true;
    AIIRAMCardSubDispatcher mRAMCard;
};
