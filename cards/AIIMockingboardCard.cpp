/*
 * Emulates a sound card with two interface adapters, each in front of a three-voice sound
 * generator, and plays the voices on separate host channels. Register accesses go to the adapters,
 * whose effect bits start or stop timer 1 and release the interrupt line. One thread renders a
 * batch of samples per tick and feeds the channels; another waits out timer 1 and raises the
 * slot's interrupt. Both work on the chips and the timer under the machine lock, while the stop
 * flag has a mutex of its own. Start does nothing while the sound thread exists, so a restart
 * needs Stop first.
 */
#include "cards/AIIMockingboardCard.h"

#include <cmath>

#include "cards/AIICardType.h"
#include "core/AIIBus.h"
#include "core/AIIPrefs.h"
#include "core/AIIProcessor.h"
#include "core/AIIStream.h"
#include "core/IAIIAudio.h"
#include "core/IAIIMachine.h"
#include "core/KXException.h"
#include "core/KXThread.h"

namespace {

// Seconds between looks at the timer while none runs; a thread already in this wait does not
// shorten it when a timer starts.
constexpr double kInterruptIdlePeriod = 0.02;

[[noreturn]] void BadCardState()
{
    throw KXException("AIIComputerPart", 1, "Invalid sound card state");
}

} // namespace

AIIMockingboardCard::AIIMockingboardCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                                         AIIPageDispatcher* dispatcher, int slot)
    : AIIPeripheralCard(computer, processor, bus, dispatcher, slot, {}, AIICardMockingboard),
      mChips{AIIAY8910(kClock, int(AIIPrefs::MockingboardSampleRate)),
             AIIAY8910(kClock, int(AIIPrefs::MockingboardSampleRate))},
      mSampleRate(int32_t(AIIPrefs::MockingboardSampleRate)),
      mSoundTimer(this, 1.0 / 60),
      mInterruptTimer(this, kInterruptIdlePeriod)
{
}

AIIMockingboardCard::~AIIMockingboardCard()
{
    // The computer stops its parts first; this only guards against a thread left running.
    if (mSoundThread.joinable() || mInterruptThread.joinable())
        Stop(false);
}

// ---- Register access (processor thread, machine lock held) ----

void AIIMockingboardCard::Read(uint16_t address, uint8_t& value)
{
    const uint16_t reduced = ReduceAddress(address);
    // Offsets $00-$0F belong to the first adapter and $80-$8F to the second, so $85 is register 5
    // of the second. Anything else goes to the base class.
    const int via = reduced <= 0x0F ? 0 : (reduced >= 0x80 && reduced <= 0x8F) ? 1 : -1;
    if (via < 0) {
        AIIPeripheralCard::Read(reduced, value);
        return;
    }
    const uint64_t cycles = Processor() ? Processor()->GetCycleCount() : mComputer->GetCycleCount();
    unsigned effects = 0;
    value = mVIAs[via].Read(reduced & 15, cycles, effects);
    ApplyEffects(via, effects);
}

void AIIMockingboardCard::Write(uint16_t address, uint8_t value)
{
    const uint16_t reduced = ReduceAddress(address);
    const int via = reduced <= 0x0F ? 0 : (reduced >= 0x80 && reduced <= 0x8F) ? 1 : -1;
    if (via < 0) {
        AIIPeripheralCard::Write(reduced, value);
        return;
    }
    ApplyEffects(via, mVIAs[via].Write(reduced & 15, value, mChips[via]));
}

void AIIMockingboardCard::ApplyEffects(int via, unsigned effects)
{
    // The one bit left for the second adapter is refused again by StartTimer1, so its effects
    // change nothing on the card.
    if (via != 0)
        effects &= AIIMockingboardVIA::kStartTimer1; // only the first adapter is wired to IRQ
    if (effects & AIIMockingboardVIA::kReleaseIRQ)
        ReleaseIRQ();
    if (effects & AIIMockingboardVIA::kStartTimer1)
        StartTimer1(via);
    if (effects & AIIMockingboardVIA::kStopTimer1) {
        mInterruptPeriod = 0;
        mInterruptActive = false;
    }
}

