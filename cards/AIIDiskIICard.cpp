/*
 * Emulates a Disk II controller, whose switches at $C080-$C08F act on any access, read or write.
 * Access decodes the low four address bits and steps the head, switches the motor, picks a drive
 * or goes through LatchAccess, which moves whole nibbles or a stream of bits as the drive
 * requires. Timing comes from the processor's cycle count, measured against mLastLatchCycle and
 * mWriteStartCycle. Stopping the motor is only requested there; the card's thread carries it out
 * in MotorOffPass. Where both locks are needed, the machine lock comes before the card mutex.
 */
#include "cards/AIIDiskIICard.h"

#include <algorithm>
#include <tuple>

#include "cards/AIICardType.h"
#include "cards/IAIIDiskDrive.h"
#include "core/AIIStream.h"
#include "core/IAIIMachine.h"

AIIDiskIICard::AIIDiskIICard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                             AIIPageDispatcher* dispatcher, int slot,
                             std::span<const uint8_t> firmware)
    : AIIPeripheralCard(computer, processor, bus, dispatcher, slot, firmware.first(std::min<size_t>(firmware.size(), 256)),
                        AIICardDiskII)
{
}

AIIDiskIICard::~AIIDiskIICard()
{
    mThread.Stop(false);
}

void AIIDiskIICard::SetDrive(IAIIDiskDrive* drive, int number)
{
    if (number != 1 && number != 2)
        return;
    // The drive table changes only with both locks held, so a reader needs just one of them:
    // Access relies on the machine lock, Serialize on the card mutex.
    AIIMachineLockGuard machine(mComputer);
    std::lock_guard<std::mutex> guard(mMutex);
    mDrives[number - 1] = drive;
}

void AIIDiskIICard::DetachDevices()
{
    AIIMachineLockGuard machine(mComputer);
    std::lock_guard<std::mutex> guard(mMutex);
    mDrives.fill(nullptr);
}

bool AIIDiskIICard::IsMotorOn()
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mMotorOn;
}

void AIIDiskIICard::Read(uint16_t address, uint8_t& value)
{
    address = ReduceAddress(address);
    if (address < 0xC080 || address > 0xC08F) {
        AIIPeripheralCard::Read(address, value);
        return;
    }
    uint8_t data = 0;
    // When the access yields no data, value keeps what the caller put in it.
    if (Access(address, false, 0, data))
        value = data;
}

void AIIDiskIICard::Write(uint16_t address, uint8_t value)
{
    address = ReduceAddress(address);
    if (address < 0xC080 || address > 0xC08F) {
        AIIPeripheralCard::Write(address, value);
        return;
    }
    uint8_t discarded = 0;
    Access(address, true, value, discarded);
}

