#pragma once

class AIIStream;

// The devices drawer's part of a saved machine state: written after the screen view's
// block in "QNBState" and read back in the same place. The drawer's view implements it;
// the document's archive only calls it, so the drawer can be replaced without touching
// the archive. Both return false when the block cannot be written or read.
class IDevicesViewState {
public:
    virtual ~IDevicesViewState() = default;
    virtual bool SerializeStateToStream(AIIStream& stream) = 0;
    virtual bool DeserializeStateFromStream(AIIStream& stream) = 0;
};
