#include "core/AIIPageDispatcher.h"

#include <bit>

#include "core/AIIPrefs.h"
#include "core/AIIRamMemory.h"
#include "core/AIIStream.h"
#include "core/IAIIProcessorLines.h"

namespace {

// The pages each sub-dispatcher serves; no other page, and not the expansion ROM space
// (which page $CF's sub-dispatcher forwards to), may name one. A sub-dispatcher
// elsewhere would be handed accesses it passes on to the owners it knows, and page $CF's
// would pass them back into itself until the stack ran out.
struct SubDispatcherPages {
    int32_t type;
    int first, last;
};
constexpr SubDispatcherPages kSubDispatcherPages[] = {
    {AIIPartC0SubDispatcher, 0xC0, 0xC0},
    {AIIPartCFSubDispatcher, 0xCF, 0xCF},
    {AIIPartC3ROMSubDispatcher, 0xC3, 0xC3},
    {AIIPartRAMCardSubDispatcher, 0xD0, 0xFF},
};

// page -1: the expansion ROM owner.
bool MayServe(int32_t type, int page)
{
    for (const SubDispatcherPages& row : kSubDispatcherPages)
        if (row.type == type)
            return page >= row.first && page <= row.last;
    return true;
}

} // namespace

AIIPageDispatcher::AIIPageDispatcher(int32_t model, IAIIMachine* computer)
    : mModel(model),
      mComputer(computer),
      mC0(computer, this),
      mCF(computer, this),
      mC3ROM(computer, this),
      mEmptySlot(computer),
      mRAMCard(computer, this)
{
    SetInitialMap();
}

void AIIPageDispatcher::SetInitialMap()
{
    mParts.fill(nullptr);
    mParts[AIIPartEmptySlot] = &mEmptySlot;
    mParts[AIIPartC0SubDispatcher] = &mC0;
    mParts[AIIPartCFSubDispatcher] = &mCF;
    mParts[AIIPartC3ROMSubDispatcher] = &mC3ROM;
    mParts[AIIPartRAMCardSubDispatcher] = &mRAMCard;
    mExpansionROMOwner = &mEmptySlot;
    for (int page = 0; page < 256; ++page)
        SetPage(page, &mEmptySlot);
    SetPage(0xC0, &mC0);
    SetPage(0xCF, &mCF);
    for (int page = 0xD0; page <= 0xFF; ++page)
        SetPage(page, &mRAMCard);
    mInternalCXROM = false;
    mSlotC3ROM = true;
}

void AIIPageDispatcher::SetPage(int page, AIIAddressbusObserver* observer)
{
    mPages[page] = observer;
    const uint64_t bit = uint64_t(1) << (page & 63);
    if (observer == &mRAMCard) {
        mRAMCardPages[page >> 6] |= bit;
        mReadPages[page] = mRAMCard.GetFirstReadSource();
    } else {
        mRAMCardPages[page >> 6] &= ~bit;
        mReadPages[page] = observer;
    }
    mDirect->read[page] = mReadPages[page]->GetDirectReadPage(page);
    mDirect->write[page] = observer->GetDirectWritePage(page);
    if (page == 0xC0)
        RefreshSoftSwitchReads();
}

void AIIPageDispatcher::RAMCardConnectionsChanged()
{
    // The language-card switches reconnect on every access: visit only the pages that
    // the RAM-card sub-dispatcher serves.
    AIIAddressbusObserver* first = mRAMCard.GetFirstReadSource();
    for (int word = 0; word < 4; ++word)
        for (uint64_t bits = mRAMCardPages[word]; bits != 0; bits &= bits - 1) {
            const int page = word * 64 + std::countr_zero(bits);
            mReadPages[page] = first;
            mDirect->read[page] = first->GetDirectReadPage(page);
            mDirect->write[page] = mRAMCard.GetDirectWritePage(page);
        }
}

void AIIPageDispatcher::KeepDirectPagesIn(DirectPages* table)
{
    DirectPages* const next = table ? table : &mOwnDirect;
    if (next == mDirect)
        return;
    *next = *mDirect;
    mDirect = next;
}

