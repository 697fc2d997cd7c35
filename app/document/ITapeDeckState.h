#pragma once

class AIIStream;

// The tape deck's part of a saved machine state: written right after the host state's
// version and the flag that a deck exists, read back in the same place. The deck (the
// host object of the configuration's fixed device 0) implements it; the document's
// archive only calls it. Both return false when the block cannot be written or read.
class ITapeDeckState {
public:
    virtual ~ITapeDeckState() = default;
    virtual bool SerializeStateToStream(AIIStream& stream) = 0;
    virtual bool DeserializeStateFromStream(AIIStream& stream) = 0;
    // The machine's state, read after the deck's, reopened the tape's file, or left the
    // player or recorder without it: a tape whose file could not come back is taken out,
    // and the user told which and why once the machine stands as the state left it.
    virtual void StateRestored() {}
};
