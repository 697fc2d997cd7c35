/*
 * Feeds typed and pasted keys to the emulated program through a one-byte latch whose bit 7 means
 * an unread key, and answers the IIe's switch and status addresses. The host's calls fill a
 * type-ahead ring or a paste buffer; a latch read pulls the next key in once the program has
 * cleared the strobe and had time to act on it. Clearing the strobe also moves the paste on. Latch
 * reads double as idle detection. While nothing waits and idle is neither tracked nor set, the
 * dispatcher may read the latch byte directly, so a change to any of these conditions must be
 * followed by PollChanged.
 */
#include "core/AIIKeyboard.h"

#include <chrono>

#include "core/AIIGameInput.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIStream.h"
#include "core/IAIIMachine.h"

namespace {

// Seconds on a monotonic clock: paste pacing and idle detection measure intervals.
double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A pasted key waits until the program has had 1023 cycles since it cleared the strobe.
constexpr uint64_t kPasteStrobeUnits = 40920;
// Two polls of the latch closer than this many cycles, without a key, count as waiting.
constexpr uint64_t kPollCycles = 299;
constexpr double kIdleAfterSeconds = 1.0;

} // namespace

// The program counts as active from the start, so a poll in the first second never
// reads as a second of waiting.
AIIKeyboard::AIIKeyboard(IAIIMachine* computer, AIIPageDispatcher* dispatcher)
    : AIIAddressbusObserver(computer, AIIPartKeyboard), mDispatcher(dispatcher), mLastActiveTime(Now())
{
}

// Acts only when the answer flips. The dispatcher has to ask again for its direct pointer to the
// latch: with an old one, polls would bypass ReadLatch and a waiting key would never be delivered.
void AIIKeyboard::PollChanged()
{
    if (PollIsPlain() == mPlainPoll)
        return;
    mPlainPoll = !mPlainPoll;
    if (mDispatcher)
        mDispatcher->RefreshSoftSwitchReads();
}

// Switching this off while the machine is idle does not end idling here. mIdle keeps the poll from
// being plain, so the next latch read still reaches TrackIdleSlowly, which clears the flag.
void AIIKeyboard::SetSlowDownWhenIdle(bool on)
{
    mSlowDownWhenIdle = on;
    PollChanged();
}

// Serves typed-ahead keys as well as pasted ones. The limit is 1023 cycles at 40 clock units each,
// 40920 in all.
bool AIIKeyboard::StrobeClearedLongEnough()
{
    return mComputer->GetClockUnits() - mLastStrobeTime >= kPasteStrobeUnits;
}

void AIIKeyboard::DeliverWaitingKey()
{
    // Keys typed ahead go first: pasted text that arrived after them waits its turn.
    if (mTypeAheadCount == 0) {
        DeliverPastedKey();
        return;
    }
    if (!StrobeClearedLongEnough())
        return;
    // The slot is taken before the start moves on, and the start wraps from 15 to 0.
    mLatch = mTypeAhead[mTypeAheadStart];
    mLatchTyped = true;
    mTypeAheadStart = static_cast<uint8_t>((mTypeAheadStart + 1) % kTypeAheadKeys);
    if (--mTypeAheadCount == 0)
        PollChanged();
}

void AIIKeyboard::ClearTypeAhead()
{
    mTypeAheadStart = 0;
    mTypeAheadCount = 0;
    mLatchTyped = false;
}

// Handles one byte per poll. Apple key codes take effect at once and are consumed; a character
// goes into the latch but stays in the buffer until ClearStrobe steps past it. With the bytes 1,
// $C1, 2, the first poll presses open apple, the second latches $C1 with the position still at 1,
// the strobe moves it to 2, and the next poll releases the apple key and empties the buffer.
void AIIKeyboard::DeliverPastedKey()
{
    uint8_t next = static_cast<uint8_t>(mPasteBuffer[static_cast<size_t>(mReadPosition)]);
    switch (next) {
    case 1:
    case 2:
        SetOpenApple(next == 1);
        ++mReadPosition;
        break;
    case 3:
    case 4:
        SetClosedApple(next == 3);
        ++mReadPosition;
        break;
    default: {
        double now = Now();
        // Two clocks must agree: emulated time since the strobe was cleared, and host time since
        // the last pasted key. If either is short, nothing changes and a later poll tries again.
        if (StrobeClearedLongEnough() && now - mLastPasteTime >= mComputer->GetKeyboardDelay()) {
            mLatch = next;
            mLatchTyped = false;
            mLastPasteTime = now;
        }
        break;
    }
    }
    if (mReadPosition >= static_cast<int32_t>(mPasteBuffer.size())) {
        mPasteBuffer.clear();
        mReadPosition = 0;
        PollChanged();
    }
    mDeliveredPosition = mReadPosition;
}

