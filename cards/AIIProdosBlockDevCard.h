#pragma once

#include <array>
#include <cstdint>

#include "cards/AIIPeripheralCard.h"

class AIIPrefs;
class IAIIBlockDevice;

// A ProDOS block device with a SmartPort interface, for hard disks of up to 65535 blocks.
// Its own firmware hands each call to the card by reading $C0nE (SmartPort) or $C0nF
// (ProDOS); the card performs the whole call at once, on the processor thread, moving the
// data through the page dispatcher as the processor would, and the byte read is the error
// code. The machine clock then advances by the wall-clock time the call took.
//
// Two units, or four in slots 5 and 6 (units 3 and 4 answer to the ProDOS unit numbers
// of slot 1 or 2, the way ProDOS reaches more than two drives of one card).
class AIIProdosBlockDevCard final : public AIIPeripheralCard {
public:
    static constexpr size_t kFirmwareSize = 272;
    // Slot ROM, then the first 16 bytes of the $C800 area.
    static const std::array<uint8_t, kFirmwareSize>& Firmware();

    AIIProdosBlockDevCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                          AIIPageDispatcher* dispatcher, int slot, const AIIPrefs& configuration);

    int GetUnitCount() const { return (GetSlot() == 5 || GetSlot() == 6) ? 4 : 2; }
    // Units 1 to the unit count; others are ignored. Takes the machine lock.
    void SetBlockDevice(IAIIBlockDevice* device, int unit);
    IAIIBlockDevice* GetBlockDevice(int unit) const
    {
        return (unit >= 1 && unit <= 4) ? mUnits[unit - 1] : nullptr;
    }

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    void DetachDevices() override;

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    uint8_t SmartPortCall();
    uint8_t ProdosCall();
    uint8_t SmartPortStatus(uint8_t unit, uint16_t list, uint8_t code);
    uint8_t SmartPortBlock(uint8_t command, uint8_t unit, uint16_t buffer, uint32_t block);
    // Unit n (1-4) when attached and within the count; null otherwise.
    IAIIBlockDevice* Unit(int unit) const;
    uint8_t StatusByte(IAIIBlockDevice* device);
    void SetResultCount(unsigned count);

    // Emulated memory as the processor sees it; every byte is the bus's last data byte.
    uint8_t Peek(uint16_t address);
    void Poke(uint16_t address, uint8_t value);

    std::array<IAIIBlockDevice*, 4> mUnits{}; // not owned
    std::array<uint8_t, 16> mScratch{};       // $C800-$C80F
};