void AIIMockingboardCard::ReleaseIRQ()
{
    // The line is shared: releasing it for another card would lose that card's interrupt.
    if (!mAssertingIRQ)
        return;
    mAssertingIRQ = false;
    // The line is active low: 1 releases it, 0 asserts it.
    Bus()->SetIRQLine(1);
    Bus()->SetInterruptingSlot(GetSlot(), false);
}

void AIIMockingboardCard::StartTimer1(int via)
{
    AIIMockingboardVIA& v = mVIAs[via];
    // The second adapter's timer 1 is not wired to anything.
    if (via != 0 || !v.Timer1CanRun())
        return;
    v.timerRunning = true;
    // Timer 1 is waited out on the host's clock, so emulated time has to keep pace with it. A
    // free-running timer comes through here at each reload and so renews the request.
    if (mComputer->GetSpeedMode() > 0)
        mComputer->KeepRealTimeFor(1.0);
    // Counted in clock ticks; InterruptThreadMain divides by kClock to get seconds.
    mInterruptPeriod = v.t1Latch;
    mInterruptActive = true;
}

void AIIMockingboardCard::TimerExpired()
{
    if (!mInterruptActive || IsInterruptChainBlocked())
        return;
    AIIBus* bus = Bus();
    bool raised = false;
    // Pulse the line so that the processor sees a new interrupt, but never release a line
    // that another card holds low.
    if (mAssertingIRQ || bus->GetIRQLevel() != 0) {
        bus->SetIRQLine(1);
        raised = bus->SetIRQLine(0);
    }
    // When another card alone holds the line low, nothing is raised and the timer stays active, so
    // the interrupt is tried again after the next wait.
    if (!raised)
        return;
    mAssertingIRQ = true;
    bus->SetInterruptingSlot(GetSlot(), true);
    AIIMockingboardVIA& v = mVIAs[0];
    v.ifr |= AIIMockingboardVIA::kTimer1Flag;
    // Bit 6 selects free-running mode: the counter is reloaded from the latch and the timer starts
    // again. Otherwise the timer is one-shot and the interrupt thread goes back to its idle
    // period.
    if (v.acr & 0x40) {
        v.t1Counter = v.t1Latch;
        StartTimer1(0);
    } else {
        v.timerRunning = false;
        mInterruptPeriod = 0;
        mInterruptActive = false;
    }
}

// ---- Lifecycle ----

void AIIMockingboardCard::Start()
{
    // A second call must not clear the chips under a running thread, nor assign over a joinable
    // std::thread, which would terminate the program.
    if (mSoundThread.joinable())
        return;
    for (AIIAY8910& chip : mChips)
        chip.Reset();
    mVIAs = {};
    mTicksPerSecond = 60;
    mSoundTimer.SetPeriod(1.0 / mTicksPerSecond);
    for (AIIMockingboardChannel& channel : mChannels)
        channel.ResetState();
    mInterruptPeriod = 0;
    mInterruptActive = false;
    mAssertingIRQ = false;
    {
        // Cleared before the threads exist; a flag left set by the last Stop would end them at
        // their first check.
        std::lock_guard<std::mutex> guard(mStopMutex);
        mStop = false;
    }
    mSoundThread = KXMakeThread([this] { SoundThreadMain(); });
    mStartCondition.Wait(false);
    if (!mInterruptThread.joinable()) {
        mInterruptThread = KXMakeThread([this] { InterruptThreadMain(); });
        mStartCondition.Wait(false);
    }
}

void AIIMockingboardCard::StopThread(AIILoopTimer& timer, std::thread& thread, bool lockHeld)
{
    if (!thread.joinable())
        return;
    // The thread takes the machine lock in its loop.
    if (lockHeld)
        mComputer->Unlock();
    timer.Stop();
    if (lockHeld)
        mComputer->Lock();
}

