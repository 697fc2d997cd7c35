#include "core/AIIRAMCardSubDispatcher.h"

#include <algorithm>

#include "cards/AIIRAMCard.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIRomMemory.h"
#include "core/AIIStream.h"
#include "core/AIIeRamMemory.h"
#include "core/MemoryBankConfiguration.h"

AIIRAMCardSubDispatcher::AIIRAMCardSubDispatcher(IAIIMachine* computer, AIIPageDispatcher* dispatcher)
    : AIIAddressbusObserver(computer, AIIPartRAMCardSubDispatcher),
      mDispatcher(dispatcher),
      mEmptySlot(computer)
{
    mReadSources[0] = &mEmptySlot;
    mReadSourceCount = 1;
}

int AIIRAMCardSubDispatcher::Priority(const AIIAddressbusObserver* observer)
{
    const int32_t type = observer->GetPartType();
    if (type >= AIIPartSlot0 && type <= AIIPartSlot7)
        return type + 3;
    if (type == AIIPartRAM)
        return 2;
    if (type == AIIPartROM)
        return 1;
    return 0;
}

bool AIIRAMCardSubDispatcher::IsReadSource(const AIIAddressbusObserver* observer) const
{
    const auto end = mReadSources.begin() + mReadSourceCount;
    return std::find(mReadSources.begin(), end, observer) != end;
}

bool AIIRAMCardSubDispatcher::IsWriteTarget(const AIIAddressbusObserver* observer) const
{
    const auto end = mWriteTargets.begin() + mWriteTargetCount;
    return std::find(mWriteTargets.begin(), end, observer) != end;
}

void AIIRAMCardSubDispatcher::Connect(AIIAddressbusObserver* observer, bool read, bool write)
{
    AIIAddressbusObserver* const firstBefore = mReadSources[0];
    const int targetsBefore = mWriteTargetCount;

    const auto sourcesEnd = mReadSources.begin() + mReadSourceCount;
    const auto source = std::find(mReadSources.begin(), sourcesEnd, observer);
    if (read && source == sourcesEnd && mReadSourceCount < kMaxConnections) {
        const int priority = Priority(observer);
        int at = 0;
        while (at < mReadSourceCount && Priority(mReadSources[at]) >= priority)
            ++at;
        std::copy_backward(mReadSources.begin() + at, sourcesEnd, sourcesEnd + 1);
        mReadSources[at] = observer;
        ++mReadSourceCount;
    } else if (!read && source != sourcesEnd && observer != &mEmptySlot) {
        std::copy(source + 1, sourcesEnd, source);
        mReadSources[--mReadSourceCount] = nullptr;
    }

    const auto targetsEnd = mWriteTargets.begin() + mWriteTargetCount;
    const auto target = std::find(mWriteTargets.begin(), targetsEnd, observer);
    if (write && target == targetsEnd && mWriteTargetCount < kMaxConnections) {
        mWriteTargets[mWriteTargetCount++] = observer;
    } else if (!write && target != targetsEnd) {
        std::copy(target + 1, targetsEnd, target);
        mWriteTargets[--mWriteTargetCount] = nullptr;
    }

    if (mReadSources[0] != firstBefore || mWriteTargetCount != targetsBefore)
        mDispatcher->RAMCardConnectionsChanged();
}

void AIIRAMCardSubDispatcher::Clear()
{
    AIIAddressbusObserver* const firstBefore = mReadSources[0];
    mReadSources.fill(nullptr);
    mReadSources[0] = &mEmptySlot;
    mReadSourceCount = 1;
    const bool hadTargets = mWriteTargetCount > 0;
    mWriteTargets.fill(nullptr);
    mWriteTargetCount = 0;
    if (firstBefore != &mEmptySlot || hadTargets)
        mDispatcher->RAMCardConnectionsChanged();
}

void AIIRAMCardSubDispatcher::DescribeReadSource(MemoryBankConfiguration& banks) const
{
    AIIAddressbusObserver* source = mReadSources[0];
    banks.mLCSlotNo = 0;
    banks.mLC16KBankNo = 0;
    if (const auto* iie = dynamic_cast<const AIIeRamMemory*>(source)) {
        banks.mLanguageCardLocation = MemoryBankConfiguration::kLanguageCardIIeRAM;
        banks.mLanguageCardBank2 = iie->GetLanguageCardBank() == 2;
    } else if (const auto* card = dynamic_cast<const AIIRAMCard*>(source)) {
        banks.mLanguageCardLocation = MemoryBankConfiguration::kLanguageCardSlot;
        banks.mLCSlotNo = card->GetSlot();
        banks.mLC16KBankNo = static_cast<uint32_t>(card->GetSaturnBank());
        banks.mLanguageCardBank2 = card->GetSelectedBank() == 2;
    } else {
        // The ROM, or nothing at all on a machine without one in the map.
        banks.mLanguageCardLocation = MemoryBankConfiguration::kLanguageCardROM;
        banks.mLanguageCardBank2 = false;
    }
}

const uint8_t* AIIRAMCardSubDispatcher::GetSelectedPage(const MemoryBankConfiguration& banks, int page,
                                                        const uint8_t* fallback, bool& isRAM) const
{
    isRAM = false;
    const int d000Bank = banks.mLanguageCardBank2 ? 2 : 1;
    const uint8_t* bytes = fallback;
    switch (banks.mLanguageCardLocation) {
    case MemoryBankConfiguration::kLanguageCardIIeRAM:
        // The IIe's language card lies in the bank that ALTZP selects with the zero page.
        if (auto* iie = dynamic_cast<AIIeRamMemory*>(mDispatcher->GetPart(AIIPartRAM)))
            bytes = iie->GetLanguageCardPagePointer(static_cast<int>(banks.mZPBank), d000Bank, page, fallback);
        isRAM = bytes != fallback;
        return bytes;
    case MemoryBankConfiguration::kLanguageCardROM:
        if (auto* rom = dynamic_cast<AIIRomMemory*>(mDispatcher->GetPart(AIIPartROM)))
            bytes = rom->GetPage(page, fallback);
        return bytes;
    case MemoryBankConfiguration::kLanguageCardSlot:
        if (banks.mLCSlotNo >= AIIPartSlot0 && banks.mLCSlotNo <= AIIPartSlot7)
            if (auto* card = dynamic_cast<AIIRAMCard*>(mDispatcher->GetPart(banks.mLCSlotNo)))
                bytes = card->GetPagePointer(d000Bank, static_cast<int>(banks.mLC16KBankNo), page, fallback);
        isRAM = bytes != fallback;
        return bytes;
    default:
        return fallback;
    }
}

void AIIRAMCardSubDispatcher::Serialize(AIIStream& stream)
{
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(1);
}

void AIIRAMCardSubDispatcher::Deserialize(AIIStream& stream)
{
    AIIAddressbusObserver::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
}
