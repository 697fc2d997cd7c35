#include "cards/AIIProdosBlockDevCard.h"

#include <chrono>
#include <cstring>

#include "cards/AIICardType.h"
#include "cards/IAIIBlockDevice.h"
#include "core/AIIBus.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIStream.h"
#include "core/IAIIMachine.h"

namespace {

// The card's firmware. The four LDX operands at $Cn01/03/05/07 ($20 $00 $03 $00) and
// $CnFB (SmartPort ID) identify a ProDOS block device with a SmartPort interface; $CnFE
// ($D7) is its status byte and $CnFF the low byte of the ProDOS entry $Cn62; the SmartPort
// entry follows 3 bytes later (ProDOS Technical Reference Manual, 6.3).
constexpr std::array<uint8_t, AIIProdosBlockDevCard::kFirmwareSize> kFirmware = [] {
    std::array<uint8_t, AIIProdosBlockDevCard::kFirmwareSize> rom{};
    constexpr uint8_t code[] = {
        0xA2, 0x20, 0xA2, 0x00, 0xA2, 0x03, 0xA2, 0x00, 0xD8, 0x08, 0x78, 0x2C, 0xFF, 0xCF, 0xA9, 0x4C,
        0x8D, 0x02, 0xC8, 0xA9, 0x62, 0x8D, 0x03, 0xC8, 0xA9, 0x60, 0x8D, 0xF8, 0x07, 0x20, 0xF8, 0x07,
        0xBA, 0xBD, 0x00, 0x01, 0x8D, 0x04, 0xC8, 0x0A, 0x0A, 0x0A, 0x0A, 0x85, 0x43, 0xA0, 0x01, 0x84,
        0x42, 0x88, 0x84, 0x44, 0x84, 0x46, 0x84, 0x47, 0xA0, 0x08, 0x84, 0x45, 0x20, 0x02, 0xC8, 0xB0,
        0x1D, 0xE6, 0x45, 0xE6, 0x45, 0xE6, 0x46, 0x20, 0x02, 0xC8, 0xB0, 0x12, 0xAD, 0x01, 0x08, 0xF0,
        0x0D, 0xA9, 0x01, 0xCD, 0x00, 0x08, 0xD0, 0x06, 0xA6, 0x43, 0x28, 0x4C, 0x01, 0x08, 0x28, 0x4C,
        0x00, 0xE0, 0x38, 0xB0, 0x05, 0xD8, 0xA0, 0x00, 0xF0, 0x02, 0xA0, 0x01, 0x08, 0x78, 0xD8, 0x2C,
        0xFF, 0xCF, 0xAD, 0x13, 0xC0, 0x8D, 0x05, 0xC8, 0x10, 0x03, 0x8D, 0x02, 0xC0, 0xAD, 0x14, 0xC0,
        0x8D, 0x06, 0xC8, 0x10, 0x03, 0x8D, 0x04, 0xC0, 0xA9, 0x60, 0x8D, 0xF8, 0x07, 0x20, 0xF8, 0x07,
        0xBA, 0xBD, 0x00, 0x01, 0x8D, 0xF8, 0x07, 0x2C, 0x05, 0xC8, 0x10, 0x03, 0x8D, 0x03, 0xC0, 0x2C,
        0x06, 0xC8, 0x10, 0x03, 0x8D, 0x05, 0xC0, 0x0A, 0x0A, 0x0A, 0x0A, 0xAA, 0xC0, 0x00, 0xF0, 0x01,
        0xE8, 0xBD, 0x8E, 0xC0, 0xAE, 0x00, 0xC8, 0xAC, 0x01, 0xC8, 0xC9, 0x00, 0xD0, 0x03, 0x28, 0x18,
        0x60, 0x28, 0x38, 0x60,
    };
    for (size_t i = 0; i < sizeof code; ++i)
        rom[i] = code[i];
    rom[0xFE] = 0xD7;
    rom[0xFF] = 0x62;
    return rom;
}();

// Error codes of the ProDOS block-device and SmartPort interfaces (ProDOS Technical
// Reference Manual, 6.3; Apple IIgs Firmware Reference, SmartPort errors).
enum : uint8_t {
    kNoError = 0x00,
    kBadCommand = 0x01,
    kBusError = 0x06,
    kBadStatusCode = 0x21,
    kBadParameterCount = 0x22,
    kIOError = 0x27,
    kNoDevice = 0x28,
    kWriteProtected = 0x2B,
    kBadBlock = 0x2D,
    kOffline = 0x2F,
};

constexpr size_t kBlockSize = 512;
// One clock unit is 1/40 of a 1,023,000 Hz cycle, in microseconds.
constexpr double kMicrosPerUnit = 0.02443792766373412;

// The ProDOS unit number: drive in bit 7, slot in bits 4-6.
struct UnitNumber {
    int slot;
    int drive;
};
constexpr UnitNumber DecodeUnitNumber(uint8_t unit)
{
    return {(unit >> 4) & 7, (unit >> 7) & 1};
}

} // namespace