// lockHeld says whether the caller holds the machine lock. If so, the lock is dropped and taken
// again around each join and while the channels are silenced, so machine state may have changed
// when this returns.
void AIIMockingboardCard::Stop(bool lockHeld)
{
    // Both threads share one stop flag, so this also tells the interrupt thread to end; the next
    // call still has to wake and join it. Silencing comes last, when no sound thread is left to
    // feed the channels.
    StopThread(mSoundTimer, mSoundThread, lockHeld);
    StopThread(mInterruptTimer, mInterruptThread, lockHeld);
    SilenceAll(lockHeld);
}

// Level 0 stops the threads and relies on the caller holding the machine lock; another level
// starts them again with cleared chips and adapters.
void AIIMockingboardCard::Reset(int level)
{
    if (level == 0)
        Stop(true);
    else
        Start();
}

void AIIMockingboardCard::Suspend()
{
    mSoundTimer.Suspend();
    mInterruptTimer.Suspend();
}

void AIIMockingboardCard::Resume()
{
    mSoundTimer.Resume();
    mInterruptTimer.Resume();
}

void AIIMockingboardCard::DetachDevices()
{
    for (AIIMockingboardChannel& channel : mChannels)
        channel.DestroySink();
}

bool AIIMockingboardCard::SetOutputDevices(std::array<std::unique_ptr<IAIIAudio>, kChannels>& sinks)
{
    // All sinks are attached or none. If the one at index 3 is missing or cannot play 16-bit
    // sound, the three already moved into channels are destroyed, and the rest stay in the
    // caller's array.
    for (int i = 0; i < kChannels; ++i) {
        if (!sinks[i] || !sinks[i]->CanPlay16Bit()) {
            DetachDevices();
            return false;
        }
        mChannels[i].AttachSink(std::move(sinks[i]));
    }
    return true;
}

void AIIMockingboardCard::SetVolume(float volume)
{
    // NaN is caught first because it would fail both range tests and reach the integer conversion.
    const float clamped = std::isnan(volume) ? 0.0f : volume < 0.0f ? 0.0f : volume > 1.0f ? 1.0f : volume;
    mVolume = clamped;
    // Fixed point with 4096 as full volume, rounded to nearest: 0.5 gives 2048.
    const int gain = int(clamped * 4096.0f + 0.5f);
    mGain = int16_t(gain > 4096 ? 4096 : gain);
}

std::thread* AIIMockingboardCard::GetThread(AIILoopTimer& timer)
{
    if (&timer == &mSoundTimer)
        return &mSoundThread;
    if (&timer == &mInterruptTimer)
        return &mInterruptThread;
    return nullptr;
}

void AIIMockingboardCard::PrepareToStop(AIILoopTimer&)
{
    std::lock_guard<std::mutex> guard(mStopMutex);
    mStop = true;
}

bool AIIMockingboardCard::ShouldEnd(AIILoopTimer&)
{
    return StopRequested();
}

bool AIIMockingboardCard::StopRequested()
{
    std::lock_guard<std::mutex> guard(mStopMutex);
    return mStop;
}

// Reads the emulated time under the machine lock, then silences the channels without it, since a
// host sink may block. The lock is left as the caller had it.
void AIIMockingboardCard::SilenceAll(bool lockHeld)
{
    uint64_t time;
    if (lockHeld) {
        time = mComputer->GetEmulatedMicroseconds();
        mComputer->Unlock();
    } else {
        AIIMachineLockGuard guard(mComputer);
        time = mComputer->GetEmulatedMicroseconds();
    }
    for (AIIMockingboardChannel& channel : mChannels)
        channel.Silence(time);
    if (lockHeld)
        mComputer->Lock();
}

// ---- Threads ----

