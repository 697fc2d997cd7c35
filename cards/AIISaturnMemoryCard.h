#pragma once

#include <memory>

#include "cards/AIIRAMCard.h"

// The Saturn 128K RAM card: a language card whose 16 KB are one of eight banks. Accesses
// to $C084-$C087 and $C08C-$C08F select bank 0-3 and 4-7 (bits 0-1, plus 4 with bit 3)
// and leave the language-card switches alone; the other switches act as on the language
// card. Within a bank: 8 KB for $E000-$FFFF, then $D000 bank 1, then $D000 bank 2.
class AIISaturnMemoryCard final : public AIIRAMCard {
public:
    static constexpr int kBankCount = 8;

    AIISaturnMemoryCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                        AIIPageDispatcher* dispatcher, int slot);

    void Start() override;
    // The page in saturnBank; the selected bank stays selected.
    const uint8_t* GetPagePointer(int d000Bank, int saturnBank, int page,
                                  const uint8_t* fallback) override;
    int GetSaturnBank() const override { return mBank; }

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

protected:
    void Switch(uint16_t address, bool isWrite) override;

private:
    void PointBlocksAt(int bank);

    std::unique_ptr<uint8_t[]> mMemory;
    int32_t mBank = 0;
};