void AIIKeyboard::ClearStrobe()
{
    // Counting from the delivered position means two clears with no poll between them advance only
    // once: with 4 delivered, both give 5. mLatchTyped has to be tested before it is reset below.
    if (!mPasteBuffer.empty() && !mLatchTyped) {
        mReadPosition = mDeliveredPosition + 1;
        if (mReadPosition >= static_cast<int32_t>(mPasteBuffer.size())) {
            mPasteBuffer.clear();
            mReadPosition = 0;
            mDeliveredPosition = 0;
            PollChanged();
        }
    }
    mLatch &= 0x7F;
    mLatchTyped = false;
    mLastStrobeTime = mComputer->GetClockUnits();
}

void AIIKeyboard::SetMachineIdle(bool idle)
{
    // Set before PollChanged, which works out from mIdle whether polls are plain.
    mIdle = idle;
    PollChanged();
    mComputer->SetIdle(idle);
    if (idle)
        mComputer->KeepRealTimeAlways();
    else
        mComputer->EndRealTimeWindow();
}

// A poll counts as waiting only if it finds no key and comes at most 299 cycles after the one
// before. Polls 20 cycles apart make the machine idle after more than a second; one key, or a gap
// of 300 cycles, ends that at the next poll. While frozen, the times are still kept but the flag
// is not touched.
void AIIKeyboard::TrackIdleSlowly(uint8_t value)
{
    if (!mSlowDownWhenIdle) {
        if (!mFrozen && mIdle)
            SetMachineIdle(false);
        return;
    }
    uint64_t cycle = mComputer->GetCycleCount();
    if ((value & 0x80) || cycle - mLastPollCycle > kPollCycles) {
        mLastActiveTime = Now();
        if (!mFrozen && mIdle)
            SetMachineIdle(false);
    } else if (!mFrozen) {
        bool idle = Now() - mLastActiveTime > kIdleAfterSeconds;
        if (idle != mIdle)
            SetMachineIdle(idle);
    }
    mLastPollCycle = cycle;
}

void AIIKeyboard::Read(uint16_t address, uint8_t& value)
{
    if ((address & 0xFF) < 0x10) {
        value = ReadLatch();
        TrackIdle(value);
    } else if ((address & 0xFF) < 0x20) {
        value &= 0x7F;
        ClearStrobe();
    }
}

void AIIKeyboard::Write(uint16_t address, uint8_t value)
{
    if ((address & 0xFF) >= 0x10 && (address & 0xFF) < 0x20) {
        // Only the strobe's side effect matters; the value read lands in the local parameter and
        // is dropped.
        Read(address, value);
    }
}

void AIIKeyboard::Reset(int level)
{
    if (level == 1) {
        mPasteBuffer.clear();
        ClearTypeAhead();
        mLatch = 0;
        mLastStrobeTime = 0;
        mReadPosition = 0;
        mDeliveredPosition = 0;
        PollChanged();
    }
}

bool AIIKeyboard::SetKeyLatch(uint8_t code, bool repeat)
{
    AIIMachineLockGuard lock(mComputer);
    // True here means the key was not lost to a full queue, although it is dropped; the same goes
    // for a repeat below.
    if (!mPasteBuffer.empty())
        return true;
    const bool waiting = (mLatch & 0x80) || mTypeAheadCount != 0;
    if (!waiting) {
        mLatch = code;
        mLatchTyped = true;
        return true;
    }
    if (repeat)
        return true;
    if (mTypeAheadCount == kTypeAheadKeys)
        return false;
    // The first free slot of the ring: start 14 with 3 keys waiting gives 17 % 16, slot 1.
    mTypeAhead[(mTypeAheadStart + mTypeAheadCount) % kTypeAheadKeys] = code;
    if (mTypeAheadCount++ == 0)
        PollChanged();
    return true;
}

void AIIKeyboard::AppendPasteText(const std::string& bytes)
{
    AIIMachineLockGuard lock(mComputer);
    mPasteBuffer += bytes;
    PollChanged();
}

void AIIKeyboard::EndPaste()
{
    AIIMachineLockGuard lock(mComputer);
    if (mPasteBuffer.empty())
        return;
    // An apple key goes up where the text said so; one it pressed and has not let go yet
    // is let go here.
    int openApple = 0;
    int closedApple = 0;
    // Replays the part of the text already consumed, so the last code for each apple key tells
    // whether the paste still holds it down. This has to happen before the buffer and position are
    // cleared.
    for (int32_t position = 0; position < mReadPosition; ++position) {
        const uint8_t code = static_cast<uint8_t>(mPasteBuffer[static_cast<size_t>(position)]);
        if (code == kPasteOpenAppleDown || code == kPasteOpenAppleUp)
            openApple = code;
        else if (code == kPasteClosedAppleDown || code == kPasteClosedAppleUp)
            closedApple = code;
    }
    if (openApple == kPasteOpenAppleDown)
        SetOpenApple(false);
    if (closedApple == kPasteClosedAppleDown)
        SetClosedApple(false);
    // A typed key in the latch stays unread, as do the keys typed ahead.
    if ((mLatch & 0x80) && !mLatchTyped)
        mLatch &= 0x7F;
    mPasteBuffer.clear();
    mReadPosition = 0;
    mDeliveredPosition = 0;
    PollChanged();
}

