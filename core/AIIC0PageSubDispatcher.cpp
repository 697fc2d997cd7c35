#include "core/AIIC0PageSubDispatcher.h"

#include "core/AIIBusNoise.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "core/IAIIInspectorEventHandler.h"
#include "core/KXException.h"

namespace {

// Built-in owners of $C000-$C07F by part type, from the motherboard's I/O decoding
// (Apple II Reference Manual, "I/O locations"): keyboard data and strobe, cassette
// output toggle, speaker toggle, the utility strobe (unused here), the video switches,
// the annunciators, then the cassette input and game input bits read at $C060-$C07F.
constexpr std::array<int32_t, 128> kBuiltInOwners = [] {
    std::array<int32_t, 128> owners{};
    struct Range {
        int first, last;
        int32_t type;
    };
    constexpr Range ranges[] = {
        {0x00, 0x1F, AIIPartKeyboard},       {0x20, 0x2F, AIIPartCassetteOutput},
        {0x30, 0x3F, AIIPartSpeaker},        {0x40, 0x4F, AIIPartC040Owner},
        {0x50, 0x57, AIIPartVideoGenerator}, {0x58, 0x5F, AIIPartGameOutput},
        {0x60, 0x60, AIIPartCassetteInput},  {0x61, 0x67, AIIPartGameInput},
        {0x68, 0x68, AIIPartCassetteInput},  {0x69, 0x7F, AIIPartGameInput},
    };
    for (const Range& range : ranges)
        for (int i = range.first; i <= range.last; ++i)
            owners[i] = range.type;
    return owners;
}();

} // namespace

AIIC0PageSubDispatcher::AIIC0PageSubDispatcher(IAIIMachine* computer, AIIPageDispatcher* dispatcher)
    : AIIAddressbusObserver(computer, AIIPartC0SubDispatcher), mDispatcher(dispatcher)
{
}

void AIIC0PageSubDispatcher::AttachObserver(AIIAddressbusObserver* observer)
{
    const int32_t type = observer->GetPartType();
    const bool iie = mDispatcher->GetModel() == AIIPrefs::kModelIIe;
    auto own = [&](int first, int last) {
        for (int i = first; i <= last; ++i)
            mOwners[i] = observer;
    };
    if (type >= 1 && type <= 7) {
        // Each slot's device select: $C080+16n-$C08F+16n.
        own(0x80 + 16 * type, 0x8F + 16 * type);
    } else if (type == AIIPartRAM) {
        // The IIe's memory management unit answers to its built-in language card and to
        // the auxiliary bank register of the extended 80-column card.
        if (iie) {
            own(0x80, 0x8F);
            own(0x73, 0x73);
        }
    } else if (type == 0) {
        // Slot 0's device select is taken over by the IIe's own language card.
        if (!iie)
            own(0x80, 0x8F);
    } else {
        for (int i = 0; i < 128; ++i)
            if (kBuiltInOwners[i] == type && mOwners[i] == nullptr)
                mOwners[i] = observer;
    }
    mDispatcher->RefreshSoftSwitchReads();
}

void AIIC0PageSubDispatcher::Clear()
{
    mOwners.fill(nullptr);
    mDispatcher->RefreshSoftSwitchReads();
}

void AIIC0PageSubDispatcher::SetInspectorHandler(IAIIInspectorEventHandler* handler)
{
    if (mIOBreaksSuppressed)
        mParkedHandler = handler;
    else
        mActiveHandler = handler;
    mDispatcher->RefreshSoftSwitchReads();
}

void AIIC0PageSubDispatcher::SetIOBreaksSuppressed(bool suppressed)
{
    if (suppressed == mIOBreaksSuppressed)
        return;
    mIOBreaksSuppressed = suppressed;
    if (suppressed) {
        mParkedHandler = mActiveHandler;
        mActiveHandler = nullptr;
    } else {
        mActiveHandler = mParkedHandler;
        mParkedHandler = nullptr;
    }
    mDispatcher->RefreshSoftSwitchReads();
}

void AIIC0PageSubDispatcher::CheckIOFetch(uint16_t address)
{
    if (mActiveHandler->CheckIOFetch(address))
        throw KXException("IAIIInspectorEventHandler", 8);
}

void AIIC0PageSubDispatcher::CheckIOPut(uint16_t address, uint8_t value)
{
    if (mActiveHandler->CheckIOPut(address, value))
        throw KXException("IAIIInspectorEventHandler", 9);
}

uint8_t AIIC0PageSubDispatcher::NoOwnerValue()
{
    return RandomBusNoise();
}

void AIIC0PageSubDispatcher::Serialize(AIIStream& stream)
{
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(1);
    for (AIIAddressbusObserver* owner : mOwners)
        stream.WriteInt32(owner ? owner->GetPartType() : -1);
}

void AIIC0PageSubDispatcher::Deserialize(AIIStream& stream)
{
    AIIAddressbusObserver::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
    // A type outside 0-29 means no owner: every normal table has such entries.
    std::array<AIIAddressbusObserver*, 256> owners{};
    for (AIIAddressbusObserver*& owner : owners) {
        const int32_t type = stream.ReadInt32();
        owner = (type >= 0 && type < kAIIPartTypeCount) ? mDispatcher->GetPart(type) : nullptr;
        // Soft switches belong to devices; a dispatcher named as their owner would pass
        // the access back into itself without end.
        if (type >= AIIPartC0SubDispatcher && type <= AIIPartRAMCardSubDispatcher && owner != nullptr)
            ThrowStateError();
    }
    mOwners = owners;
    mDispatcher->RefreshSoftSwitchReads();
}
