#pragma once

#include <memory>

#include "cards/AIIPeripheralCard.h"

class AIIPrefs;

// The card of a configured card type in a slot, or null for a type that makes no card
// (0, 2, 6, 9, 12, unknown numbers, and the types whose cards this build lacks). The RAM
// cards connect to the page dispatcher's $D000-$FFFF sub-dispatcher; cards with options
// read their slot's options from the configuration while they are built. Firmware of
// real cards comes from AIICardFirmware.
std::unique_ptr<AIIPeripheralCard> CreatePeripheralCard(int cardType, IAIIMachine* computer,
                                                        AIIProcessor* processor, AIIBus* bus,
                                                        AIIPageDispatcher* dispatcher, int slot,
                                                        const AIIPrefs& configuration);
