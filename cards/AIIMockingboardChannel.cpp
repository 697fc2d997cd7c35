/*
 * Buffers one channel's samples tick by tick and decides when the host sink opens and closes a
 * sound. For each tick PrepareBatch must come first, since it sizes the batch that the chip
 * renders into; Update then queues that batch in the pre-roll, plays it or drops it, as the state
 * machine directs. Silence and ResetState force the machine back to idle. The rest saves and
 * restores the buffers, counts and state, with the sink's own state embedded in the middle of the
 * record.
 */
#include "cards/AIIMockingboardChannel.h"

#include <cstring>

#include "core/AIIStream.h"
#include "core/IAIIAudio.h"
#include "core/KXException.h"

AIIMockingboardChannel::AIIMockingboardChannel() = default;
AIIMockingboardChannel::~AIIMockingboardChannel() = default;

int16_t* AIIMockingboardChannel::PrepareBatch(uint32_t count)
{
    // Lengths are in bytes, two per sample: 735 samples take 1470 bytes.
    mBatch.Reserve(count * 2);
    mBatch.mLength = count * 2;
    // new[] storage is aligned for any type of its size, so the bytes hold int16 samples.
    return reinterpret_cast<int16_t*>(mBatch.mData.get());
}

void AIIMockingboardChannel::Append(KXByteBuf& to, const KXByteBuf& from)
{
    // The length still counts only the old bytes here, so room for both parts must exist before
    // the copy writes past it.
    to.Reserve(to.mLength + from.mLength);
    std::memcpy(to.mData.get() + to.mLength, from.mData.get(), from.mLength);
    to.mLength += from.mLength;
}

void AIIMockingboardChannel::Play(const KXByteBuf& buffer)
{
    if (mSink && buffer.mLength >= 2)
        mSink->PlaySamples16(buffer.mLength / 2, reinterpret_cast<const int16_t*>(buffer.mData.get()));
}

bool AIIMockingboardChannel::Update(bool sounding, uint64_t time)
{
    // Without a sink the state and counts stand still.
    if (!mSink)
        return false;
    switch (mState) {
    case kIdle:
        if (!sounding)
            return false;
        mStartCount = 1;
        mState = kStarting;
        mPreRoll.mLength = 0;
        Append(mPreRoll, mBatch);
        mStartTime = time;
        return false;
    case kStarting:
        if (sounding) {
            // The count is 1 after the first sounding tick and 5 after the fifth, so the sixth
            // falls through and opens the sound.
            if (mStartCount < kPreRollTicks) {
                ++mStartCount;
                Append(mPreRoll, mBatch);
                return false;
            }
            mState = kPlaying;
            mStopCount = 0;
            mBegun = true;
            // The sound is dated from its first held-back tick, not from now, because the pre-roll
            // is played ahead of the current batch.
            mSink->BeginSound(mStartTime);
            Play(mPreRoll);
            Play(mBatch);
            return true;
        }
        // A short sound: play what was collected, the silent batch is dropped.
        mBegun = true;
        mSink->BeginSound(mStartTime);
        Play(mPreRoll);
        mSink->EndSound(time);
        mBegun = false;
        mState = kIdle;
        mStartCount = 0;
        return true;
    case kPlaying:
        if (!sounding) {
            ++mStopCount;
            mState = kStopping;
        }
        Play(mBatch);
        return true;
    case kStopping:
        if (sounding) {
            mState = kPlaying;
            mStopCount = 0;
            Play(mBatch);
            return true;
        }
        // The tick that left kPlaying counted as 1, so silent ticks two to five are played here
        // and the sixth ends the sound without playing its batch.
        if (mStopCount < kTrailTicks) {
            ++mStopCount;
            Play(mBatch);
            return true;
        }
        mState = kIdle;
        mStartCount = 0;
        mSink->EndSound(time);
        mBegun = false;
        return false;
    }
    return false;
}

void AIIMockingboardChannel::Silence(uint64_t time)
{
    if (mSink) {
        // Held-back ticks of a sound that has not begun are simply dropped; EndSound is only due
        // after a BeginSound.
        mSink->Flush();
        if (mBegun)
            mSink->EndSound(time);
    }
    mBegun = false;
    mState = kIdle;
    mStartCount = 0;
    mPreRoll.mLength = 0;
}

void AIIMockingboardChannel::ResetState()
{
    // The pre-roll needs no clearing, as the next start empties it before use.
    mState = kIdle;
    mStartCount = 0;
    mStopCount = 0;
    mStartTime = 0;
    mBegun = false;
}

void AIIMockingboardChannel::Serialize(AIIStream& stream) const
{
    stream.WriteInt32(1);
    mBatch.Serialize(stream);
    mPreRoll.Serialize(stream);
    stream.WriteInt32(mState);
    stream.WriteInt32(mStartCount);
    stream.WriteInt32(mStopCount);
    // The stream does not record whether a sink was present, so loading needs one attached exactly
    // when saving had one.
    if (mSink)
        mSink->Serialize(stream);
    stream.WriteInt64(int64_t(mStartTime));
    stream.WriteBool(mBegun);
}

void AIIMockingboardChannel::Check(const Saved& saved)
{
    // Samples are 16-bit: an odd length would split one across two batches.
    if (saved.state < kIdle || saved.state > kStopping || saved.startCount < 0 || saved.stopCount < 0 ||
        (saved.batch.mLength & 1) || (saved.preRoll.mLength & 1))
        throw KXException("AIIComputerPart", 1, "Invalid sound channel state");
}

void AIIMockingboardChannel::Restore(const Saved& saved)
{
    mBatch = saved.batch;
    mPreRoll = saved.preRoll;
    // The cast relies on Check having confined the value to the four states.
    mState = State(saved.state);
    mStartCount = saved.startCount;
    mStopCount = saved.stopCount;
    mStartTime = saved.startTime;
    mBegun = saved.begun;
}

void AIIMockingboardChannel::DeserializeSink(AIIStream& stream)
{
    if (mSink)
        mSink->Deserialize(stream);
}

void AIIMockingboardChannel::Deserialize(AIIStream& stream)
{
    if (stream.ReadInt32() != 1)
        throw KXException("AIIComputerPart", 1, "Invalid sound channel state");
    Saved saved;
    saved.batch.Deserialize(stream);
    saved.preRoll.Deserialize(stream);
    saved.state = stream.ReadInt32();
    saved.startCount = stream.ReadInt32();
    saved.stopCount = stream.ReadInt32();
    // Checked before the sink or any member changes, so a rejected record leaves the channel as it
    // was.
    Check(saved);
    DeserializeSink(stream);
    saved.startTime = uint64_t(stream.ReadInt64());
    saved.begun = stream.ReadBool();
    Restore(saved);
}
