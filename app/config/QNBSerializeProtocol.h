#pragma once

class AIIStream;

// Host objects that write and read their own block of a saved machine state: the devices
// view and its buttons. Both return false when the block cannot be written or read (a
// wrong version, a value out of range, a stream that ended).
class QNBSerializeProtocol {
public:
    virtual ~QNBSerializeProtocol() = default;
    virtual bool SerializeStateToStream(AIIStream& stream) = 0;
    virtual bool DeserializeStateFromStream(AIIStream& stream) = 0;
};
