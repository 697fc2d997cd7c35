#pragma once

#include <cstdint>
#include <vector>

#include "core/IAIIDevice.h"

class AIIStream;

// A host printer as the printer cards drive it. The cards call it on their own threads,
// never with the machine lock held, and one card thread at a time; IsOnline is also asked
// on the processor thread (the Grappler+'s status register), so it must be safe from any
// thread.
class IAIIPrinter : public IAIIDevice {
public:
    ~IAIIPrinter() override = default;
    // The printer accepts data.
    virtual bool IsOnline() = 0;
    // The printer reads what it is sent now, so a card hands it the next byte rather than
    // holding it. Besides a printer on line, one that its own select code took off line
    // reads on (and drops what it does not print), so that the code selecting it again
    // can reach it. Any thread, as IsOnline.
    virtual bool TakesData() { return IsOnline(); }
    // False: the printer refused the character (for instance it went off line).
    virtual bool PrintChar(uint8_t character) = 0;
    // The printer's own state inside its card's state.
    virtual void Serialize(AIIStream& stream) = 0;
    virtual void Deserialize(AIIStream& stream) = 0;
    // What the printer sends back to the computer in answer to the character just printed
    // (a printer telling who it is), taken once, right after PrintChar on the same thread.
    // Only a serial line carries it back; a parallel card never asks.
    virtual std::vector<uint8_t> TakeReply() { return {}; }
};
