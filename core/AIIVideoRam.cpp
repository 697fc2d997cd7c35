/*
 * Forwards bus reads and writes straight to the memory part and, holding no bytes of its own,
 * saves only the observer's state and a version number.
 */
#include "core/AIIVideoRam.h"

#include "core/AIIRamMemory.h"
#include "core/AIIStream.h"

AIIVideoRam::AIIVideoRam(IAIIMachine* computer, AIIVideoGenerator* video, AIIRamMemory* ram)
    : AIIAddressbusObserver(computer, AIIPartVideoRam), mVideo(video), mRam(ram)
{
}

void AIIVideoRam::Read(uint16_t address, uint8_t& value)
{
    mRam->Read(address, value);
}

void AIIVideoRam::Write(uint16_t address, uint8_t value)
{
    mRam->Write(address, value);
}

void AIIVideoRam::Serialize(AIIStream& stream)
{
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(1);
}

void AIIVideoRam::Deserialize(AIIStream& stream)
{
    AIIAddressbusObserver::Deserialize(stream);
    // The base state must be read first, in the order Serialize wrote it.
    if (stream.ReadInt32() != 1)
        ThrowStateError();
}