void AIIKeyboard::Serialize(AIIStream& stream)
{
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(1);
    stream.WriteInt32(mLatch);
    stream.WriteInt32(mReadPosition);
    stream.WriteInt32(mDeliveredPosition);
    stream.WriteInt64(static_cast<int64_t>(mLastStrobeTime));
}

void AIIKeyboard::Deserialize(AIIStream& stream)
{
    AIIAddressbusObserver::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
    int32_t latch = stream.ReadInt32();
    int32_t readPosition = stream.ReadInt32();
    int32_t deliveredPosition = stream.ReadInt32();
    int64_t strobe = stream.ReadInt64();
    // Checked before any of the keyboard's own fields change. The two positions are read to keep
    // the stream in step, then set to 0.
    if (latch < 0 || latch > 0xFF || readPosition < 0 || deliveredPosition < 0)
        ThrowStateError();
    // Neither the paste buffer nor the keys typed ahead are saved: positions into the
    // buffer mean nothing after a restore, and keys typed for another moment do not belong.
    mPasteBuffer.clear();
    ClearTypeAhead();
    mLatch = static_cast<uint8_t>(latch);
    mReadPosition = 0;
    mDeliveredPosition = 0;
    mLastStrobeTime = static_cast<uint64_t>(strobe);
    PollChanged();
}

// The IIe

AIIeKeyboard::AIIeKeyboard(IAIIMachine* computer, AIIPageDispatcher* dispatcher, AIIAddressbusObserver* memory,
                           AIIAddressbusObserver* video, AIIGameInput* gameInput)
    : AIIKeyboard(computer, dispatcher), mMemory(memory), mVideo(video), mGameInput(gameInput)
{
}

void AIIeKeyboard::Read(uint16_t address, uint8_t& value)
{
    uint8_t low = address & 0xFF;
    if (low >= 0x20)
        return;
    // Done for the whole range, because the status addresses return the latch's low seven bits
    // under their own bit 7. It also means that a status read can deliver a waiting key.
    value = ReadLatch();
    TrackIdle(value);
    switch (low) {
    case 0x10:
        ClearStrobe();
        // Uses the value fetched before the strobe was cleared: latch $C1 reads as $C1 while a key
        // is held and as $41 otherwise.
        value = static_cast<uint8_t>((value & 0x7F) | (mAnyKeyDown ? 0x80 : 0));
        break;
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x16:
    case 0x18:
        if (mMemory)
            mMemory->Read(address, value);
        break;
    case 0x15:
        value = static_cast<uint8_t>((value & 0x7F) | (mDispatcher->IsInternalCXROM() ? 0x80 : 0));
        break;
    case 0x17:
        value = static_cast<uint8_t>((value & 0x7F) | (mDispatcher->IsSlotC3ROM() ? 0x80 : 0));
        break;
    default:
        if (low >= 0x19 && mVideo)
            mVideo->Read(address, value);
        break;
    }
}

void AIIeKeyboard::Write(uint16_t address, uint8_t value)
{
    uint8_t low = address & 0xFF;
    if (low <= 0x05 || low == 0x08 || low == 0x09) {
        if (mMemory)
            mMemory->Write(address, value);
    } else if (low == 0x06 || low == 0x07) {
        // The odd address of each pair switches on, the even one off.
        mDispatcher->SetInternalCXROM(low == 0x07);
    } else if (low == 0x0A || low == 0x0B) {
        mDispatcher->SetSlotC3ROM(low == 0x0B);
    } else if (low >= 0x0C && low <= 0x0F) {
        if (mVideo)
            mVideo->Write(address, value);
    } else if (low >= 0x10 && low < 0x20) {
        uint8_t discarded = value;
        Read(address, discarded);
    }
}

void AIIeKeyboard::SetAnyKeyDown(bool down)
{
    AIIMachineLockGuard lock(mComputer);
    if (!IsPasting())
        mAnyKeyDown = down;
}

void AIIeKeyboard::SetOpenApple(bool pressed)
{
    if (mGameInput)
        mGameInput->SetButton(0, pressed);
}

void AIIeKeyboard::SetClosedApple(bool pressed)
{
    if (mGameInput)
        mGameInput->SetButton(1, pressed);
}

void AIIeKeyboard::Serialize(AIIStream& stream)
{
    AIIKeyboard::Serialize(stream);
    // The IIe part has its own format number after the base keyboard's data, and Deserialize must
    // read the two in the same order.
    stream.WriteInt32(1);
    stream.WriteBool(mAnyKeyDown);
}

void AIIeKeyboard::Deserialize(AIIStream& stream)
{
    AIIKeyboard::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
    mAnyKeyDown = stream.ReadBool();
}
