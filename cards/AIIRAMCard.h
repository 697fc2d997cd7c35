#pragma once

#include <memory>

#include "cards/AIIPeripheralCard.h"

// The 16K language card: RAM behind the ROM at $D000-$FFFF, two 4 KB banks at $D000 and
// 8 KB at $E000, switched by $C080-$C08F of its slot (bit 3 picks the $D000 bank, bits
// 0-1 read source and write enable). It serves $D000-$FFFF through the RAM-card
// sub-dispatcher, which it tells on every switch access whether it reads and writes.
class AIIRAMCard : public AIIPeripheralCard {
public:
    AIIRAMCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
               AIIPageDispatcher* dispatcher, int slot);

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    // $D000-$FFFF as the switches show them (the sub-dispatcher decides whether the card
    // is read or written at all).
    const uint8_t* GetDirectReadPage(int page) override { return BlockPage(page); }
    uint8_t* GetDirectWritePage(int page) override { return BlockPage(page); }
    // Switch-on: ROM read, writing enabled, $D000 bank 2; the memory keeps its contents.
    void Start() override;
    void DetachDevices() override {}

    // d000Bank 1 or 2 for pages $D0-$DF; $E0-$FF the 8 KB block; anything else fallback.
    virtual const uint8_t* GetPagePointer(int d000Bank, int saturnBank, int page,
                                          const uint8_t* fallback);
    virtual int GetSaturnBank() const { return 0; }
    int GetSelectedBank() const { return mBankField == 1 ? 2 : 1; }

    bool IsReadingRAM() const { return mReadRAM != 0; }
    bool IsWriteEnabled() const { return mWriteCount == 2; }
    // 0 writing disabled, 1 pre-write (one odd read seen), 2 writing enabled.
    int GetWriteCount() const { return mWriteCount; }

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

protected:
    // The Saturn card, whose blocks lie in its own memory.
    AIIRAMCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
               AIIPageDispatcher* dispatcher, int slot, int32_t cardType);

    // $C080-$C08F (reduced), read or written.
    virtual void Switch(uint16_t address, bool isWrite);
    void LanguageCardSwitch(uint16_t address, bool isWrite);
    // Tells the sub-dispatcher whether the card reads and writes, and the page dispatcher
    // where its pages now lie.
    void Reconnect();
    // After the blocks moved without a change of the switches (the Saturn card's banks).
    void BlocksMoved();

    uint8_t* mD000Bank1 = nullptr;
    uint8_t* mD000Bank2 = nullptr;
    uint8_t* mE000 = nullptr;

private:
    uint8_t* BlockPage(int page) const;

    std::unique_ptr<uint8_t[]> mOwnMemory; // the language card's 16 KB; none for the Saturn card
    int32_t mReadRAM = 0;
    int32_t mWriteCount = 2;
    int32_t mBankField = 1;
};
