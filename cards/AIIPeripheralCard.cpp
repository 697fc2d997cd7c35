#include "cards/AIIPeripheralCard.h"

#include <algorithm>

#include "core/AIIBusNoise.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIRomMemory.h"
#include "core/AIIStream.h"

namespace {
constexpr size_t kSlotROMSize = 256;
constexpr size_t kExpansionROMSize = 2048;
} // namespace

AIIPeripheralCard::AIIPeripheralCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                                     AIIPageDispatcher* dispatcher, int slot,
                                     std::span<const uint8_t> image, int32_t cardType)
    : AIIAddressbusObserver(computer, slot),
      mProcessor(processor),
      mBus(bus),
      mCardType(cardType),
      mDispatcher(dispatcher)
{
    if (image.empty())
        return;
    mSlotROM = std::make_unique<uint8_t[]>(kSlotROMSize); // value-initialised: zeros
    std::copy_n(image.begin(), std::min(image.size(), kSlotROMSize), mSlotROM.get());
    if (image.size() > kSlotROMSize) {
        mExpansionROM = std::make_unique<uint8_t[]>(kExpansionROMSize);
        const auto rest = image.subspan(kSlotROMSize);
        std::copy_n(rest.begin(), std::min(rest.size(), kExpansionROMSize), mExpansionROM.get());
    }
}

void AIIPeripheralCard::Read(uint16_t address, uint8_t& value)
{
    if (address < 0x100) {
        value = mSlotROM ? mSlotROM[address] : 0;
        if (mExpansionROM)
            ClaimExpansionROM();
    } else if (address >= 0xC800 && address <= 0xCFFF) {
        value = mExpansionROM ? mExpansionROM[address - 0xC800] : RandomBusNoise();
    }
}

void AIIPeripheralCard::Write(uint16_t address, uint8_t)
{
    if (address < 0x100 && mExpansionROM)
        ClaimExpansionROM();
}

void AIIPeripheralCard::ClaimExpansionROM()
{
    if (mDispatcher == nullptr)
        return;
    AIIAddressbusObserver* owner = mDispatcher->GetExpansionROMOwner();
    if (owner == this)
        return;
    const bool free = owner == nullptr || owner == &mDispatcher->GetEmptySlotObserver() ||
                      dynamic_cast<AIIRomMemory*>(owner) != nullptr;
    if (free)
        mDispatcher->SetExpansionROMOwner(this);
}

const uint8_t* AIIPeripheralCard::GetExpansionROMPage(int page, const uint8_t* fallback) const
{
    if (!mExpansionROM || page < 0xC8 || page > 0xCF)
        return fallback;
    return mExpansionROM.get() + (page - 0xC8) * 256;
}

void AIIPeripheralCard::Serialize(AIIStream& stream)
{
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(1);
    stream.WriteInt32(mCardType);
    stream.WriteBool(mInterruptChainBlocked);
}

void AIIPeripheralCard::Deserialize(AIIStream& stream)
{
    AIIAddressbusObserver::Deserialize(stream);
    if (stream.ReadInt32() != 1 || stream.ReadInt32() != mCardType)
        ThrowStateError();
    mInterruptChainBlocked = stream.ReadBool();
}