const std::array<uint8_t, AIIProdosBlockDevCard::kFirmwareSize>& AIIProdosBlockDevCard::Firmware()
{
    return kFirmware;
}

AIIProdosBlockDevCard::AIIProdosBlockDevCard(IAIIMachine* computer, AIIProcessor* processor,
                                             AIIBus* bus, AIIPageDispatcher* dispatcher, int slot,
                                             const AIIPrefs&)
    : AIIPeripheralCard(computer, processor, bus, dispatcher, slot, kFirmware, AIICardProdosBlockDev)
{
}

void AIIProdosBlockDevCard::SetBlockDevice(IAIIBlockDevice* device, int unit)
{
    if (unit < 1 || unit > GetUnitCount())
        return;
    AIIMachineLockGuard guard(mComputer);
    mUnits[unit - 1] = device;
}

void AIIProdosBlockDevCard::DetachDevices()
{
    AIIMachineLockGuard guard(mComputer);
    mUnits.fill(nullptr);
}

IAIIBlockDevice* AIIProdosBlockDevCard::Unit(int unit) const
{
    return (unit >= 1 && unit <= GetUnitCount()) ? mUnits[unit - 1] : nullptr;
}

void AIIProdosBlockDevCard::Read(uint16_t address, uint8_t& value)
{
    address = ReduceAddress(address);
    if (address >= 0xC080 && address <= 0xC08F) {
        SetResultCount(0);
        if (address < 0xC08E)
            return;
        const auto start = std::chrono::steady_clock::now();
        value = address == 0xC08E ? SmartPortCall() : ProdosCall();
        const auto elapsed = std::chrono::duration<double, std::micro>(
            std::chrono::steady_clock::now() - start).count();
        mComputer->AdvanceClock(static_cast<uint64_t>(std::max(0.0, elapsed) / kMicrosPerUnit + 0.5));
    } else if (address >= 0xC800 && address <= 0xCFFF) {
        value = address < 0xC810 ? mScratch[address - 0xC800] : 0;
    } else {
        AIIPeripheralCard::Read(address, value);
    }
}

void AIIProdosBlockDevCard::Write(uint16_t address, uint8_t value)
{
    address = ReduceAddress(address);
    if (address >= 0xC080 && address <= 0xC08F)
        return;
    if (address >= 0xC800 && address < 0xC810)
        mScratch[address - 0xC800] = value;
    else
        AIIPeripheralCard::Write(address, value);
}

void AIIProdosBlockDevCard::SetResultCount(unsigned count)
{
    mScratch[0] = uint8_t(count);
    mScratch[1] = uint8_t(count >> 8);
}

uint8_t AIIProdosBlockDevCard::Peek(uint16_t address)
{
    uint8_t value = 0;
    Dispatcher()->Read(address, value);
    Bus()->SetLastDataByte(value);
    return value;
}

void AIIProdosBlockDevCard::Poke(uint16_t address, uint8_t value)
{
    Dispatcher()->Write(address, value);
    Bus()->SetLastDataByte(value);
}