// Processor thread, machine lock held: the hot path of every disk access.
bool AIIDiskIICard::Access(uint16_t address, bool isWrite, uint8_t value, uint8_t& data)
{
    const uint64_t now = mComputer->GetCycleCount();
    IAIIDiskDrive* drive = mDrives[mSelected];
    // An empty bay counts as a bit stream, so reading it ends in BitRead, which returns 0 without
    // a drive.
    const bool bitStream = drive == nullptr || drive->IsBitStream();
    const int line = address & 0xF;
    if (line < 8) {
        MoveHead(line, drive, now);
        return false;
    }
    // Of these switches only the even ones can return data; the odd ones just change state.
    switch (line) {
    case 0x8: {
        const bool gave = LatchAccess(drive, bitStream, now, data);
        RequestMotorOff(kDelayed, now);
        return gave;
    }
    case 0x9:
        MotorOn(now);
        return false;
    case 0xA: {
        // The latch access belongs to the drive selected until now, so it must come before the
        // switch, which may clear the latches.
        const bool gave = LatchAccess(drive, bitStream, now, data);
        SelectDrive(0, now);
        return gave;
    }
    case 0xB:
        SelectDrive(1, now);
        return false;
    case 0xC:
        mQ6 = false;
        return LatchAccess(drive, bitStream, now, data);
    case 0xD:
        mQ6 = true;
        if (bitStream && (!isWrite || mMode == kRead)) {
            // The sequencer starts over: the register clears and the next bit cell begins.
            mDataRegister = 0;
            mPendingOne = 0;
            // The next cell starts 4 cycles on. Until then BitRead asks the drive for nothing,
            // because now is still below this mark.
            mLastLatchCycle = now + 4;
        } else if (isWrite) {
            mWriteLatch = value;
        }
        return false;
    case 0xE: {
        if (bitStream) {
            // The flush has to come before the mode changes, as FlushWrite does nothing outside
            // write mode.
            if (mMode == kWrite)
                FlushWrite(drive, now);
            mMode = kRead;
            mDataRegister = 0;
            mPendingOne = 0;
            mLastLatchCycle = now + 4;
        } else {
            mMode = kRead;
        }
        bool gave = true;
        // With Q6 on, this switch senses write protection in bit 7 instead of reading data, and
        // does so even with the motor off.
        if (mQ6)
            data = (drive != nullptr && drive->IsWriteProtected()) ? 0x80 : 0x00;
        else
            gave = LatchAccess(drive, bitStream, now, data);
        mQ6 = false;
        return gave;
    }
    default: // 0xF
        mQ6 = false;
        // The first byte's cells count from the moment write mode begins; a further $C08F while
        // writing must not move that start.
        if (bitStream && mMode != kWrite)
            mWriteStartCycle = int64_t(now);
        mMode = kWrite;
        if (isWrite)
            mWriteLatch = value;
        return false;
    }
}

bool AIIDiskIICard::LatchAccess(IAIIDiskDrive* drive, bool bitStream, uint64_t now, uint8_t& data)
{
    if (!mMotorOn)
        return false;
    // In write mode the access itself puts the latch on the disk: the program loads it through
    // $C08D and then touches $C08C.
    if (mMode == kWrite) {
        bitStream ? BitWrite(drive, now) : NibbleWrite(drive, now);
        return false;
    }
    data = bitStream ? BitRead(drive, now) : NibbleRead(drive, now);
    return true;
}

uint8_t AIIDiskIICard::NibbleRead(IAIIDiskDrive* drive, uint64_t now)
{
    const uint64_t last = mLastLatchCycle;
    // A nibble fetched early by a polling read stays usable up to 40 cycles after the last
    // complete one; from 41 on it has gone by.
    if (now >= last + 41)
        mNibbleValid = false;
    if (drive != nullptr && !mNibbleValid) {
        // Nibbles that passed while nobody read are gone.
        if (now >= last + 40)
            drive->AdvanceTo(now - 32);
        mNibbleLatch = drive->ReadNibble(now);
        mNibbleValid = true;
    }
    // A partial value has its high bit clear, which keeps a polling loop going. With the last
    // nibble at cycle 1000 and 0xD5 coming in, a read at 1012 has 3 bits and gets 0xD5 >> 5 = 6;
    // from 1025 on it gets 0xD5.
    if (now < last + 25) {
        // The next nibble is still shifting in: 4 cycles a bit, the high bit last.
        const uint64_t bits = now > last ? (now - last) / 4 : 0;
        return uint8_t(mNibbleLatch >> (8 - bits));
    }
    // A complete nibble is handed out once, and the next one shifts in counted from this read.
    mNibbleValid = false;
    mLastLatchCycle = now;
    mLastOperation = kOpRead;
    return mNibbleLatch;
}

void AIIDiskIICard::NibbleWrite(IAIIDiskDrive* drive, uint64_t now)
{
    if (drive != nullptr) {
        // Only the first write after a read brings the drive up to date; in a run of writes the
        // position is left to WriteNibble.
        if (mLastOperation == kOpRead && now >= mLastLatchCycle + 40)
            drive->AdvanceTo(now);
        drive->WriteNibble(mWriteLatch, now);
    }
    mLastLatchCycle = now;
    mLastOperation = kOpWrite;
}