void AIIPageDispatcher::RefreshSoftSwitchReads()
{
    // An I/O watch sees every access; a restored map may give page $C0 to another part.
    const bool direct = mReadPages[0xC0] == &mC0 && !mC0.HasActiveHandler();
    for (int low = 0; low < 256; ++low) {
        const uint16_t address = uint16_t(0xC000 + low);
        AIIAddressbusObserver* owner = direct ? mC0.GetOwner(address) : nullptr;
        mDirect->softSwitchRead[low] = owner ? owner->GetDirectSoftSwitchRead(address) : nullptr;
    }
}

void AIIPageDispatcher::RefreshDirectPages(int first, int last)
{
    for (int page = first; page <= last; ++page) {
        mDirect->read[page] = mReadPages[page]->GetDirectReadPage(page);
        mDirect->write[page] = mPages[page]->GetDirectWritePage(page);
    }
    if (first <= 0x01) {
        // The processor reaches zero page and stack through the RAM whatever the map says.
        auto* ram = dynamic_cast<AIIRamMemory*>(mParts[AIIPartRAM]);
        mDirect->zeroPage = ram ? ram->GetDirectZeroPage(mDirect->stackTags) : nullptr;
        if (!mDirect->zeroPage)
            mDirect->stackTags = nullptr;
    }
}

AIIAddressbusObserver* AIIPageDispatcher::SlotPageObserver(int slot) const
{
    if (slot == 3 && !mSlotC3ROM)
        return const_cast<AIIeC3ROMSubDispatcher*>(&mC3ROM);
    AIIAddressbusObserver* card = mParts[slot];
    return card ? card : const_cast<AIIEmptySlotObserver*>(&mEmptySlot);
}

void AIIPageDispatcher::AttachObserver(AIIAddressbusObserver* observer)
{
    const int32_t type = observer->GetPartType();
    if (type < 0 || type >= kAIIPartTypeCount)
        return;
    if (type <= AIIPartSlot7 && !observer->IsPeripheralCard())
        return;
    mParts[type] = observer;
    if (type == AIIPartROM)
        mRAMCard.Connect(observer, true, false);
    MapObserverPages(observer);
    mC0.AttachObserver(observer);
    if (type == AIIPartRAM)
        RefreshDirectPages(0x00, 0x01);
}

void AIIPageDispatcher::MapObserverPages(AIIAddressbusObserver* observer)
{
    const int32_t type = observer->GetPartType();
    if (type >= 1 && type <= AIIPartSlot7) {
        if (!mInternalCXROM && (type != 3 || mSlotC3ROM))
            SetPage(0xC0 + type, observer);
    } else if (type == AIIPartRAM) {
        for (int page = 0x00; page <= 0xBF; ++page)
            SetPage(page, observer);
    } else if (type == AIIPartROM) {
        if (mInternalCXROM) {
            for (int page = 0xC1; page <= 0xC7; ++page)
                SetPage(page, observer);
        } else if (!mSlotC3ROM) {
            SetPage(0xC3, observer);
        }
    }
}

void AIIPageDispatcher::SetExpansionROMOwner(AIIAddressbusObserver* owner)
{
    owner = OrEmpty(owner);
    if (owner == mExpansionROMOwner)
        return;
    mExpansionROMOwner = owner;
    // While the IIe's internal ROM fills $C100-$CFFF the new owner shows only once
    // INTCXROM goes off again.
    if (!mInternalCXROM)
        for (int page = 0xC8; page <= 0xCE; ++page)
            SetPage(page, owner);
}

void AIIPageDispatcher::SetInternalCXROM(bool on)
{
    if (on == mInternalCXROM)
        return;
    mInternalCXROM = on;
    if (on) {
        AIIAddressbusObserver* rom = OrEmpty(mParts[AIIPartROM]);
        for (int page = 0xC1; page <= 0xCF; ++page)
            SetPage(page, rom);
    } else {
        for (int slot = 1; slot <= 7; ++slot)
            SetPage(0xC0 + slot, SlotPageObserver(slot));
        for (int page = 0xC8; page <= 0xCE; ++page)
            SetPage(page, mExpansionROMOwner);
        SetPage(0xCF, &mCF);
    }
}