uint8_t AIIProdosBlockDevCard::StatusByte(IAIIBlockDevice* device)
{
    uint8_t status = 0xA0; // block device, read allowed
    if (device->IsWritable())
        status |= 0x40;
    if (device->IsOnline())
        status |= 0x10;
    if (device->IsWriteProtected())
        status |= 0x04;
    return status;
}

uint8_t AIIProdosBlockDevCard::SmartPortCall()
{
    // The caller's JSR left its return address (the byte before the inline parameters)
    // above the status register that the firmware pushed. The stack lives in page 1: the
    // addresses wrap within it as the 6502's own pulls do.
    const uint8_t s = mComputer->GetProcessorStackPointer();
    const uint16_t lowAt = 0x0100 + ((s + 2) & 0xFF);
    const uint16_t highAt = 0x0100 + ((s + 3) & 0xFF);
    const uint16_t returnAddress = uint16_t(Peek(lowAt) | (Peek(highAt) << 8));
    const uint8_t command = Peek(uint16_t(returnAddress + 1));
    const uint16_t list = uint16_t(Peek(uint16_t(returnAddress + 2)) |
                                   (Peek(uint16_t(returnAddress + 3)) << 8));

    uint8_t result = kBadCommand;
    switch (command) {
    case 0: {
        uint8_t p[5];
        for (int i = 0; i < 5; ++i)
            p[i] = Peek(uint16_t(list + i));
        result = p[0] != 3 ? uint8_t(kBadParameterCount) : SmartPortStatus(p[1], uint16_t(p[2] | p[3] << 8), p[4]);
        break;
    }
    case 1:
    case 2: {
        uint8_t p[7];
        for (int i = 0; i < 7; ++i)
            p[i] = Peek(uint16_t(list + i));
        result = p[0] != 3 ? uint8_t(kBadParameterCount)
                           : SmartPortBlock(command, p[1], uint16_t(p[2] | p[3] << 8),
                                            uint32_t(p[4] | p[5] << 8 | p[6] << 16));
        break;
    }
    case 3:
        result = kIOError; // no formatting
        break;
    default:
        break;
    }

    // Extended calls (bit 6) carry a 4-byte list pointer: skip 5 bytes instead of 3.
    const uint16_t resume = uint16_t(returnAddress + ((command & 0x40) ? 5 : 3));
    Poke(lowAt, uint8_t(resume));
    Poke(highAt, uint8_t(resume >> 8));
    return result;
}