void AIIMockingboardCard::SoundThreadMain()
{
    mComputer->RegisterEmulationThread();
    // Signalled before this thread first asks for the machine lock: Start waits for the signal and
    // may run from Reset with that lock held.
    mStartCondition.Signal();
    uint64_t ticks = 0;
    int64_t produced = 0;
    bool silence;
    {
        AIIMachineLockGuard guard(mComputer);
        silence = mComputer->PassFreezeGate();
    }
    for (;;) {
        if (silence) {
            SilenceAll(false);
            silence = false;
        }
        const AIILoopTimer::Tick tick = mSoundTimer.WaitForNextTick();
        if (tick == AIILoopTimer::kEnd)
            break;
        // Channel 0 stands for all, as SetOutputDevices attaches every sink or none. Skipped ticks
        // are not counted, so no burst of samples is owed afterwards.
        if (tick != AIILoopTimer::kSuspended && mChannels[0].GetSink()) {
            bool sounding[kChannels];
            uint64_t time;
            int64_t due;
            {
                AIIMachineLockGuard guard(mComputer);
                ++ticks;
                // The running total is rounded, not each batch, so the error never builds up. At
                // 22050 samples and 60 ticks a second the totals are 368 and 735, which makes
                // batches of 368 and 367.
                due = int64_t(double(ticks) * mSampleRate / mTicksPerSecond + 0.5);
                const uint32_t count = uint32_t(due - produced);
                for (int c = 0; c < 2; ++c) {
                    int16_t* out[3];
                    // Generator c fills channels 3c to 3c + 2, so the second one has 3, 4 and 5;
                    // the sounding flags are split the same way.
                    for (int k = 0; k < 3; ++k)
                        out[k] = mChannels[3 * c + k].PrepareBatch(count);
                    mChips[c].Render(out, int(count), mGain, &sounding[3 * c]);
                }
                time = mComputer->GetEmulatedMicroseconds();
            }
            // The sinks are fed outside the machine lock: the host may block on them.
            bool played = false;
            for (int i = 0; i < kChannels; ++i)
                played = mChannels[i].Update(sounding[i], time) || played;
            if (played) {
                AIIMachineLockGuard guard(mComputer);
                if (mComputer->GetSpeedMode() > 0)
                    mComputer->KeepRealTimeFor(1.0);
            }
            produced = due;
        }
        {
            AIIMachineLockGuard guard(mComputer);
            silence = mComputer->PassFreezeGate();
        }
        // A late tick comes back without asking ShouldEnd, so a thread that keeps running late
        // ends only through this test.
        if (StopRequested())
            break;
    }
    mComputer->UnregisterEmulationThread();
}

void AIIMockingboardCard::InterruptThreadMain()
{
    mComputer->RegisterEmulationThread();
    mStartCondition.Signal();
    for (;;) {
        double period;
        {
            AIIMachineLockGuard guard(mComputer);
            mComputer->PassFreezeGate();
            // The period is sampled only here, under the lock, so a new latch value sets the
            // length of the next wait and not of one in progress.
            period = (mInterruptPeriod != 0 && mInterruptActive) ? double(mInterruptPeriod) / kClock
                                                                 : kInterruptIdlePeriod;
        }
        if (StopRequested())
            break;
        mInterruptTimer.SetPeriod(period);
        const AIILoopTimer::Tick tick = mInterruptTimer.WaitForNextTick();
        if (tick == AIILoopTimer::kEnd)
            break;
        // A suspended wait is no expiry: the loop returns to the freeze gate without raising an
        // interrupt.
        if (tick == AIILoopTimer::kSuspended)
            continue;
        AIIMachineLockGuard guard(mComputer);
        // Normal and late ticks both count as an expiry; the ends of idle waits are dropped
        // inside, where no timer is active.
        TimerExpired();
    }
    mComputer->UnregisterEmulationThread();
}

// ---- State ----

