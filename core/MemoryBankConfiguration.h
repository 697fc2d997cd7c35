#pragma once

#include <cstdint>

// A bank selection: which memory each area of the 6502's 64 KB shows, chosen by the
// debugger independently of the soft switches. The inspector reads and writes memory
// through it and reports the selection the processor sees now in the same form.
struct MemoryBankConfiguration {
    // Language-card sources of $D000-$FFFF.
    static constexpr int32_t kLanguageCardIIeRAM = 0; // the IIe's built-in language card
    static constexpr int32_t kLanguageCardROM = 1;    // the machine ROM
    static constexpr int32_t kLanguageCardSlot = 2;   // the RAM card in mLCSlotNo

    // 64 KB bank indices: 0 main memory; on a IIe the auxiliary banks from 1.
    uint32_t mZPBank = 0;          // pages $00-$01, and the IIe's language card
    uint32_t mVideoTextBank = 0;   // pages $04-$07
    uint32_t mVideoHiResBank = 0;  // pages $20-$3F
    uint32_t mMainMemoryBank = 0;  // pages $02-$03, $08-$1F, $40-$BF
    bool mSlotSpace = true;        // $C1, $C2, $C4-$C7: the cards' slot ROMs, else the machine ROM
    bool mC3SlotSpace = true;      // $C3: the slot-3 card's ROM, else the machine ROM
    int32_t mExpansionROMSlot = 0; // $C800-$CFFF: 0 nobody, -1 the machine ROM, 1-7 that slot's card
    int32_t mLanguageCardLocation = kLanguageCardROM;
    int32_t mLCSlotNo = 0;         // with kLanguageCardSlot: the RAM card's slot
    uint32_t mLC16KBankNo = 0;     // with kLanguageCardSlot: its 16 KB bank (a Saturn card has 8)
    // True: $D000-$DFFF shows the language card's 4 KB bank 2 (the bank the RAM cards
    // select after power-up). The inspector windows call their flag "bank 1" and mean the
    // opposite: they negate it when they read or fill this record.
    bool mLanguageCardBank2 = true;

    // Whether two selections show the same memory: the slot and 16 KB bank only count
    // when a slot card is the language-card source.
    friend bool operator==(const MemoryBankConfiguration& a, const MemoryBankConfiguration& b);
};
