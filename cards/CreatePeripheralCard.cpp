#include "cards/CreatePeripheralCard.h"

#include "cards/AII80ColumnCard.h"
#include "cards/AIICardFirmware.h"
#include "cards/AIICardType.h"
#include "cards/AIIClockCard.h"
#include "cards/AIIDiskIICard.h"
#include "cards/AIIGrapplerPlusCard.h"
#include "cards/AIIMockingboardCard.h"
#include "cards/AIIMouseCard.h"
#include "core/IAIIAudio.h"
#include "cards/AIIProdosClockCard.h"
#include "cards/AIIProdosBlockDevCard.h"
#include "cards/AIIRAMCard.h"
#include "cards/AIISaturnMemoryCard.h"
#include "cards/AIISerialPrinterCard.h"
#include "cards/AIISuperSerialCard.h"
#include "cards/AIIThunderClockCard.h"
#include "cards/AIIZ80Card.h"
#include "core/IAIIProcessorHost.h"

std::unique_ptr<AIIPeripheralCard> CreatePeripheralCard(int cardType, IAIIMachine* computer,
                                                        AIIProcessor* processor, AIIBus* bus,
                                                        AIIPageDispatcher* dispatcher, int slot,
                                                        const AIIPrefs& configuration)
{
    if (slot < 0 || slot > 7)
        return nullptr;
    switch (cardType) {
    case AIICardDiskII:
        return std::make_unique<AIIDiskIICard>(computer, processor, bus, dispatcher, slot,
                                               AIICardFirmware::Load(AIICardFirmware::kDiskII).bytes);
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
    case AIICardSuperSerial:
        return std::make_unique<AIISuperSerialCard>(
            computer, processor, bus, dispatcher, slot,
            AIICardFirmware::Load(AIICardFirmware::kSuperSerial).bytes, configuration);
    case AIICardGrapplerPlus:
        return std::make_unique<AIIGrapplerPlusCard>(
            computer, processor, bus, dispatcher, slot,
            AIICardFirmware::Load(AIICardFirmware::kGrappler).bytes, configuration);
    case AIICardSerialPrinter:
        return std::make_unique<AIISerialPrinterCard>(
            computer, processor, bus, dispatcher, slot,
            AIICardFirmware::Load(AIICardFirmware::kSuperSerial).bytes, configuration);
    case AIICardZ80: {
        // The Z80 needs the computer as its processors see it, and the 6502 to hand over to.
        auto* host = dynamic_cast<IAIIProcessorHost*>(computer);
        if (!host || !processor)
            return nullptr;
        return std::make_unique<AIIZ80Card>(host, processor, bus, dispatcher, slot, configuration);
    }
    case AIICardSaturn:
        return std::make_unique<AIISaturnMemoryCard>(computer, processor, bus, dispatcher, slot);
    default:
        return nullptr;
    }
}