void AIIMockingboardCard::Serialize(AIIStream& stream)
{
    AIIPeripheralCard::Serialize(stream);
    // State version. The values that follow must keep the order of the version 2 branch in
    // Deserialize.
    stream.WriteInt32(2);
    for (const AIIAY8910& chip : mChips)
        chip.Serialize(stream);
    for (const AIIMockingboardVIA& via : mVIAs)
        via.Serialize(stream);
    for (const AIIMockingboardChannel& channel : mChannels)
        channel.Serialize(stream);
    stream.WriteInt32(mTicksPerSecond);
    stream.WriteInt32(int32_t(mInterruptPeriod));
    stream.WriteBool(mInterruptActive);
    stream.WriteDouble(mVolume);
    stream.WriteInt32(mGain);
}

void AIIMockingboardCard::Deserialize(AIIStream& stream)
{
    AIIPeripheralCard::Deserialize(stream);
    const int32_t version = stream.ReadInt32();
    if (version != 1 && version != 2)
        BadCardState();
    // Chips and adapters are read into copies, so a refused state leaves them as they were.
    std::array<AIIAY8910, 2> chips = mChips;
    std::array<AIIMockingboardVIA, 2> vias = mVIAs;
    for (AIIAY8910& chip : chips)
        chip.Deserialize(stream);
    for (AIIMockingboardVIA& via : vias)
        via.Deserialize(stream);
    int32_t ticks, period, gain;
    bool active;
    double volume;
    // Version 1 kept one state, count pair, start time and begun flag for the whole card;
    // each channel takes a copy of them.
    std::array<AIIMockingboardChannel::Saved, kChannels> older;
    if (version == 2) {
        for (AIIMockingboardChannel& channel : mChannels)
            channel.Deserialize(stream);
        ticks = stream.ReadInt32();
        period = stream.ReadInt32();
        active = stream.ReadBool();
        volume = stream.ReadDouble();
        gain = stream.ReadInt32();
    } else {
        // Version 1 is grouped by kind: all batches, then all pre-rolls, then the shared values
        // with the sinks' data among them. The stream has to be read in just this order.
        for (AIIMockingboardChannel::Saved& saved : older)
            saved.batch.Deserialize(stream);
        for (AIIMockingboardChannel::Saved& saved : older)
            saved.preRoll.Deserialize(stream);
        ticks = stream.ReadInt32();
        const int32_t state = stream.ReadInt32();
        period = stream.ReadInt32();
        active = stream.ReadBool();
        volume = stream.ReadDouble();
        gain = stream.ReadInt32();
        const int32_t startCount = stream.ReadInt32();
        const int32_t stopCount = stream.ReadInt32();
        for (AIIMockingboardChannel& channel : mChannels)
            channel.DeserializeSink(stream);
        const uint64_t startTime = uint64_t(stream.ReadInt64());
        const bool begun = stream.ReadBool();
        for (AIIMockingboardChannel::Saved& saved : older) {
            saved.state = state;
            saved.startCount = startCount;
            saved.stopCount = stopCount;
            saved.startTime = startTime;
            saved.begun = begun;
            AIIMockingboardChannel::Check(saved);
        }
    }
    // The sound thread divides by the tick rate; the interrupt thread would spin on a
    // period the timer cannot start.
    if (ticks <= 0 || ticks > 1000 || (period != 0 && (period < 0x200 || period > 0xFFFF)))
        BadCardState();
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    if (!(volume >= 0.0 && volume <= 1.0) || gain < 0 || gain > 4096)
        BadCardState();
    // The copies built from a version 1 state reach the channels only after all the checks above.
    if (version == 1)
        for (int i = 0; i < kChannels; ++i)
            mChannels[size_t(i)].Restore(older[size_t(i)]);
    mChips = chips;
    mVIAs = vias;
    mTicksPerSecond = ticks;
    // The timer must follow the restored rate, because the sound thread works out its batch sizes
    // from mTicksPerSecond.
    mSoundTimer.SetPeriod(1.0 / ticks);
    mInterruptPeriod = uint32_t(period);
    mInterruptActive = active;
    mVolume = float(volume);
    mGain = int16_t(gain);
}
