#include "cards/CreatePeripheralCard.h"

#include "cards/AII80ColumnCard.h"
#include "cards/AIICardFirmware.h"
#include "cards/AIICardType.h"
#include "cards/AIIDiskIIBootFirmware.h"
#include "cards/AIIClockCard.h"
#include "cards/AIIDiskIICard.h"
#include "cards/AIIMockingboardCard.h"
#include "cards/AIIMouseCard.h"
#include "core/IAIIAudio.h"
#include "cards/AIIProdosClockCard.h"
#include "cards/AIIProdosBlockDevCard.h"
#include "cards/AIIRAMCard.h"
#include "cards/AIISaturnMemoryCard.h"
#include "cards/AIIThunderClockCard.h"

std::unique_ptr<AIIPeripheralCard> CreatePeripheralCard(int cardType, IAIIMachine* computer,
                                                        AIIProcessor* processor, AIIBus* bus,
                                                        AIIPageDispatcher* dispatcher, int slot,
                                                        const AIIPrefs& configuration)
{
    if (slot < 0 || slot > 7)
        return nullptr;
    switch (cardType) {
    case AIICardDiskII: {
        // Without the real controller's firmware our own boot firmware starts diskettes.
        const AIICardFirmware::Image image = AIICardFirmware::Load(AIICardFirmware::kDiskII, true);
        if (image.found)
            return std::make_unique<AIIDiskIICard>(computer, processor, bus, dispatcher, slot, image.bytes);
        return std::make_unique<AIIDiskIICard>(computer, processor, bus, dispatcher, slot,
                                               AIIDiskIIBootFirmware());
    }
    case AIICardLanguage:
        return std::make_unique<AIIRAMCard>(computer, processor, bus, dispatcher, slot);
    case AIICardProdosBlockDev:
        return std::make_unique<AIIProdosBlockDevCard>(computer, processor, bus, dispatcher, slot,
                                                       configuration);
    case AIICardClock:
        return std::make_unique<AIIClockCard>(computer, processor, bus, dispatcher, slot,
                                              AIICardFirmware::Load(AIICardFirmware::kClock).bytes);
    case AIICardProdosClock:
        return std::make_unique<AIIProdosClockCard>(computer, processor, bus, dispatcher, slot);
    case AIICardThunderclock:
        return std::make_unique<AIIThunderClockCard>(
            computer, processor, bus, dispatcher, slot,
            AIICardFirmware::Load(AIICardFirmware::kThunderclock).bytes, configuration);
    case AIICard80Column:
        return std::make_unique<AII80ColumnCard>(computer, processor, bus, dispatcher, slot, configuration,
                                                 AIICardFirmware::Load(AIICardFirmware::k80Column).bytes);
    case AIICardMouse:
        return std::make_unique<AIIMouseCard>(computer, processor, bus, dispatcher, slot);
    case AIICardMockingboard:
        return std::make_unique<AIIMockingboardCard>(computer, processor, bus, dispatcher, slot);
    case AIICardSaturn:
        return std::make_unique<AIISaturnMemoryCard>(computer, processor, bus, dispatcher, slot);
    default:
        return nullptr;
    }
}