uint8_t AIIDiskIICard::BitRead(IAIIDiskDrive* drive, uint64_t now)
{
    if (drive == nullptr)
        return 0;
    uint32_t bits = 0;
    int32_t count = 0;
    bool overflow = false;
    if (now >= mLastLatchCycle)
        bits = drive->ReadBits(mLastLatchCycle, now, 32, count, overflow);
    if (count > 0) {
        if (bits != 0) {
            // The run is counted across calls, since a poll may bring only a bit or two: two empty
            // cells now and two at the next read make 4. A single one bit in the batch ends it.
            mZeroBitRun = 0;
        } else {
            // Without flux transitions the read amplifier's gain rises until it passes
            // noise as bits: more than three empty bit cells read as random bits
            // (WOZ disk image reference, "freak out" of the MC3470 after 4 zero bits).
            mZeroBitRun += uint32_t(count);
            if (mZeroBitRun >= 4) {
                // Shifting by 32 is undefined, so a full batch gets its own mask; a count of 3
                // gives 7.
                const uint32_t mask = count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1);
                bits = uint32_t(mRandom()) & mask;
            }
        }
    }
    // The last latch cycle stays where it was, so polls closer together than a bit cell add up
    // until a bit arrives.
    if (count <= 0)
        return uint8_t(mDataRegister);
    if (overflow)
        mDataRegister = 0;
    // A byte is complete once bit 7 is set. Say the register holds 0xD5: zeros that follow are
    // swallowed, which is how sync bytes bring the reader into step. The next one bit is only
    // noted, so 0xD5 stays readable for another cell; the cell after that starts the register at 1
    // and shifts its own bit in, giving 2 or 3.
    for (int i = count - 1; i >= 0; --i) {
        const bool one = (bits >> i) & 1;
        if (mPendingOne) {
            mDataRegister = 1;
            mPendingOne = 0;
        }
        if (one && (mDataRegister & 0x80))
            mPendingOne = 1; // the complete byte stays one more bit cell
        else if (one)
            mDataRegister = uint16_t((mDataRegister << 1) | 1);
        else if (!(mDataRegister & 0x80))
            mDataRegister = uint16_t(mDataRegister << 1);
    }
    mLastLatchCycle = now;
    return uint8_t(mDataRegister);
}

void AIIDiskIICard::BitWrite(IAIIDiskDrive* drive, uint64_t now)
{
    if (drive == nullptr)
        return;
    // A negative start means none is known, as after a reset or a motor start.
    if (mWriteStartCycle < 0)
        mWriteStartCycle = int64_t(now);
    drive->WriteBits(uint64_t(mWriteStartCycle), now, mWriteLatch);
    mLastLatchCycle = now;
    mLastOperation = kOpWrite;
    // A byte is 8 bit cells of 4 cycles: the next one written 32 cycles later follows it
    // seamlessly, 40 cycles later it gets two zero bits in front (a sync byte).
    mWriteStartCycle = int64_t(now + 32);
}

void AIIDiskIICard::FlushWrite(IAIIDiskDrive* drive, uint64_t now)
{
    if (drive == nullptr || mMode != kWrite || !drive->IsBitStream())
        return;
    // Passes over the stretch between the end of the last byte and now. After a byte written at
    // cycle 1000 the start is 1032: a flush at 1020 does nothing, one at 1050 skips from 1032 to
    // 1050. Moving the start to now keeps a second flush from skipping the same stretch again.
    if (mWriteStartCycle >= 0 && uint64_t(mWriteStartCycle) < now) {
        drive->SkipBits(uint64_t(mWriteStartCycle), now);
        mWriteStartCycle = int64_t(now);
        mLastLatchCycle = now;
        mLastOperation = kOpWrite;
    }
}

