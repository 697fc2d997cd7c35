#include "core/AIIAddressbusObserver.h"

#include "core/AIIStream.h"

void AIIAddressbusObserver::Serialize(AIIStream& stream)
{
    AIIComputerPart::Serialize(stream);
    stream.WriteInt32(1);
}

void AIIAddressbusObserver::Deserialize(AIIStream& stream)
{
    AIIComputerPart::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
}
