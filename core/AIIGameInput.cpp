#include "core/AIIGameInput.h"

#include <algorithm>
#include <cmath>

#include "core/AIIStream.h"
#include "core/IAIIMachine.h"

void AIIGameInput::Read(uint16_t address, uint8_t& value)
{
    uint8_t low = address & 0xFF;
    if (low >= 0x70 && low <= 0x7F) {
        mTriggerCycle = mComputer->GetCycleCount();
        value = mComputer->FloatingBusValue();
        return;
    }
    if (low < 0x60 || low > 0x6F)
        return;
    uint8_t n = low & 0x07;
    if (n >= 1 && n <= 3) {
        value = mButtons[n - 1] ? 0x80 : 0x00;
    } else if (n >= 4) {
        uint64_t elapsed = mComputer->GetCycleCount() - mTriggerCycle;
        uint64_t duration = (static_cast<uint64_t>(mPaddles[n - 4]) * 2813 + 127) / 255;
        value = elapsed < duration ? 0x80 : 0x00;
    }
}

void AIIGameInput::Write(uint16_t address, uint8_t value)
{
    uint8_t low = address & 0xFF;
    if (low >= 0x70 && low <= 0x7F)
        Read(address, value);
}

uint8_t AIIGameInput::GetPaddle(int n)
{
    AIIMachineLockGuard lock(mComputer);
    return mPaddles[static_cast<size_t>(n & 3)];
}

void AIIGameInput::SetPaddle(int n, uint8_t value)
{
    AIIMachineLockGuard lock(mComputer);
    if (n >= 0 && n < 4)
        mPaddles[static_cast<size_t>(n)] = value;
}

void AIIGameInput::SetButton(int n, bool pressed)
{
    AIIMachineLockGuard lock(mComputer);
    if (n >= 0 && n < 3)
        mButtons[static_cast<size_t>(n)] = pressed ? 1 : 0;
}

void AIIGameInput::Serialize(AIIStream& stream)
{
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(1);
    stream.WriteInt64(static_cast<int64_t>(mTriggerCycle));
}

void AIIGameInput::Deserialize(AIIStream& stream)
{
    AIIAddressbusObserver::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
    mTriggerCycle = static_cast<uint64_t>(stream.ReadInt64());
}

void AIIGameInputFeedImpl::SetAxis(int axis, double value)
{
    if (axis < 0 || axis > 3)
        return;
    // A controller that reports no number leaves the stick at rest, in the middle. The
    // clamp takes infinities to the ends; a NaN would pass it and make the conversion
    // undefined.
    if (std::isnan(value))
        value = 0.5;
    double x = std::clamp(value + mOffsets[static_cast<size_t>(axis)], 0.0, 1.0);
    mInput->SetPaddle(axis, static_cast<uint8_t>(x * 255.99));
}

void AIIGameInputFeedImpl::SetButton(int button, bool pressed)
{
    if (button >= 0 && button <= 2)
        mInput->SetButton(button, pressed);
}

void AIIGameInputFeedImpl::SetAxisOffset(int axis, double offset)
{
    if (axis < 0 || axis > 3)
        return;
    // No offset rather than a NaN one, which would make every value of the axis NaN and
    // be refused when a saved state is read back.
    mOffsets[static_cast<size_t>(axis)] = std::isnan(offset) ? 0.0 : std::clamp(offset, -0.5, 0.5);
    SetAxis(axis, mInput->GetPaddle(axis) / 256.0);
}

void AIIGameInputFeedImpl::Serialize(AIIStream& stream)
{
    stream.WriteInt32(2);
    for (double offset : mOffsets)
        stream.WriteDouble(offset);
}

void AIIGameInputFeedImpl::Deserialize(AIIStream& stream)
{
    int32_t version = stream.ReadInt32();
    if (version > 2)
        AIIComputerPart::ThrowStateError();
    if (version == 2) {
        for (double& offset : mOffsets) {
            double stored = stream.ReadDouble();
            // A stored offset outside the range the feed keeps would push paddles off scale.
            if (!(stored >= -0.5 && stored <= 0.5))
                AIIComputerPart::ThrowStateError();
            offset = stored;
        }
    }
}

void AIIGameOutput::Access(uint16_t address, uint8_t& value)
{
    uint8_t low = address & 0xFF;
    if (low < 0x58 || low > 0x5F)
        return;
    int n = (low - 0x58) / 2;
    int32_t newValue = (low & 1) ? 0 : 1;
    if (newValue != mValues[static_cast<size_t>(n)]) {
        mValues[static_cast<size_t>(n)] = newValue;
        if (IAIIGameOutput* listener = mListeners[static_cast<size_t>(n)])
            listener->AnnunciatorChanged(n, newValue == 1);
    }
    if (low >= 0x5E && mVideo && mComputer->GetComputerType() == 2)
        mVideo->Read(address, value);
}

void AIIGameOutput::Read(uint16_t address, uint8_t& value)
{
    Access(address, value);
}

void AIIGameOutput::Write(uint16_t address, uint8_t value)
{
    Access(address, value);
}

void AIIGameOutput::SetListener(int n, IAIIGameOutput* listener)
{
    AIIMachineLockGuard lock(mComputer);
    if (n >= 0 && n < 4)
        mListeners[static_cast<size_t>(n)] = listener;
}

void AIIGameOutput::Serialize(AIIStream& stream)
{
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(1);
    for (size_t n = 0; n < 4; ++n) {
        stream.WriteInt32(mValues[n]);
        if (mListeners[n])
            mListeners[n]->Serialize(stream);
    }
}

void AIIGameOutput::Deserialize(AIIStream& stream)
{
    AIIAddressbusObserver::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
    for (size_t n = 0; n < 4; ++n) {
        int32_t value = stream.ReadInt32();
        if (value < -1 || value > 1)
            ThrowStateError();
        mValues[n] = value;
        if (mListeners[n])
            mListeners[n]->Deserialize(stream);
    }
}
