#include "core/AIIComputerPart.h"

#include "core/AIIStream.h"
#include "core/KXException.h"

void AIIComputerPart::Serialize(AIIStream& stream)
{
    stream.WriteInt32(1);
    stream.WriteInt32(mPartType);
}

void AIIComputerPart::Deserialize(AIIStream& stream)
{
    if (stream.ReadInt32() != 1)
        ThrowStateError();
    if (stream.ReadInt32() != mPartType)
        ThrowStateError();
}

void AIIComputerPart::ThrowStateError()
{
    throw KXException("AIIComputerPart", 1);
}
