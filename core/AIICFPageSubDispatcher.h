#pragma once

#include "core/AIIAddressbusObserver.h"

class AIIPageDispatcher;

// Page $CF belongs to whoever owns the shared expansion ROM space $C800-$CFFF; an access
// to $CFFF makes every card let go of it (the slot cards decode $CFFF as "disable my
// $C800 ROM", Apple II Reference Manual, peripheral card expansion ROM).
class AIICFPageSubDispatcher final : public AIIAddressbusObserver {
public:
    AIICFPageSubDispatcher(IAIIMachine* computer, AIIPageDispatcher* dispatcher)
        : AIIAddressbusObserver(computer, AIIPartCFSubDispatcher), mDispatcher(dispatcher) {}

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    void Reset(int) override {}

    // The observer's state, then int32 1.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    AIIPageDispatcher* mDispatcher;
};