void AIIDiskIICard::MoveHead(int line, IAIIDiskDrive* drive, uint64_t now)
{
    // Magnets of phases 0-3 at $C080-$C087, odd addresses on. The head follows an
    // energised neighbour of the current phase by one half-track (Understanding the
    // Apple II, 9-7).
    Stepper& stepper = mSteppers[mSelected];
    stepper.magnets[line >> 1] = (line & 1) != 0;
    // The head stands on the phase of its half-track. At a stop the magnets may go on
    // stepping where the head cannot follow (a recalibration bangs it against track 0):
    // the next magnet then pulls it from where it stands, not from where the phases went.
    if (drive != nullptr)
        if (const int32_t head = drive->HeadHalfTrack(); head >= 0)
            stepper.phase = head & 3;
    // The magnet under the head holds it even if a neighbour is on. From phase 0 with magnet 0 on,
    // $C083 alone moves nothing; the step up to phase 1 comes when $C080 lets magnet 0 go.
    if (stepper.magnets[stepper.phase])
        return;
    const int up = (stepper.phase + 1) & 3;
    // Adding 3 steps back by one modulo 4, so phase 0 goes down to 3. With both neighbours on, up
    // wins.
    const int down = (stepper.phase + 3) & 3;
    if (stepper.magnets[up]) {
        stepper.phase = up;
        if (drive != nullptr)
            drive->StepUp(now);
    } else if (stepper.magnets[down]) {
        stepper.phase = down;
        if (drive != nullptr)
            drive->StepDown(now);
    }
}

void AIIDiskIICard::ClearReadPath()
{
    // Bits left from before the motor start or drive change must not join those of the disk now
    // turning. A last latch cycle of 0 makes the next nibble read count as overdue, so it first
    // advances the drive.
    mWriteStartCycle = -1;
    mDataRegister = 0;
    mLastLatchCycle = 0;
    mMode = kRead;
}

void AIIDiskIICard::MotorOn(uint64_t now)
{
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // Cancels a stop still in its delay: MotorOffPass wakes, finds no request and returns, and
        // the disk never stops turning.
        mRequest = kNoRequest;
        mDelayInterrupted = false;
        // A disk already turning keeps its latches, so a repeated $C089 does not disturb a read in
        // progress.
        if (!mMotorOn) {
            ClearReadPath();
            mMotorOn = true;
            if (IAIIDiskDrive* drive = mDrives[mSelected])
                drive->MotorOn(now);
        }
    }
    mCondition.notify_all();
}

void AIIDiskIICard::RequestMotorOff(Request request, uint64_t now)
{
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // A pending stop is left alone, so further $C088 accesses do not push its deadline back.
        if (!mMotorOn || mRequest != kNoRequest)
            return;
        FlushWrite(mDrives[mSelected], now);
        mRequest = request;
        // Tells this request from an earlier one of the same kind. After off, on and off again
        // within the delay, the thread sees a new number and drops the old deadline.
        ++mRequestGeneration;
        mDelayInterrupted = false;
    }
    mCondition.notify_all();
}

void AIIDiskIICard::SelectDrive(int drive, uint64_t now)
{
    if (drive == mSelected)
        return;
    std::lock_guard<std::mutex> guard(mMutex);
    if (!mMotorOn) {
        mSelected = drive;
        return;
    }
    // The motor signal passes to the new drive at once. A pending stop stays in force and later
    // stops whichever drive is selected by then.
    if (IAIIDiskDrive* old = mDrives[mSelected]) {
        FlushWrite(old, now);
        old->MotorOff(now);
    }
    mSelected = drive;
    if (IAIIDiskDrive* selected = mDrives[mSelected]) {
        ClearReadPath();
        selected->MotorOn(now);
    }
}

void AIIDiskIICard::Reset(int level)
{
    if (level != 0)
        return;
    // Must come before the latches are cleared: it flushes the write in progress, which needs the
    // mode and the start cycle. The selected drive and the magnets are left as they are.
    RequestMotorOff(kImmediate, mComputer->GetCycleCount());
    mWriteLatch = 0;
    mQ6 = false;
    mLastLatchCycle = 0;
    mLastOperation = kNone;
    mNibbleLatch = 0;
    mNibbleValid = false;
    mZeroBitRun = 0;
    mPendingOne = 0;
    mWriteStartCycle = -1;
    mDataRegister = 0;
    mMode = kRead;
}

void AIIDiskIICard::Start()
{
    mThread.Start([this] { MotorOffPass(); });
}

void AIIDiskIICard::Stop(bool machineLockHeld)
{
    mThread.Stop(machineLockHeld);
}

void AIIDiskIICard::Suspend()
{
    mThread.Suspend();
}

