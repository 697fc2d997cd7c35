/*
 * Handles the printer card's registers, its two firmware banks and its acknowledge latch, leaving
 * the characters themselves to the printer base class. Writes to $C080 and $C084 both latch a
 * character, but only the second arms the acknowledge that OnCharacterPrinted later turns into a
 * status bit. The selected bank decides what both Read and GetExpansionROMPage give for
 * $C800-$CFFF. The bank, the latch and the armed count are shared with the printing side under the
 * machine lock.
 */
#include "cards/AIIGrapplerPlusCard.h"

#include <algorithm>

#include "cards/AIICardType.h"
#include "core/AIIDictionary.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "core/IAIIMachine.h"

namespace {
constexpr const char* kTransparentOption = "GrapplerTransparentMode";
// 256 + 2048 = 2304; a full second bank then ends at 4352, the size of a whole image.
constexpr size_t kBank2Offset = 256 + AIIGrapplerPlusCard::kBankSize;
// The firmware polls $CnC1 for the busy line: bit 7 set while the card holds a character.
constexpr uint16_t kBusyOffset = 0xC1;
} // namespace

AIIGrapplerPlusCard::AIIGrapplerPlusCard(IAIIMachine* computer, AIIProcessor* processor,
                                         AIIBus* bus, AIIPageDispatcher* dispatcher, int slot,
                                         std::span<const uint8_t> image,
                                         const AIIPrefs& configuration)
    : AIIPrinterCard(computer, processor, bus, dispatcher, slot, image, AIICardGrapplerPlus)
{
    // An image of 2304 bytes or fewer leaves the second bank zero-filled. A partial bank is copied
    // as far as it goes: 3000 bytes of image fill 696.
    if (image.size() > kBank2Offset) {
        const auto bank2 = image.subspan(kBank2Offset);
        std::copy_n(bank2.begin(), std::min(bank2.size(), kBankSize), mBank2.begin());
    }
    ApplyCardOptions(configuration.GetCardOptions(slot));
}

AIIGrapplerPlusCard::~AIIGrapplerPlusCard()
{
    // Done while this class is still whole: once the base destructor runs, a virtual call no
    // longer reaches OnCharacterPrinted here.
    StopThreads();
}

// Machine lock held.
uint8_t AIIGrapplerPlusCard::StatusByte()
{
    // The bits are independent: ready, online and armed together give 0x01 | 0x02 | 0x08 = 0x0B.
    uint8_t status = 0;
    if (IsReadyForCharacter())
        status |= 0x01;
    if (IsPrinterOnline())
        status |= 0x02;
    if (mArmed)
        status |= 0x08;
    if (mTransparent)
        status |= 0x70;
    if (mAcknowledge)
        status |= 0x80;
    return status;
}

void AIIGrapplerPlusCard::Read(uint16_t address, uint8_t& value)
{
    address = ReduceAddress(address);
    switch (address) {
    case 0xC080:
    case 0xC081:
    case 0xC082:
    case 0xC084:
        value = StatusByte();
        return;
    default:
        break;
    }
    if (address >= 0xC080 && address <= 0xC08F)
        return; // no data: the bus keeps what it had
    if (address < 0x100) {
        mBank = 1;
        AIIPeripheralCard::Read(address, value);
        if (address == kBusyOffset)
            value = IsReadyForCharacter() ? 0x00 : 0x80;
        return;
    }
    if (address >= 0xC800 && address <= 0xCFFF && mBank == 2) {
        value = mBank2[address - 0xC800];
        return;
    }
    AIIPeripheralCard::Read(address, value);
}

void AIIGrapplerPlusCard::Write(uint16_t address, uint8_t value)
{
    address = ReduceAddress(address);
    switch (address) {
    case 0xC080:
        // Set before the character is latched, so that its completion finds the right state: 0
        // here leaves the acknowledge latch alone, 1 at $C084 sets it.
        mArmed = 0;
        LatchCharacter(value);
        return;
    case 0xC084:
        mArmed = 1;
        LatchCharacter(value);
        return;
    case 0xC081:
        mBank = 2;
        return;
    case 0xC082:
        // Only the latch is cleared; a character still armed can set it again.
        mAcknowledge = false;
        return;
    default:
        break;
    }
    if (address >= 0xC080 && address <= 0xC08F)
        return;
    AIIPeripheralCard::Write(address, value);
}

void AIIGrapplerPlusCard::ApplyCardOptions(const AIIDictionary& options)
{
    AIIMachineLockGuard machine(mComputer);
    bool transparent = false;
    options.GetBool(kTransparentOption, transparent);
    mTransparent = transparent;
}

const uint8_t* AIIGrapplerPlusCard::GetExpansionROMPage(int page, const uint8_t* fallback) const
{
    // Each page is a 256-byte step into the bank: page $CA starts at (0xCA - 0xC8) * 256 = 512.
    if (mBank == 2 && page >= 0xC8 && page <= 0xCF)
        return mBank2.data() + (page - 0xC8) * 256;
    return AIIPrinterCard::GetExpansionROMPage(page, fallback);
}

// The printer's acknowledge pulse sets the latch for a character sent through $C084.
void AIIGrapplerPlusCard::OnCharacterPrinted()
{
    AIIMachineLockGuard machine(mComputer);
    mComputer->PassFreezeGate();
    // Tested after the lock and the gate, so a stop that came during the wait for them is seen.
    if (IsStopping())
        return;
    if (mArmed) {
        mAcknowledge = true;
        // One armed write gives one acknowledge.
        mArmed = 0;
    }
}

void AIIGrapplerPlusCard::Serialize(AIIStream& stream)
{
    AIIPrinterCard::Serialize(stream);
    stream.WriteInt32(2);
    stream.WriteInt32(mBank);
    stream.WriteBool(mAcknowledge);
    stream.WriteBool(mArmed != 0);
}

void AIIGrapplerPlusCard::Deserialize(AIIStream& stream)
{
    AIIPrinterCard::Deserialize(stream);
    const int32_t version = stream.ReadInt32();
    if (version != 1 && version != 2)
        ThrowStateError();
    const int32_t bank = stream.ReadInt32();
    if (bank != 1 && bank != 2)
        ThrowStateError();
    // A version 1 state keeps the card's present latch and armed values. The three fields are
    // assigned only after all reads and checks here.
    bool acknowledge = mAcknowledge;
    bool armed = mArmed != 0;
    if (version == 2) {
        acknowledge = stream.ReadBool();
        armed = stream.ReadBool();
    }
    mBank = bank;
    mAcknowledge = acknowledge;
    mArmed = armed ? 1 : 0;
}