void AIIPageDispatcher::SetSlotC3ROM(bool on)
{
    if (on == mSlotC3ROM)
        return;
    mSlotC3ROM = on;
    if (!mInternalCXROM)
        SetPage(0xC3, SlotPageObserver(3));
}

void AIIPageDispatcher::PropagateReset(int level)
{
    if (level != 0 && mModel == AIIPrefs::kModelIIe) {
        SetInternalCXROM(false);
        SetSlotC3ROM(true);
    }
    for (AIIAddressbusObserver* part : mParts)
        if (part != nullptr)
            part->Reset(level);
    if (level != 0)
        SetExpansionROMOwner(nullptr);
    if (mProcessor != nullptr)
        mProcessor->SetResetLevel(level);
}

bool AIIPageDispatcher::ForwardIRQ(int level)
{
    // The IIe's interrupt handler lives in the internal $C3 ROM, so an interrupt switches
    // it in (Apple IIe Technical Reference Manual, interrupt handling in the enhanced ROM).
    if (level == 0 && mModel == AIIPrefs::kModelIIe && mSlotC3ROM)
        SetSlotC3ROM(false);
    return mProcessor != nullptr && mProcessor->SetIRQLevel(level);
}

bool AIIPageDispatcher::ForwardNMI(int level)
{
    if (mProcessor == nullptr)
        return false;
    mProcessor->SetNMILevel(level);
    return true;
}

void AIIPageDispatcher::NotifyInterruptChain(int slot, bool blocked)
{
    for (int above = slot < 0 ? 0 : slot + 1; above <= AIIPartSlot7; ++above)
        if (mParts[above] != nullptr)
            mParts[above]->SetInterruptChainFlag(blocked);
}

void AIIPageDispatcher::Clear()
{
    // The processor is deleted with the other parts: a late bus line change must not
    // reach it.
    mProcessor = nullptr;
    mC0.Clear();
    mRAMCard.Clear();
    SetInitialMap();
    RefreshDirectPages(0x00, 0x01);
}

void AIIPageDispatcher::Serialize(AIIStream& stream)
{
    stream.WriteInt32(2);
    stream.WriteInt32(mExpansionROMOwner->GetPartType());
    for (AIIAddressbusObserver* observer : mPages)
        stream.WriteInt32(observer->GetPartType());
    mC0.Serialize(stream);
    mCF.Serialize(stream);
    mEmptySlot.Serialize(stream);
    stream.WriteBool(mInternalCXROM);
    stream.WriteBool(mSlotC3ROM);
    mRAMCard.Serialize(stream);
}

void AIIPageDispatcher::Deserialize(AIIStream& stream)
{
    const int32_t version = stream.ReadInt32();
    if (version != 1 && version != 2)
        AIIComputerPart::ThrowStateError();
    auto partOfStoredType = [&](int32_t type, int page) {
        AIIAddressbusObserver* part = GetPart(type);
        if (part == nullptr || !MayServe(type, page))
            AIIComputerPart::ThrowStateError();
        return part;
    };
    AIIAddressbusObserver* owner = partOfStoredType(stream.ReadInt32(), -1);
    std::array<AIIAddressbusObserver*, 256> pages;
    for (int page = 0; page < 256; ++page)
        pages[size_t(page)] = partOfStoredType(stream.ReadInt32(), page);
    mC0.Deserialize(stream);
    mCF.Deserialize(stream);
    mEmptySlot.Deserialize(stream);
    const bool internalCXROM = stream.ReadBool();
    const bool slotC3ROM = stream.ReadBool();
    if (version >= 2)
        mRAMCard.Deserialize(stream);

    mExpansionROMOwner = owner;
    mInternalCXROM = internalCXROM;
    mSlotC3ROM = slotC3ROM;
    for (int page = 0; page < 256; ++page)
        SetPage(page, pages[page]);
}
