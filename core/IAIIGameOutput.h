#pragma once

class AIIStream;

// Listener of one annunciator output of the game connector. The game output calls it on
// the processor thread with the machine lock held, and writes and reads the listener's
// state inside its own.
class IAIIGameOutput {
public:
    virtual ~IAIIGameOutput() = default;
    virtual void AnnunciatorChanged(int annunciator, bool value) = 0;
    virtual void Serialize(AIIStream& stream) = 0;
    virtual void Deserialize(AIIStream& stream) = 0;
};
