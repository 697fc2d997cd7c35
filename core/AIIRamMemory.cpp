#include "core/AIIRamMemory.h"

#include <algorithm>
#include <cstring>

#include "core/AIIStream.h"

namespace {

constexpr uint8_t kPowerUpGroups[16][4] = {
    {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF},
    {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0xFF, 0xFF}, {0x00, 0x00, 0xFF, 0xFF},
    {0xFF, 0xFF, 0x00, 0x00}, {0xFF, 0xFF, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF},
    {0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0xFF, 0xFF}, {0x00, 0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0x00, 0x00},
    {0xFF, 0xFF, 0x00, 0x00},
};

} // namespace

int AIIRamMemory::SizeInKilobytes(int configured)
{
    constexpr struct {
        int below;
        int size;
    } steps[] = {{5, 4}, {9, 8}, {13, 12}, {17, 16}, {21, 20}, {25, 24}, {33, 32}, {37, 36}};
    for (const auto& step : steps)
        if (configured < step.below)
            return step.size;
    return 48;
}

void AIIRamMemory::FillPowerUpPattern(uint8_t* bytes, int size)
{
    for (int address = 0; address < size; ++address)
        bytes[address] = kPowerUpGroups[(address >> 12) & 15][address & 3];
}

AIIRamMemory::AIIRamMemory(IAIIMachine* computer, int configuredKilobytes)
    : AIIAddressbusObserver(computer, AIIPartRAM), mSize(SizeInKilobytes(configuredKilobytes) * 1024)
{
    mBytes = std::make_unique<uint8_t[]>(mSize);
    FillPowerUpPattern(mBytes.get(), mSize);
}

AIIRamMemory::AIIRamMemory(IAIIMachine* computer, NoBytes)
    : AIIAddressbusObserver(computer, AIIPartRAM)
{
}

void AIIRamMemory::ReadBlock(uint16_t address, int count, uint8_t* destination, int)
{
    const int n = std::clamp(mSize - int(address), 0, std::max(count, 0));
    if (n > 0)
        std::memcpy(destination, mBytes.get() + address, n);
}

void AIIRamMemory::WriteBlock(uint16_t address, int count, const uint8_t* source, int)
{
    const int n = std::clamp(mSize - int(address), 0, std::max(count, 0));
    if (n > 0)
        std::memcpy(mBytes.get() + address, source, n);
}

uint8_t AIIRamMemory::ReadDirect(uint16_t address)
{
    return mBytes[address & 0x1FF];
}

uint8_t AIIRamMemory::PullStack(uint16_t address)
{
    mTags[address & 0xFF] = 0;
    return mBytes[0x100 | (address & 0xFF)];
}

void AIIRamMemory::WriteDirect(uint16_t address, uint8_t value)
{
    mBytes[address & 0x1FF] = value;
}

void AIIRamMemory::PushStack(uint16_t address, uint8_t value, uint8_t tag)
{
    mBytes[0x100 | (address & 0xFF)] = value;
    mTags[address & 0xFF] = tag;
}

uint8_t* AIIRamMemory::GetWritePointer(uint16_t address, bool& isMain)
{
    isMain = true;
    return address < mSize ? mBytes.get() + address : nullptr;
}

bool AIIRamMemory::GetStackPage(uint8_t bytes[256], uint8_t tags[256])
{
    std::memcpy(bytes, mBytes.get() + 0x100, 256);
    std::memcpy(tags, mTags.data(), 256);
    return true;
}

bool AIIRamMemory::GetBankStackPage(uint8_t bytes[256], uint8_t tags[256], int)
{
    return GetStackPage(bytes, tags);
}

const uint8_t* AIIRamMemory::GetBankPagePointer(int, int page, const uint8_t* fallback)
{
    if (page < 0 || (page + 1) * 256 > mSize)
        return fallback;
    return mBytes.get() + page * 256;
}

uint8_t* AIIRamMemory::GetReadPointer(uint16_t address, int)
{
    return address < mSize ? mBytes.get() + address : nullptr;
}

void AIIRamMemory::Serialize(AIIStream& stream)
{
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(2);
    stream.WriteInt32(mSize);
    if (mSize > 0)
        stream.WriteBytes(mBytes.get(), mSize);
    stream.WriteBytes(mTags.data(), int(mTags.size()));
}

void AIIRamMemory::Deserialize(AIIStream& stream)
{
    AIIAddressbusObserver::Deserialize(stream);
    const int32_t version = stream.ReadInt32();
    if (version != 1 && version != 2)
        ThrowStateError();
    // A state of another RAM size belongs to another configuration.
    if (stream.ReadInt32() != mSize)
        ThrowStateError();
    stream.CheckAvailable(1, int64_t(mSize) + (version >= 2 ? 256 : 0));
    if (mSize > 0)
        stream.ReadBytes(mBytes.get(), mSize);
    if (version >= 2)
        stream.ReadBytes(mTags.data(), int(mTags.size()));
    else
        mTags.fill(0);
}
