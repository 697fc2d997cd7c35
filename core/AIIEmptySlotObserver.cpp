#include "core/AIIEmptySlotObserver.h"

#include "core/AIIBusNoise.h"
#include "core/AIIStream.h"

void AIIEmptySlotObserver::Read(uint16_t, uint8_t& value)
{
    value = RandomBusNoise();
}

void AIIEmptySlotObserver::Serialize(AIIStream& stream)
{
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(1);
}

void AIIEmptySlotObserver::Deserialize(AIIStream& stream)
{
    AIIAddressbusObserver::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
}