void AIIDiskIICard::Resume()
{
    mThread.Resume();
}

// The motor-off thread, after the freeze gate.
void AIIDiskIICard::MotorOffPass()
{
    std::unique_lock<std::mutex> card(mMutex);
    mCondition.wait(card, [this] {
        return mRequest != kNoRequest || mThread.StopRequested() || mThread.WakeRequested();
    });
    // A wake only sends the thread back to the freeze gate; the request stands and the next pass
    // takes it up.
    if (mThread.StopRequested() || mThread.TakeWake())
        return;
    const uint64_t generation = mRequestGeneration;
    if (mRequest == kDelayed) {
        // A freeze that came during the delay keeps what was left of it: the stop is
        // neither run at once nor dropped.
        const auto delay = mDelayInterrupted ? mDelayLeft
                                             : std::chrono::steady_clock::duration(kMotorOffDelay);
        mDelayInterrupted = false;
        const auto deadline = std::chrono::steady_clock::now() + delay;
        const bool interrupted = mCondition.wait_until(card, deadline, [&] {
            return mThread.StopRequested() || mThread.WakeRequested() ||
                   mRequest == kNoRequest || mRequestGeneration != generation;
        });
        if (interrupted) {
            if (mThread.TakeWake() && mRequest != kNoRequest && mRequestGeneration == generation) {
                // If the freeze comes with 400 ms to go, the next pass waits 400 ms more. The
                // lower bound of zero covers a deadline that passed while the thread was waking.
                mDelayLeft = std::max(deadline - std::chrono::steady_clock::now(),
                                      std::chrono::steady_clock::duration::zero());
                mDelayInterrupted = true;
            }
            return;
        }
    }
    card.unlock();

    // The machine lock before the card mutex, as everywhere; then look again, since the
    // program may have switched the motor on or chosen another drive meanwhile.
    AIIMachineLockGuard machine(mComputer);
    card.lock();
    if (mThread.StopRequested() || mRequest == kNoRequest || mRequestGeneration != generation)
        return;
    // The latches are not touched here; MotorOn clears them at the next start.
    mMotorOn = false;
    mRequest = kNoRequest;
    if (IAIIDiskDrive* drive = mDrives[mSelected])
        drive->MotorOff(mComputer->GetCycleCount());
}

void AIIDiskIICard::WriteLatchBlock(AIIStream& stream)
{
    // The order and widths of these fields must match ReadLatchBlock, which tells older layouts
    // apart by this number.
    stream.WriteInt32(4);
    stream.WriteInt32(mWriteLatch);
    stream.WriteInt32(mMode);
    stream.WriteBool(mQ6);
    stream.WriteInt64(int64_t(mLastLatchCycle));
    stream.WriteInt32(mLastOperation);
    stream.WriteInt32(mNibbleLatch);
    stream.WriteBool(mNibbleValid);
    stream.WriteInt16(int16_t(mDataRegister));
    stream.WriteInt64(mWriteStartCycle);
    stream.WriteInt32(int32_t(mZeroBitRun));
    stream.WriteInt32(mPendingOne);
}

void AIIDiskIICard::ReadLatchBlock(AIIStream& stream)
{
    const int32_t version = stream.ReadInt32();
    if (version < 1 || version > 4)
        ThrowStateError();
    // Blocks up to version 3 begin with a number and four flags that are read past to reach the
    // latch fields.
    if (version <= 3) {
        stream.ReadInt32();
        for (int i = 0; i < 4; ++i)
            stream.ReadBool();
    }
    mWriteLatch = uint8_t(stream.ReadInt32());
    const int32_t mode = stream.ReadInt32();
    if (mode != kRead && mode != kWrite)
        ThrowStateError();
    mMode = mode;
    mQ6 = stream.ReadBool();
    mLastLatchCycle = uint64_t(stream.ReadInt64());
    const int32_t operation = stream.ReadInt32();
    if (operation < kNone || operation > kOpWrite)
        ThrowStateError();
    mLastOperation = operation;
    mNibbleLatch = uint8_t(stream.ReadInt32());
    mNibbleValid = stream.ReadBool();
    // Versions 1 and 2 do not hold these four, which then start as after a reset.
    mDataRegister = 0;
    mWriteStartCycle = -1;
    mZeroBitRun = 0;
    mPendingOne = 0;
    if (version >= 3) {
        // BitRead shifts only while bit 7 is clear, so the register never exceeds 8 bits; the mask
        // holds a loaded state to the same range.
        mDataRegister = uint16_t(stream.ReadInt16()) & 0xFF;
        mWriteStartCycle = stream.ReadInt64();
        mZeroBitRun = uint32_t(stream.ReadInt32());
        mPendingOne = stream.ReadInt32() != 0;
    }
}