uint8_t AIIProdosBlockDevCard::SmartPortStatus(uint8_t unit, uint16_t list, uint8_t code)
{
    if (code != 0 && code != 3)
        return kBadStatusCode;
    if (code == 0 && unit == 0) {
        uint8_t count = 0;
        {
            AIIMachineLockGuard guard(mComputer);
            for (int n = 1; n <= GetUnitCount(); ++n)
                count += Unit(n) != nullptr;
        }
        Poke(list, count);
        SetResultCount(1);
        return kNoError;
    }
    IAIIBlockDevice* device = Unit(unit);
    if (device == nullptr)
        return kNoDevice;
    unsigned blocks = 0;
    if (device->IsOnline() && device->GetBlockCount(blocks) != 0)
        return kBusError;
    if (!device->IsOnline())
        blocks = 0;
    const uint8_t status = StatusByte(device);
    Poke(list, status);
    Poke(uint16_t(list + 1), uint8_t(blocks));
    Poke(uint16_t(list + 2), uint8_t(blocks >> 8));
    Poke(uint16_t(list + 3), uint8_t(blocks >> 16));
    if (code == 0) {
        SetResultCount(4);
        return kNoError;
    }
    // Device information block (SmartPort STATUS code 3).
    static constexpr char kName[16] = {'R', 'I', 'V', 'A', 'D', 'E', 'D', 'I',
                                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    Poke(uint16_t(list + 4), 8);
    for (int i = 0; i < 16; ++i)
        Poke(uint16_t(list + 5 + i), uint8_t(kName[i]));
    unsigned count = 0;
    const bool is800K = device->GetBlockCount(count) == 0 && count == 1600;
    Poke(uint16_t(list + 21), is800K ? 0x01 : 0x02);
    Poke(uint16_t(list + 22), 0x00);
    Poke(uint16_t(list + 23), 0x01);
    Poke(uint16_t(list + 24), 0x00);
    SetResultCount(25);
    return kNoError;
}

uint8_t AIIProdosBlockDevCard::SmartPortBlock(uint8_t command, uint8_t unit, uint16_t buffer,
                                              uint32_t block)
{
    IAIIBlockDevice* device = Unit(unit);
    if (device == nullptr)
        return kNoDevice;
    if (!device->IsOnline())
        return kOffline;
    unsigned blocks = 0;
    if (device->GetBlockCount(blocks) != 0)
        return kIOError;
    if (block >= blocks)
        return kBadBlock;
    uint8_t data[kBlockSize];
    if (command == 1) {
        if (device->ReadBlock(block, data) != 0)
            return kIOError;
        for (size_t i = 0; i < kBlockSize; ++i)
            Poke(uint16_t(buffer + i), data[i]);
        SetResultCount(kBlockSize);
        return kNoError;
    }
    for (size_t i = 0; i < kBlockSize; ++i)
        data[i] = Peek(uint16_t(buffer + i));
    const int written = device->WriteBlock(block, data);
    if (written == IAIIBlockDevice::kWriteProtected)
        return kWriteProtected;
    return written == 0 ? kNoError : kIOError;
}

uint8_t AIIProdosBlockDevCard::ProdosCall()
{
    uint8_t p[6];
    for (int i = 0; i < 6; ++i)
        p[i] = Peek(uint16_t(0x42 + i));
    const uint8_t command = p[0];
    const uint16_t buffer = uint16_t(p[2] | p[3] << 8);
    const unsigned block = unsigned(p[4] | p[5] << 8);
    if (command > 3)
        return kIOError;

    const UnitNumber number = DecodeUnitNumber(p[1]);
    int unit = 0;
    if (number.slot == GetSlot())
        unit = 1 + number.drive;
    else if ((GetSlot() == 5 || GetSlot() == 6) && number.slot == GetSlot() - 4)
        unit = 3 + number.drive;
    IAIIBlockDevice* device = Unit(unit);
    if (device == nullptr)
        return kNoDevice;

    // The ProDOS path leaves the range and on-line checks to the device: an empty drive or
    // a block beyond the image fails there.
    uint8_t data[kBlockSize];
    switch (command) {
    case 0: {
        unsigned blocks = 0;
        if (device->GetBlockCount(blocks) != 0)
            return kIOError;
        SetResultCount(std::min(blocks, 65535u));
        return kNoError;
    }
    case 1:
        if (device->ReadBlock(block, data) != 0)
            return kIOError;
        for (size_t i = 0; i < kBlockSize; ++i)
            Poke(uint16_t(buffer + i), data[i]);
        return kNoError;
    case 2: {
        for (size_t i = 0; i < kBlockSize; ++i)
            data[i] = Peek(uint16_t(buffer + i));
        const int written = device->WriteBlock(block, data);
        if (written == IAIIBlockDevice::kWriteProtected)
            return kWriteProtected;
        return written == 0 ? kNoError : kIOError;
    }
    default:
        return kIOError;
    }
}

void AIIProdosBlockDevCard::Serialize(AIIStream& stream)
{
    AIIPeripheralCard::Serialize(stream);
    stream.WriteInt32(1);
    for (IAIIBlockDevice* device : mUnits)
        if (device != nullptr)
            device->Serialize(stream);
}

void AIIProdosBlockDevCard::Deserialize(AIIStream& stream)
{
    AIIPeripheralCard::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
    for (IAIIBlockDevice* device : mUnits)
        if (device != nullptr)
            device->Deserialize(stream);
}
