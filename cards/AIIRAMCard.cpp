#include "cards/AIIRAMCard.h"

#include <algorithm>

#include "cards/AIICardType.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIStream.h"

namespace {
constexpr int kBankSize = 4096;
constexpr int kE000Size = 8192;
} // namespace

AIIRAMCard::AIIRAMCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                       AIIPageDispatcher* dispatcher, int slot)
    : AIIPeripheralCard(computer, processor, bus, dispatcher, slot, {}, AIICardLanguage),
      mOwnMemory(std::make_unique<uint8_t[]>(2 * kBankSize + kE000Size))
{
    std::fill_n(mOwnMemory.get(), 2 * kBankSize + kE000Size, 0xFF);
    mD000Bank1 = mOwnMemory.get();
    mD000Bank2 = mD000Bank1 + kBankSize;
    mE000 = mD000Bank2 + kBankSize;
}

AIIRAMCard::AIIRAMCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                       AIIPageDispatcher* dispatcher, int slot, int32_t cardType)
    : AIIPeripheralCard(computer, processor, bus, dispatcher, slot, {}, cardType)
{
}

void AIIRAMCard::Start()
{
    mReadRAM = 0;
    mWriteCount = 2;
    mBankField = 1;
    Reconnect();
}

void AIIRAMCard::Read(uint16_t address, uint8_t& value)
{
    if (address >= 0xE000) {
        value = mE000[address - 0xE000];
    } else if (address >= 0xD000) {
        value = (mBankField == 1 ? mD000Bank2 : mD000Bank1)[address - 0xD000];
    } else {
        address = ReduceAddress(address);
        if (address >= 0xC080 && address <= 0xC08F)
            Switch(address, false);
    }
}

void AIIRAMCard::Write(uint16_t address, uint8_t value)
{
    if (address >= 0xE000) {
        mE000[address - 0xE000] = value;
    } else if (address >= 0xD000) {
        (mBankField == 1 ? mD000Bank2 : mD000Bank1)[address - 0xD000] = value;
    } else {
        address = ReduceAddress(address);
        if (address >= 0xC080 && address <= 0xC08F)
            Switch(address, true);
    }
}

void AIIRAMCard::Switch(uint16_t address, bool isWrite)
{
    LanguageCardSwitch(address, isWrite);
}

void AIIRAMCard::LanguageCardSwitch(uint16_t address, bool isWrite)
{
    // Bits 0 and 1 agree (0 or 3): read RAM; bit 0 set: an odd access. The write enable
    // follows the card's pre-write flip-flop: an odd read sets it, a second odd read while
    // it is set enables writing, an even access or any write clears it, and an even access
    // also disables writing (Sather, Understanding the Apple IIe, 5-23 to 5-25). Two
    // writes therefore never enable writing; a write to an odd address leaves an enabled
    // card enabled.
    const int k = address & 3;
    mReadRAM = (k == 0 || k == 3) ? 1 : 0;
    if ((k & 1) == 0)
        mWriteCount = 0;
    else if (isWrite)
        mWriteCount = mWriteCount == 2 ? 2 : 0;
    else
        mWriteCount = std::min(mWriteCount + 1, 2);
    mBankField = address < 0xC088 ? 1 : 0;
    Reconnect();
}

void AIIRAMCard::Reconnect()
{
    if (Dispatcher() != nullptr)
        Dispatcher()->GetRAMCardSubDispatcher().Connect(this, mReadRAM == 1, mWriteCount == 2);
    BlocksMoved();
}

void AIIRAMCard::BlocksMoved()
{
    if (Dispatcher() != nullptr)
        Dispatcher()->RefreshDirectPages(0xD0, 0xFF);
}

uint8_t* AIIRAMCard::BlockPage(int page) const
{
    if (page >= 0xE0 && page <= 0xFF)
        return mE000 + (page - 0xE0) * 256;
    if (page >= 0xD0)
        return (mBankField == 1 ? mD000Bank2 : mD000Bank1) + (page - 0xD0) * 256;
    return nullptr;
}

const uint8_t* AIIRAMCard::GetPagePointer(int d000Bank, int, int page, const uint8_t* fallback)
{
    if (page >= 0xD0 && page <= 0xDF)
        return (d000Bank == 2 ? mD000Bank2 : mD000Bank1) + (page - 0xD0) * 256;
    if (page >= 0xE0 && page <= 0xFF)
        return mE000 + (page - 0xE0) * 256;
    return fallback;
}

void AIIRAMCard::Serialize(AIIStream& stream)
{
    AIIPeripheralCard::Serialize(stream);
    stream.WriteInt32(2);
    if (mOwnMemory) {
        stream.WriteBytes(mD000Bank1, kBankSize);
        stream.WriteBytes(mD000Bank2, kBankSize);
        stream.WriteBytes(mE000, kE000Size);
    }
    stream.WriteInt32(mReadRAM);
    stream.WriteInt32(mWriteCount);
    stream.WriteInt32(mBankField);
}

void AIIRAMCard::Deserialize(AIIStream& stream)
{
    AIIPeripheralCard::Deserialize(stream);
    const int32_t version = stream.ReadInt32();
    if (version != 1 && version != 2)
        ThrowStateError();
    if (mOwnMemory) {
        stream.ReadBytes(mD000Bank1, kBankSize);
        stream.ReadBytes(mD000Bank2, kBankSize);
        stream.ReadBytes(mE000, kE000Size);
    }
    const int32_t readRAM = stream.ReadInt32();
    const int32_t writeCount = stream.ReadInt32();
    const int32_t bankField = stream.ReadInt32();
    if (readRAM < 0 || readRAM > 1 || writeCount < 0 || writeCount > 2 || bankField < 0 ||
        bankField > 1)
        ThrowStateError();
    mReadRAM = readRAM;
    mWriteCount = writeCount;
    mBankField = bankField;
    Reconnect();
}
