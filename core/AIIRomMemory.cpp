#include "core/AIIRomMemory.h"

#include <algorithm>

#include "core/AIIStream.h"

AIIRomMemory::AIIRomMemory(IAIIMachine* computer, const uint8_t* image, size_t length)
    : AIIAddressbusObserver(computer, AIIPartROM)
{
    if (image == nullptr)
        return;
    const size_t taken = std::min(length, kImageSize);
    std::copy_n(image, taken, mImage.begin() + (kImageSize - taken));
}

const uint8_t* AIIRomMemory::GetPage(int page, const uint8_t* fallback) const
{
    if (page < 0xC0 || page > 0xFF)
        return fallback;
    return mImage.data() + (page - 0xC0) * 256;
}

void AIIRomMemory::Serialize(AIIStream& stream)
{
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(1);
}

void AIIRomMemory::Deserialize(AIIStream& stream)
{
    AIIAddressbusObserver::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
}
