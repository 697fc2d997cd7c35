#pragma once

#include <array>
#include <span>

#include "cards/AIIPrinterCard.h"

class AIIPrefs;

// The Grappler+ parallel printer interface: a status register, a data latch written with
// or without acknowledge, and 4 KB of firmware in two 2 KB banks at $C800-$CFFF (an
// access to the slot page selects bank 1, a write to $C081 bank 2).
class AIIGrapplerPlusCard final : public AIIPrinterCard {
public:
    // image: 4352 bytes: the slot ROM, then banks 1 and 2 (a shorter image is padded).
    AIIGrapplerPlusCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                        AIIPageDispatcher* dispatcher, int slot, std::span<const uint8_t> image,
                        const AIIPrefs& configuration);
    ~AIIGrapplerPlusCard() override;

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    // "GrapplerTransparentMode" (false when absent).
    void ApplyCardOptions(const AIIDictionary& options) override;
    const uint8_t* GetExpansionROMPage(int page, const uint8_t* fallback) const override;

    // Version 2 adds the acknowledge latch and the armed count to the bank; version 1
    // (the bank only) is read too.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    static constexpr size_t kImageSize = 4352;
    static constexpr size_t kBankSize = 2048;

protected:
    void OnCharacterPrinted() override;

private:
    uint8_t StatusByte();

    std::array<uint8_t, kBankSize> mBank2{};
    int32_t mBank = 1;        // machine lock, like the fields below
    bool mTransparent = false;
    bool mAcknowledge = false;
    int32_t mArmed = 0;       // a character was sent with acknowledge
};
