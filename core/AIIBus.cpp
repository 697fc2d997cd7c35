#include "core/AIIBus.h"

#include "core/AIIPageDispatcher.h"
#include "core/AIIStream.h"
#include "core/IAIIMachine.h"

void AIIBus::SetResetLine(int level)
{
    AIIMachineLockGuard lock(mComputer);
    if (mComputer->IsFrozen())
        return;
    const int32_t newLevel = level != 0 ? 1 : 0;
    if (newLevel == 1) {
        // The reset leaves no interrupt behind: a request pending from before the reset
        // would otherwise be taken by the first CLI of the restarted program.
        mIRQLevel = 1;
        mNMILevel = 1;
        mIRQPending = false;
        if (mInterruptingSlot != kNoInterruptingSlot) {
            const int32_t slot = mInterruptingSlot;
            mInterruptingSlot = kNoInterruptingSlot;
            mDispatcher->NotifyInterruptChain(slot, false);
        }
    }
    if (newLevel != mResetLevel) {
        mResetLevel = newLevel;
        mDispatcher->PropagateReset(newLevel);
    }
}

bool AIIBus::SetIRQLine(int level)
{
    if (mComputer->IsFrozen())
        return false;
    const int32_t newLevel = level != 0 ? 1 : 0;
    if (newLevel == mIRQLevel)
        return false;
    mIRQLevel = newLevel;
    if (newLevel == 1)
        mIRQPending = false;
    const bool taken = mDispatcher->ForwardIRQ(newLevel);
    if (newLevel == 0 && !taken)
        mIRQPending = true;
    return true;
}

bool AIIBus::SetNMILine(int level)
{
    if (mComputer->IsFrozen())
        return false;
    const int32_t newLevel = level != 0 ? 1 : 0;
    if (newLevel == mNMILevel)
        return false;
    mNMILevel = newLevel;
    mDispatcher->ForwardNMI(newLevel);
    return true;
}

void AIIBus::SetInterruptingSlot(int slot, bool asserted)
{
    if (mComputer->IsFrozen())
        return;
    if (asserted) {
        if (slot < mInterruptingSlot) {
            mInterruptingSlot = slot;
            mDispatcher->NotifyInterruptChain(slot, true);
        }
    } else if (slot == mInterruptingSlot) {
        mInterruptingSlot = kNoInterruptingSlot;
        mDispatcher->NotifyInterruptChain(slot, false);
    }
}

void AIIBus::Serialize(AIIStream& stream)
{
    AIIComputerPart::Serialize(stream);
    stream.WriteInt32(2);
    stream.WriteInt32(mLastDataByte);
    stream.WriteInt32(mResetLevel);
    stream.WriteInt32(mIRQLevel);
    stream.WriteInt32(mNMILevel);
    stream.WriteInt32(mInterruptingSlot);
    stream.WriteBool(mIRQPending);
}

void AIIBus::Deserialize(AIIStream& stream)
{
    AIIComputerPart::Deserialize(stream);
    const int32_t version = stream.ReadInt32();
    if (version != 1 && version != 2)
        ThrowStateError();
    const int32_t lastDataByte = stream.ReadInt32();
    const int32_t resetLevel = stream.ReadInt32();
    const int32_t irqLevel = stream.ReadInt32();
    const int32_t nmiLevel = stream.ReadInt32();
    const int32_t slot = stream.ReadInt32();
    const bool pending = version >= 2 ? stream.ReadBool() : false;
    // The slot indexes the cards told about the chain: a slot 0-7 or none.
    if ((slot < 0 || slot > AIIPartSlot7) && slot != kNoInterruptingSlot)
        ThrowStateError();
    mLastDataByte = lastDataByte & 0xFF;
    mResetLevel = resetLevel != 0 ? 1 : 0;
    mIRQLevel = irqLevel != 0 ? 1 : 0;
    mNMILevel = nmiLevel != 0 ? 1 : 0;
    mInterruptingSlot = slot;
    mIRQPending = pending;
}
