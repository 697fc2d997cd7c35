#include "cards/AIINoSlotClock.h"

#include "cards/AIIHostClock.h"
#include "core/AIIStream.h"

namespace {
// The chip's recognition key, sent low bit first (DS1215 data sheet).
constexpr std::array<uint8_t, 8> kPattern = {0xC5, 0x3A, 0xA3, 0x5C, 0xC5, 0x3A, 0xA3, 0x5C};

constexpr uint8_t kTwelveHourMode = 0x80;
constexpr uint8_t kPM = 0x20;
} // namespace

AIINoSlotClock::AIINoSlotClock(IAIIMachine* computer, const uint8_t* image, size_t length)
    : AIIRomMemory(computer, image, length)
{
}

void AIINoSlotClock::Read(uint16_t address, uint8_t& value)
{
    // The chip sits in the $C000-$DFFF ROM socket only.
    if (address < 0xC000 || address >= 0xE000) {
        AIIRomMemory::Read(address, value);
        return;
    }
    const bool bit2 = (address & 4) != 0;
    switch (mState) {
    case kRecognising:
        AIIRomMemory::Read(address, value);
        if (bit2) {
            mBitIndex = 0;
        } else if ((address & 1) != ((kPattern[mBitIndex / 8] >> (mBitIndex % 8)) & 1)) {
            mState = kMismatch;
        } else if (++mBitIndex == 64) {
            mState = kClockAccess;
            mBitIndex = 0;
        }
        break;
    case kMismatch:
        AIIRomMemory::Read(address, value);
        if (bit2) {
            mState = kRecognising;
            mBitIndex = 0;
        }
        break;
    default:
        if (bit2) {
            if (mBitIndex == 0)
                LoadRegister();
            value = (mRegister[mBitIndex / 8] >> (mBitIndex % 8)) & 1;
            Advance();
        } else if (mBitIndex == 31) {
            // The only bit written that the chip keeps: 12- or 24-hour mode.
            mRegister[3] = uint8_t((mRegister[3] & ~kTwelveHourMode) | ((address & 1) << 7));
            mBitIndex = 32;
        } else {
            Advance();
        }
        break;
    }
}

void AIINoSlotClock::Advance()
{
    if (++mBitIndex > 63) {
        mState = kRecognising;
        mBitIndex = 0;
    }
}

void AIINoSlotClock::LoadRegister()
{
    const AIIHostClock::Now now = AIIHostClock::Get();
    const struct tm local = AIIHostClock::Local(now.seconds);
    mRegister[0] = Bcd(now.microseconds / 10000);
    mRegister[1] = Bcd(local.tm_sec > 59 ? 59 : local.tm_sec);
    mRegister[2] = Bcd(local.tm_min);
    if (mRegister[3] & kTwelveHourMode) {
        const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
        mRegister[3] = uint8_t(kTwelveHourMode | (local.tm_hour >= 12 ? kPM : 0) | Bcd(hour12));
    } else {
        mRegister[3] = Bcd(local.tm_hour);
    }
    mRegister[4] = Bcd(local.tm_wday == 0 ? 7 : local.tm_wday);
    mRegister[5] = Bcd(local.tm_mday);
    mRegister[6] = Bcd(local.tm_mon + 1);
    mRegister[7] = Bcd(local.tm_year % 100);
}

void AIINoSlotClock::Reset(int level)
{
    if (level == 1) {
        mState = kRecognising;
        mBitIndex = 0;
    }
}

void AIINoSlotClock::Serialize(AIIStream& stream)
{
    AIIRomMemory::Serialize(stream);
    stream.WriteInt32(1);
    stream.WriteInt32(mState);
    stream.WriteInt32(mBitIndex);
    stream.WriteBytes(mRegister.data(), int(mRegister.size()));
}

void AIINoSlotClock::Deserialize(AIIStream& stream)
{
    AIIRomMemory::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
    const int32_t state = stream.ReadInt32();
    const int32_t index = stream.ReadInt32();
    std::array<uint8_t, 8> reg{};
    stream.ReadBytes(reg.data(), int(reg.size()));
    if (state < 0 || state > 2 || index < 0 || index > 63)
        ThrowStateError();
    mState = state;
    mBitIndex = index;
    mRegister = reg;
}
