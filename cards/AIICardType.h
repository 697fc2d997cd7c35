#pragma once

#include <cstdint>

// The card types of the configuration record, one per slot (0 = empty). Numbers without a
// name here (2, 9, 12) are kept free; 6 is the IIe auxiliary-slot memory card, which is
// no slot card.
enum AIICardType : int32_t {
    AIICardEmpty = 0,
    AIICardDiskII = 1,
    AIICardLanguage = 3,
    AIICardClock = 4,
    AIICard80Column = 5,
    AIICardRamWorks = 6,
    AIICardMouse = 7,
    AIICardZ80 = 8,
    AIICardProdosBlockDev = 10,
    AIICardProdosClock = 11,
    AIICardSuperSerial = 13,
    AIICardGrapplerPlus = 14,
    AIICardMockingboard = 15,
    AIICardSerialPrinter = 16,
    AIICardThunderclock = 17,
    AIICardSaturn = 18,
};
