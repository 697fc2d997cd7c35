#include "cards/CreatePeripheralCard.h"

#include "cards/AIICardFirmware.h"
#include "cards/AIICardType.h"
#include "cards/AIIDiskIIBootFirmware.h"
#include "cards/AIIDiskIICard.h"
#include "cards/AIIProdosBlockDevCard.h"
#include "cards/AIIRAMCard.h"
#include "cards/AIISaturnMemoryCard.h"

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
    case AIICardSaturn:
        return std::make_unique<AIISaturnMemoryCard>(computer, processor, bus, dispatcher, slot);
    default:
        return nullptr;
    }
}
