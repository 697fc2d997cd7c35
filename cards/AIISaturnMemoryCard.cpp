#include "cards/AIISaturnMemoryCard.h"

#include "cards/AIICardType.h"
#include "core/AIIStream.h"

namespace {
constexpr int kSaturnBankSize = 16384;
} // namespace

AIISaturnMemoryCard::AIISaturnMemoryCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                                         AIIPageDispatcher* dispatcher, int slot)
    : AIIRAMCard(computer, processor, bus, dispatcher, slot, AIICardSaturn),
      mMemory(std::make_unique<uint8_t[]>(kBankCount * kSaturnBankSize))
{
    PointBlocksAt(0);
}

void AIISaturnMemoryCard::PointBlocksAt(int bank)
{
    uint8_t* base = mMemory.get() + bank * kSaturnBankSize;
    mE000 = base;
    mD000Bank1 = base + 8192;
    mD000Bank2 = base + 12288;
}

void AIISaturnMemoryCard::Start()
{
    mBank = 0;
    PointBlocksAt(0);
    AIIRAMCard::Start();
}

void AIISaturnMemoryCard::Switch(uint16_t address, bool isWrite)
{
    if (address & 0x04) {
        mBank = (address & 3) | ((address & 8) ? 4 : 0);
        PointBlocksAt(mBank);
        BlocksMoved();
    } else {
        LanguageCardSwitch(address, isWrite);
    }
}

const uint8_t* AIISaturnMemoryCard::GetPagePointer(int d000Bank, int saturnBank, int page,
                                                   const uint8_t* fallback)
{
    if (saturnBank < 0 || saturnBank >= kBankCount)
        return fallback;
    PointBlocksAt(saturnBank);
    const uint8_t* pointer = AIIRAMCard::GetPagePointer(d000Bank, saturnBank, page, fallback);
    PointBlocksAt(mBank);
    return pointer;
}

void AIISaturnMemoryCard::Serialize(AIIStream& stream)
{
    AIIRAMCard::Serialize(stream);
    stream.WriteInt32(1);
    stream.WriteBytes(mMemory.get(), kBankCount * kSaturnBankSize);
    stream.WriteInt32(mBank);
}

void AIISaturnMemoryCard::Deserialize(AIIStream& stream)
{
    AIIRAMCard::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
    stream.ReadBytes(mMemory.get(), kBankCount * kSaturnBankSize);
    const int32_t bank = stream.ReadInt32();
    if (bank < 0 || bank >= kBankCount)
        ThrowStateError();
    mBank = bank;
    PointBlocksAt(mBank);
    BlocksMoved();
}
