#include "core/AIICFPageSubDispatcher.h"

#include "core/AIIPageDispatcher.h"
#include "core/AIIStream.h"

void AIICFPageSubDispatcher::Read(uint16_t address, uint8_t& value)
{
    mDispatcher->GetExpansionROMOwner()->Read(address, value);
    if (address == 0xCFFF)
        mDispatcher->SetExpansionROMOwner(nullptr);
}

void AIICFPageSubDispatcher::Write(uint16_t address, uint8_t value)
{
    mDispatcher->GetExpansionROMOwner()->Write(address, value);
    if (address == 0xCFFF)
        mDispatcher->SetExpansionROMOwner(nullptr);
}

void AIICFPageSubDispatcher::Serialize(AIIStream& stream)
{
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(1);
}

void AIICFPageSubDispatcher::Deserialize(AIIStream& stream)
{
    AIIAddressbusObserver::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
}
