#pragma once

#include "core/AIIAddressbusObserver.h"

class AIIRamMemory;
class AIIVideoGenerator;

// The video's view of RAM as a machine part: it passes reads and writes unchanged to the
// memory part. It owns no page and no soft switch (the page dispatcher never routes an
// access to it); it takes part in the machine's part list and state.
class AIIVideoRam : public AIIAddressbusObserver {
public:
    AIIVideoRam(IAIIMachine* computer, AIIVideoGenerator* video, AIIRamMemory* ram);

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    void Reset(int) override {}

    // The observer's state, then int32 1.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    AIIVideoGenerator* mVideo; // not owned
    AIIRamMemory* mRam;        // not owned
};