void AIIDiskIICard::Serialize(AIIStream& stream)
{
    AIIPeripheralCard::Serialize(stream);
    std::lock_guard<std::mutex> guard(mMutex);
    stream.WriteInt32(3);
    stream.WriteInt32(mSelected);
    WriteLatchBlock(stream);
    for (const Stepper& stepper : mSteppers) {
        stream.WriteInt32(1);
        stream.WriteInt32(stepper.phase);
        for (bool magnet : stepper.magnets)
            stream.WriteBool(magnet);
    }
    // An empty bay writes nothing, not even a marker, so a state must be loaded with the same bays
    // filled as when it was saved.
    for (IAIIDiskDrive* drive : mDrives)
        if (drive != nullptr)
            drive->Serialize(stream);
    stream.WriteBool(false);
    stream.WriteBool(mMotorOn);
    stream.WriteBool(mRequest != kNoRequest);
    stream.WriteBool(mThread.StopRequested());
}

void AIIDiskIICard::Deserialize(AIIStream& stream)
{
    AIIPeripheralCard::Deserialize(stream);
    std::unique_lock<std::mutex> guard(mMutex);
    const int32_t version = stream.ReadInt32();
    if (version < 1 || version > 3)
        ThrowStateError();
    const int32_t selected = stream.ReadInt32();
    if (selected != 0 && selected != 1)
        ThrowStateError();
    mSelected = selected;
    ReadLatchBlock(stream);
    if (version == 1) {
        // One latch block per drive: the selected drive's becomes the card's.
        const auto first = std::make_tuple(mWriteLatch, mMode, mQ6, mLastLatchCycle, mLastOperation,
                                           mNibbleLatch, mNibbleValid, mDataRegister,
                                           mWriteStartCycle, mZeroBitRun, mPendingOne);
        // This overwrites the members with drive 2's block, which is why drive 1's was copied
        // first; it is put back when drive 1 is the selected one.
        ReadLatchBlock(stream);
        if (mSelected == 0)
            std::tie(mWriteLatch, mMode, mQ6, mLastLatchCycle, mLastOperation, mNibbleLatch,
                     mNibbleValid, mDataRegister, mWriteStartCycle, mZeroBitRun, mPendingOne) = first;
    }
    // Older states leave the steppers alone; MoveHead takes the phase from the drive's own
    // half-track where the drive reports one.
    if (version == 3) {
        for (Stepper& stepper : mSteppers) {
            if (stream.ReadInt32() != 1)
                ThrowStateError();
            const int32_t phase = stream.ReadInt32();
            if (phase < 0 || phase > 3)
                ThrowStateError();
            stepper.phase = phase;
            for (bool& magnet : stepper.magnets)
                magnet = stream.ReadBool();
        }
    }
    for (IAIIDiskDrive* drive : mDrives)
        if (drive != nullptr)
            drive->Deserialize(stream);
    stream.ReadBool(); // reserved
    mMotorOn = stream.ReadBool();
    // A delayed stop comes back as an immediate one: its host time is gone.
    const bool pending = stream.ReadBool();
    mRequest = (pending && mMotorOn) ? kImmediate : kNoRequest;
    // The new number makes a thread still waiting out a delay from before the load give up that
    // deadline.
    if (mRequest != kNoRequest)
        ++mRequestGeneration;
    mDelayInterrupted = false;
    stream.ReadBool(); // the stop flag of the thread that wrote the state
    guard.unlock();
    mCondition.notify_all();
}
