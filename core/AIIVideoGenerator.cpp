/*
 * Turns accesses to the display soft switches and the video memory into frames for a host sink.
 * Bus reads and writes change latches that are folded into one mode byte. As the beam moves,
 * RecordScanline stores that byte and the line's memory in a live picture. A frame thread wakes
 * once per period, copies the live picture under the machine lock, renders the copy and passes it
 * on outside the locks, while a second thread flips the flash phase. The machine lock guards mode,
 * live picture and change flags; mFrameMutex guards rendering, glyphs and palette, and where both
 * are held the machine lock comes first.
 */
#include "core/AIIVideoGenerator.h"

#include <cstdlib>
#include <cstring>

#include "core/AIIRamMemory.h"
#include "core/AIIStream.h"
#include "core/AIIVBLDispatcher.h"
#include "core/IAIIMachine.h"
#include "core/IAIIVideo.h"
#include "core/KXThread.h"

namespace {

using Flags = AIIVideoScanlineSettings;

bool IsHiresMode(int mode, int line)
{
    return mode == Flags::cModeAllHiResGraphics || (mode == Flags::cModeMixedTextHiRes && line < 160);
}

// Holds the machine lock for a scope, or releases it for a scope when the caller held it.
class MachineUnlocker {
public:
    // With held false the pointer stays null, so neither the constructor nor the destructor
    // touches a lock that the caller never had.
    MachineUnlocker(IAIIMachine* machine, bool held) : mMachine(held ? machine : nullptr)
    {
        if (mMachine)
            mMachine->Unlock();
    }
    ~MachineUnlocker()
    {
        if (mMachine)
            mMachine->Lock();
    }

private:
    IAIIMachine* mMachine;
};

} // namespace

void AIIVideoGenerator::RamReader::ReadVideoBytes(uint16_t address, int count, uint8_t* destination, int bank) const
{
    // Cleared first, so that a byte ReadBlock does not fill reads as 0 and not as whatever the
    // buffer held before.
    std::memset(destination, 0, static_cast<size_t>(count));
    mRam->ReadBlock(address, count, destination, bank);
}

AIIVideoGenerator::AIIVideoGenerator(IAIIMachine* computer, AIIVBLDispatcher* vbl, AIIRamMemory* ram, int frameRate,
                                     bool monochrome, int hiresColorMode, bool showScanlines, bool lowercaseGlyphs)
    : AIIAddressbusObserver(computer, AIIPartVideoGenerator),
      mVBL(vbl),
      mRam(ram),
      mReader(ram),
      mModel(computer->GetComputerType()),
      mLive(std::make_unique<AIIVideoMemory>(mModel)),
      mCurrent(std::make_unique<AIIVideoMemory>(mModel)),
      mPrevious(std::make_unique<AIIVideoMemory>(mModel)),
      mFrameRate(frameRate),
      mHiresColorMode(hiresColorMode),
      mMonochrome(monochrome),
      mLowercaseGlyphs(lowercaseGlyphs),
      mShowScanlines(showScanlines)
{
    // Gives each line valid flags before the first scan line is recorded.
    mLiveSettings.SetAll(mMode);
}

// Stop(false) does not release the machine lock while it joins the threads, so whoever deletes a
// running generator must not hold that lock.
AIIVideoGenerator::~AIIVideoGenerator()
{
    // A generator deleted while running (a computer that was never switched off) still
    // ends its threads by their flags.
    if (mFrameThread.joinable() || mFlashThread.joinable())
        Stop(false);
}

// ---------------------------------------------------------------------------------------
// Soft switches

bool AIIVideoGenerator::RecomputeMode()
{
    // Rebuilds the mode byte from the latches. The character set, 80-column and annunciator 3 bits
    // have no latch of their own, so they are carried over from the old byte.
    const uint8_t before = mMode;
    uint8_t mode = static_cast<uint8_t>(mMode & (Flags::kAlternateCharSet | Flags::k80ColumnDisplay | Flags::kAnnunciator3));
    // 80STORE makes PAGE2 choose the memory bank of page 1 instead of the page shown.
    if (!mPage1 && !m80Store)
        mode |= Flags::kPage2;
    int number = Flags::cModeAllText;
    // Relies on the numbering of the modes: each mixed mode is two above its full-screen mode.
    // With mGraphics off the other latches are remembered but do not show, so the number stays all
    // text.
    if (mGraphics)
        number = (mLores ? Flags::cModeAllLoResGraphics : Flags::cModeAllHiResGraphics) + (mFullScreen ? 0 : 2);
    mMode = Flags::WithMode(mode, number);
    // A latch can change without effect, such as mLores while text is shown; no redraw is
    // requested then.
    if (mMode == before)
        return false;
    mChangeFlags |= kChangeMode;
    mModeChangedSinceLine191 = true;
    return true;
}

void AIIVideoGenerator::SetLatch(bool& latch, bool on)
{
    if (latch == on)
        return;
    latch = on;
    RecomputeMode();
}

// Changes one of the bits that live only in mMode. With countdownOnSet, switching the bit on also
// asks for three frames drawn from an empty picture.
void AIIVideoGenerator::SetModeBit(uint8_t bit, bool on, bool countdownOnSet)
{
    const bool was = mMode & bit;
    if (was == on)
        return;
    mMode = static_cast<uint8_t>(on ? (mMode | bit) : (mMode & ~bit));
    mChangeFlags |= kChangeMode;
    mModeChangedSinceLine191 = true;
    if (on && countdownOnSet)
        mCountdown = 3;
}

void AIIVideoGenerator::AfterAccess(uint8_t before)
{
    // The XOR leaves just the bits that this access flipped. Text to lores in 40 columns starts no
    // countdown, and neither does a page flip; text to hires does, and so does text to lores while
    // 80 columns are on.
    const uint8_t changed = before ^ mMode;
    const int oldMode = Flags::ModeOf(before), newMode = Flags::ModeOf(mMode);
    auto textOrLores = [](int mode) {
        return mode == Flags::cModeAllText || mode == Flags::cModeAllLoResGraphics || mode == Flags::cModeMixedTextLoRes;
    };
    // Leaving or entering hires, 80 columns or double resolution changes how whole rows are
    // drawn: redraw a few frames from scratch. Text and 40-column lores switch in place.
    if ((changed & (Flags::k80ColumnDisplay | Flags::kAnnunciator3)) ||
        (oldMode != newMode && ((mMode & Flags::k80ColumnDisplay) || !textOrLores(oldMode) || !textOrLores(newMode))))
        mCountdown = 3;
}

// Acts on the switch at the address and hands back what the bus carried. An address that is not
// listed leaves both the mode and value alone.
void AIIVideoGenerator::DisplaySwitch(uint16_t address, uint8_t& value)
{
    switch (address) {
    case 0xC050:
        // The read sees the bus of the graphics mode it just switched on.
        SetLatch(mGraphics, true);
        value = FloatingBusValue();
        return;
    // From here on the bus is sampled before the latch moves, so the read returns what was being
    // fetched under the old mode.
    case 0xC051: value = FloatingBusValue(); SetLatch(mGraphics, false); return;
    case 0xC052: value = FloatingBusValue(); SetLatch(mFullScreen, true); return;
    case 0xC053: value = FloatingBusValue(); SetLatch(mFullScreen, false); return;
    // These four cases break instead of returning, because the PAGE2 and HIRES switches must also
    // reach the IIe memory below.
    case 0xC054: value = FloatingBusValue(); SetLatch(mPage1, true); break;
    case 0xC055: value = FloatingBusValue(); SetLatch(mPage1, false); break;
    case 0xC056: value = FloatingBusValue(); SetLatch(mLores, true); break;
    case 0xC057: value = FloatingBusValue(); SetLatch(mLores, false); break;
    case 0xC05E: value = FloatingBusValue(); SetModeBit(Flags::kAnnunciator3, false, false); return;
    case 0xC05F: value = FloatingBusValue(); SetModeBit(Flags::kAnnunciator3, true, false); return;
    default: return;
    }
    // The IIe's memory keeps its own PAGE2 and HIRES for 80STORE bank selection.
    if (IsIIe() && mRam) {
        // The memory's answer goes to a scratch variable, so that the floating bus value already
        // in value survives.
        uint8_t ignored = value;
        mRam->Read(address, ignored);
    }
}

void AIIVideoGenerator::Read(uint16_t address, uint8_t& value)
{
    const uint8_t before = mMode;
    // Status reads replace bit 7 alone; the low seven bits stay as the caller passed them in.
    auto report = [&value](bool flag) { value = static_cast<uint8_t>((value & 0x7F) | (flag ? 0x80 : 0)); };
    switch (address) {
    // Bit 7 is set during the visible lines and clear during vertical blanking.
    case 0xC019: report(mComputer->GetCycleCount() % kFrameCycles < kVisibleCycles); break;
    case 0xC01A: report(!mGraphics); break;
    case 0xC01B: report(!mFullScreen); break;
    case 0xC01C: report(!mPage1); break;
    case 0xC01D: report(!mLores); break;
    case 0xC01E: report(mMode & Flags::kAlternateCharSet); break;
    case 0xC01F: report(mMode & Flags::k80ColumnDisplay); break;
    default: DisplaySwitch(address, value); break;
    }
    // Compares the mode with the one before the access, so a status read, which changes nothing,
    // starts no countdown.
    AfterAccess(before);
}

// The address alone selects the action, and the byte written is not used.
void AIIVideoGenerator::Write(uint16_t address, uint8_t value)
{
    (void)value;
    const uint8_t before = mMode;
    uint8_t ignored = 0;
    switch (address) {
    case 0xC000:
    case 0xC001:
        // 80STORE takes part in the mode: with PAGE2 on, a write to $C001 clears the page 2 bit
        // and a write to $C000 brings it back.
        m80Store = address == 0xC001;
        RecomputeMode();
        break;
    case 0xC00C:
    case 0xC00D: SetModeBit(Flags::k80ColumnDisplay, address == 0xC00D, true); break;
    case 0xC00E:
    case 0xC00F: SetModeBit(Flags::kAlternateCharSet, address == 0xC00F, false); break;
    // A write works the display switches just as a read does; the bus value has nowhere to go.
    default: DisplaySwitch(address, ignored); break;
    }
    AfterAccess(before);
}

// ---------------------------------------------------------------------------------------
// Scanner

int AIIVideoGenerator::ScanlineAtCycle(uint64_t cycle)
{
    const int p = static_cast<int>(cycle % kFrameCycles);
    if (p >= static_cast<int>(kVisibleCycles))
        return 191;
    if (p % 65 > 24)
        return p / 65;
    return p < 65 ? 191 : p / 65 - 1;
}

namespace {

// The address within a hires page ($0000-$1FFF) that the scanner fetches at a position of
// the frame, and whether the beam is blanked there (Understanding the Apple II, 5-9 to
// 5-13: during blanking the counters run on through addresses of other lines).
int ScannerAddress(int p, bool& blank)
{
    const auto& rowBase = AIIVideoMemory::kRowBase;
    if (p >= static_cast<int>(AIIVideoGenerator::kVisibleCycles)) {
        bool ignored;
        const int ahead = (p + (p >= 16640 ? 4160 : 4550)) % static_cast<int>(AIIVideoGenerator::kFrameCycles);
        int address = ScannerAddress(ahead, ignored);
        // Steps back eight bytes but stays within the same 128-byte block: an offset of $28
        // becomes $20, while $05 wraps round to $7D.
        address = ((address >> 3) & 0x0F) == 0 ? address + 120 : address - 8;
        blank = true;
        return address;
    }
    const int line = p / 65, h = p % 65;
    if (h > 24) {
        blank = false;
        return rowBase[static_cast<size_t>(line / 8)] + (line % 8) * 1024 + (h - 25);
    }
    const int other = line <= 63 ? line + 128 : line - 64;
    blank = true;
    return (h + 15) + (other % 8) * 1024 + rowBase[static_cast<size_t>(other / 8)] + (other > 127 ? 8 : 0);
}

} // namespace

// The byte the video scanner fetches at this cycle, which a program sees when it reads an address
// that drives no data. It depends on the mode at the moment of the call, so callers choose whether
// to switch before or after.
uint8_t AIIVideoGenerator::FloatingBusValue()
{
    const uint64_t cycle = mComputer->GetCycleCount();
    bool blank = false;
    const int address = ScannerAddress(static_cast<int>(cycle % kFrameCycles), blank);
    const int mode = Flags::ModeOf(mMode);
    const bool page2 = mMode & Flags::kPage2;
    uint8_t value = 0;
    // Hires fetches go on during blanking, so this test comes before the one for blank. In
    // vertical blanking ScanlineAtCycle gives 191, which makes mixed hires count as text there.
    if (IsHiresMode(mode, ScanlineAtCycle(cycle))) {
        mReader.ReadVideoBytes(static_cast<uint16_t>(address + (page2 ? 0x4000 : 0x2000)), 1, &value,
                               IAIIVideoMemoryReader::kCurrentReadBank);
    } else if (blank) {
        // Nothing is fetched: the bus floats. Two reads in a row never agree.
        int32_t r = static_cast<int32_t>(::random() % 255);
        // The remainder is 0 to 254. A repeat moves up by one and 254 wraps to 0, so after a 7
        // another 7 becomes 8.
        if (r == mLastRandom)
            r = r == 254 ? 0 : r + 1;
        mLastRandom = r;
        value = static_cast<uint8_t>(r);
    } else {
        mReader.ReadVideoBytes(static_cast<uint16_t>((address & 0x3FF) + (page2 ? 0x0800 : 0x0400)), 1, &value,
                               IAIIVideoMemoryReader::kCurrentReadBank);
    }
    return value;
}

// Stores the mode together with the memory of the line the beam is on, so a program that switches
// modes in mid-frame gets a split picture. The clock counts 40 units to a cycle.
void AIIVideoGenerator::RecordScanline(uint64_t units)
{
    const int line = ScanlineAtCycle(units / 40);
    mLiveSettings.SetLineFlags(line, mMode);
    mLive->CopyScanline(mReader, line, mMode);
    mLastRecordedUnits = units;
    if (line == 191)
        mModeChangedSinceLine191 = false;
}

// ---------------------------------------------------------------------------------------
// Threads

int AIIVideoGenerator::ClampFrameRate(int rate)
{
    return rate < 10 ? 10 : rate > 60 ? 60 : rate;
}

int64_t AIIVideoGenerator::FramePeriodNs(int rate)
{
    // Clamped first, which also keeps the divisor from being 0. Adding half the rate rounds to the
    // nearest nanosecond: 60 gives 16666667, where plain division would give 16666666.
    rate = ClampFrameRate(rate);
    return (rate / 2 + 1000000000LL) / rate;
}

// Resets the display to full-screen text, page 1, and starts both threads. The frame thread needs
// the machine lock before it signals mStarted, so the caller must leave that lock free.
void AIIVideoGenerator::Start()
{
    {
        AIIMachineLockGuard lock(mComputer);
        mGraphics = false;
        mFullScreen = true;
        mPage1 = true;
        mLores = true;
        RecomputeMode();
        // Sets every change flag, so that the first pass renders even if no memory has changed.
        mChangeFlags = 255;
    }
    {
        KXMutexLocker lock(mFrameMutex);
        mFrames = 0;
        mUnchangedFrames = 0;
    }
    {
        std::lock_guard<std::mutex> lock(mThreadMutex);
        // The frame thread begins parked, without a deadline, until Activate is called.
        mDeactivated = true;
        mWake = false;
        mStop = false;
        mFlashStop = false;
        mFrozenSkip = false;
    }
    mFrameRate = ClampFrameRate(mFrameRate);
    mFrameThread = KXMakeThread([this] { FrameThreadMain(); });
    // Both threads signal the same event, so the first signal must be taken before the second
    // thread starts.
    mStarted.Wait(false);
    mFlashThread = KXMakeThread([this] { FlashThreadMain(); });
    mStarted.Wait(false);
}

void AIIVideoGenerator::Stop(bool lockHeld)
{
    {
        std::lock_guard<std::mutex> lock(mThreadMutex);
        // mWake ends the frame thread's wait, and mStop then makes it return; the flash thread
        // looks only at mFlashStop.
        mWake = true;
        mStop = true;
        mFlashStop = true;
    }
    mThreadCondition.notify_all();
    {
        // The frame thread may need the machine lock to finish its pass.
        MachineUnlocker unlocked(mComputer, lockHeld);
        // The joinable tests let Stop run twice, or without a Start before it.
        if (mFrameThread.joinable())
            mFrameThread.join();
        if (mFlashThread.joinable())
            mFlashThread.join();
    }
    KXMutexLocker lock(mFrameMutex);
    // The first frame after a restart then has no older settings to be compared with.
    mPreviousSettings.reset();
}

void AIIVideoGenerator::Activate()
{
    {
        std::lock_guard<std::mutex> lock(mThreadMutex);
        // A second call while active returns here, so it neither wakes the thread nor forces a
        // redraw.
        if (!mDeactivated)
            return;
        mWake = true;
        mDeactivated = false;
        mForcedUpdate = true;
    }
    mThreadCondition.notify_all();
}

// Sends no wake-up. A frame thread already waiting for its deadline runs that pass to the end and
// parks on the next round; while parked it sends no VBL notifications either.
void AIIVideoGenerator::Deactivate()
{
    std::lock_guard<std::mutex> lock(mThreadMutex);
    mDeactivated = true;
}

// Gets the frame thread out of its wait and past rendering, so that it soon reaches PassFreezeGate
// at the top of its loop.
void AIIVideoGenerator::Freeze()
{
    {
        std::lock_guard<std::mutex> lock(mThreadMutex);
        mWake = true;
        mFrozenSkip = true;
    }
    mThreadCondition.notify_all();
}

void AIIVideoGenerator::Unfreeze()
{
    std::lock_guard<std::mutex> lock(mThreadMutex);
    // Withdraws a skip request that the frame thread has not used yet, so that the first frame
    // after the freeze is not lost.
    mFrozenSkip = false;
}

void AIIVideoGenerator::FrameThreadMain()
{
    mComputer->RegisterEmulationThread();
    {
        AIIMachineLockGuard lock(mComputer);
        mCountdown = 1;
        mLiveSettings.SetAll(mLiveSettings.Flags(0));
    }
    {
        KXMutexLocker lock(mFrameMutex);
        mPreviousSettings.reset();
        mRendering.MarkAllDirty();
    }
    mStarted.Signal();
    RunFrameLoop();
    mComputer->UnregisterEmulationThread();
}

void AIIVideoGenerator::RunFrameLoop()
{
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(FramePeriodNs(mFrameRate));
    // A pass more than 5 % of a period late starts the schedule again from now.
    const auto lateThreshold = std::chrono::nanoseconds(static_cast<int64_t>(period.count() * 0.05 + 0.5));
    auto deadline = Clock::now();
    for (;;) {
        // The gate and the observers come before the wait and with no mutex of this class held, so
        // an observer may call back into the generator.
        mComputer->PassFreezeGate();
        if (mVBL)
            mVBL->DispatchVBLNotification();
        bool forced = false, skip = false;
        {
            std::unique_lock<std::mutex> lock(mThreadMutex);
            // mWake is tested before waiting, so a wake-up sent while the thread was rendering is
            // not missed. While deactivated only a notification ends the wait; otherwise the
            // deadline does.
            while (!mWake) {
                if (mDeactivated) {
                    mThreadCondition.wait(lock);
                } else if (mThreadCondition.wait_until(lock, deadline) == std::cv_status::timeout) {
                    break;
                }
            }
            const auto now = Clock::now();
            // At 60 Hz the threshold is 833333 ns. A pass 0.5 ms late keeps the old schedule and
            // the next wait is shorter; one 1 ms late restarts from now, so missed frames are not
            // made up in a burst.
            if (now - deadline > lateThreshold)
                deadline = now;
            deadline += period;
            const bool stop = mStop;
            forced = mForcedUpdate;
            skip = mFrozenSkip || stop;
            // The requests are used up in the lock scope that read them, so each serves one pass
            // and a later one is kept for the next.
            mWake = false;
            mForcedUpdate = false;
            mFrozenSkip = false;
            if (stop)
                return;
        }
        if (skip)
            continue;
        RenderPass(forced);
    }
}

// Renders one frame and delivers it, or returns false when nothing has changed. The machine lock
// is held just to copy state, so the emulation goes on while the pixels are drawn.
bool AIIVideoGenerator::RenderPass(bool forced)
{
    AIIVideoScreenSettings snapshot;
    std::unique_ptr<AIIVideoScreenSettings> previousSettings;
    bool changed;
    {
        AIIMachineLockGuard lock(mComputer);
        // At full speed the clock records scan lines only for frames that are shown: this
        // pass shows what the last one asked for.
        mComputer->RequestFrameOfScanlines();
        if (forced)
            mChangeFlags = 255;
        changed = mChangeFlags != 0 || mLive->IsChanged();
    }
    if (!changed) {
        // An unchanged frame is counted, but neither rendered nor sent to the sink.
        KXMutexLocker frameLock(mFrameMutex);
        ++mFrames;
        ++mUnchangedFrames;
        return false;
    }
    {
        // Nothing else changes the change flags' meaning between the two lock scopes: a
        // change made meanwhile is simply part of this frame.
        AIIMachineLockGuard lock(mComputer);
        ++mRenderedFrames;
        snapshot = mLiveSettings;
        {
            KXMutexLocker frameLock(mFrameMutex);
            // Copied under the frame mutex, because a host call may drop the stored settings at
            // any moment.
            if (mPreviousSettings)
                previousSettings = std::make_unique<AIIVideoScreenSettings>(*mPreviousSettings);
        }
        // The snapshot rendered last time becomes the one compared against.
        std::swap(mPrevious, mCurrent);
        mCurrent->CopyFrom(*mLive);
        // Cleared in the same lock scope as the copy, so a line recorded from now on marks the
        // picture changed for the next pass.
        mLive->SetChanged(false);
        if (forced || mCountdown > 0)
            mRendering.MarkAllDirty();
        // Each countdown frame starts from cleared pixels and compares with no earlier settings,
        // so nothing of the old layout can remain.
        if (mCountdown > 0) {
            mRendering.ClearPixels();
            --mCountdown;
            previousSettings.reset();
        }
        mChangeFlags = 0;
    }

    RenderFrame(snapshot, previousSettings.get());

    bool keepRealTime;
    {
        AIIMachineLockGuard lock(mComputer);
        // The flags were zeroed when the picture was copied, so a mode flag here means that a
        // switch was touched while the frame was being drawn.
        const bool modeChangedMeanwhile = mChangeFlags & kChangeMode;
        keepRealTime = (modeChangedMeanwhile || mCurrent->IsChanged()) && mComputer->GetSpeedMode() >= 2;
    }
    // The real-time window takes the machine lock, so it is asked for before the frame
    // counts as in flight: a host that holds the machine lock while it switches sources
    // waits for the frame in flight (SetVideo), and would wait for ever for a frame that
    // waits for the lock.
    if (keepRealTime && HasSink())
        mComputer->KeepRealTimeFor(1.5);
    // The frame goes to the sink outside every lock.
    IAIIVideo* sink;
    {
        // The sink is read and the frame counted in one lock scope. SetVideo therefore either
        // waits for this frame or has already put the new sink in place.
        std::lock_guard<std::mutex> sinkLock(mSinkMutex);
        sink = mSink;
        if (sink)
            ++mFramesInFlight;
    }
    if (sink) {
        sink->NewFrame(&mRendering);
        std::lock_guard<std::mutex> sinkLock(mSinkMutex);
        if (--mFramesInFlight == 0)
            mSinkIdle.notify_all();
    }
    {
        KXMutexLocker frameLock(mFrameMutex);
        if (mPreviousSettings)
            *mPreviousSettings = snapshot;
        else
            mPreviousSettings = std::make_unique<AIIVideoScreenSettings>(snapshot);
        // The dirty rectangles are kept until the sink has seen them, then cleared for the next
        // frame.
        mRendering.ClearDirtyRects();
    }
    return true;
}

// Draws mCurrent, using mPrevious and the previous settings to find what changed; null
// previousSettings means there are none to compare. It takes the frame mutex itself.
void AIIVideoGenerator::RenderFrame(const AIIVideoScreenSettings& settings,
                                    const AIIVideoScreenSettings* previousSettings)
{
    // The frame mutex stays held while the bands render: they read the character sets and
    // the palette, which the host may change at any time.
    KXMutexLocker frameLock(mFrameMutex);
    mRendering.SetMonochrome(mMonochrome);
    ++mFrames;
    AIIFrameInputs in;
    in.settings = &settings;
    in.current = mCurrent.get();
    in.previous = mPrevious.get();
    in.previousSettings = previousSettings;
    in.primarySet = &mPrimarySet;
    in.alternateSet = &mAlternateSet;
    in.lowercaseGlyphs = mLowercaseGlyphs;
    in.hiresColorMode = mHiresColorMode;
    {
        std::lock_guard<std::mutex> lock(mFlashMutex);
        in.flashPhase = mFlashPhase;
        in.renderedFlashPhase = mRenderedFlashPhase;
    }
    mRendering.Render(in);
    std::lock_guard<std::mutex> lock(mFlashMutex);
    // Stores the phase that was drawn, not the present one: if the flash thread flipped it during
    // rendering, the next frame still sees a difference.
    mRenderedFlashPhase = in.flashPhase;
}

void AIIVideoGenerator::FlashThreadMain()
{
    mComputer->RegisterEmulationThread();
    mStarted.Signal();
    for (;;) {
        mComputer->PassFreezeGate();
        {
            // The condition is shared with the frame thread, so Activate and Freeze wake this wait
            // too; the predicate sends it back to sleep for the rest of the period.
            std::unique_lock<std::mutex> lock(mThreadMutex);
            // Woken early only to stop; a freeze parks the thread after its sleep.
            if (mThreadCondition.wait_for(lock, std::chrono::nanoseconds(kFlashPeriodNs), [&] { return mFlashStop; }))
                break;
        }
        {
            std::lock_guard<std::mutex> lock(mFlashMutex);
            // The phase flips before the change flag is raised, so a pass that finds the flag also
            // finds the new phase.
            mFlashPhase = !mFlashPhase;
        }
        AIIMachineLockGuard lock(mComputer);
        mChangeFlags |= kChangeFlash;
    }
    mComputer->UnregisterEmulationThread();
}

// ---------------------------------------------------------------------------------------
// Host operations

void AIIVideoGenerator::SetVideo(IAIIVideo* sink)
{
    std::unique_lock<std::mutex> lock(mSinkMutex);
    mSink = sink;
    // After the return no frame is still using the old sink, which may then be deleted. A sink
    // must not call this from NewFrame, because it would wait for its own frame.
    mSinkIdle.wait(lock, [&] { return mFramesInFlight == 0; });
}

bool AIIVideoGenerator::HasSink()
{
    std::lock_guard<std::mutex> lock(mSinkMutex);
    return mSink != nullptr;
}

int64_t AIIVideoGenerator::GetFrameCount()
{
    KXMutexLocker lock(mFrameMutex);
    return mFrames;
}

int64_t AIIVideoGenerator::GetRenderedFrameCount()
{
    // This counter changes under the machine lock, unlike the other two, which the frame mutex
    // guards.
    AIIMachineLockGuard lock(mComputer);
    return mRenderedFrames;
}

int64_t AIIVideoGenerator::GetUnchangedFrameCount()
{
    KXMutexLocker lock(mFrameMutex);
    return mUnchangedFrames;
}

// The caller holds mFrameMutex. The next pass then renders without older settings to compare with.
void AIIVideoGenerator::DropPreviousSettings()
{
    mPreviousSettings.reset();
}

bool AIIVideoGenerator::IsMonochrome()
{
    KXMutexLocker lock(mFrameMutex);
    return mMonochrome;
}

// The frame mutex is released before the machine lock is taken. RenderPass nests them the other
// way round, so holding both here could deadlock.
void AIIVideoGenerator::SetMonochrome(bool monochrome)
{
    {
        KXMutexLocker lock(mFrameMutex);
        mMonochrome = monochrome;
        DropPreviousSettings();
    }
    AIIMachineLockGuard lock(mComputer);
    mCountdown = 3;
    mChangeFlags |= kChangePalette;
}

AIIRGBValue AIIVideoGenerator::GetMonochromeColor()
{
    KXMutexLocker lock(mFrameMutex);
    return mRendering.GetMonochromeColor();
}

void AIIVideoGenerator::SetMonochromeColor(const AIIRGBValue& color)
{
    {
        KXMutexLocker lock(mFrameMutex);
        mRendering.SetMonochromeColor(color);
        DropPreviousSettings();
    }
    AIIMachineLockGuard lock(mComputer);
    mChangeFlags |= kChangePalette;
}

void AIIVideoGenerator::LoadCharacterSets(int number, const uint8_t* image, int bytesPerRow, int rows, int format)
{
    {
        KXMutexLocker lock(mFrameMutex);
        mCharacterSetNumber = number;
        // Both sets are loaded from the same image.
        mPrimarySet.Load(image, bytesPerRow, rows, format);
        mAlternateSet.Load(image, bytesPerRow, rows, format);
        // Set 2 is the II and II Plus generator: capitals only, drawn one line lower.
        mLowercaseGlyphs = number != 2;
        DropPreviousSettings();
    }
    AIIMachineLockGuard lock(mComputer);
    // Makes the next pass render although no screen memory changed.
    mChangeFlags |= kChangeCharacters;
}

int AIIVideoGenerator::GetCharacterSetNumber()
{
    KXMutexLocker lock(mFrameMutex);
    return mCharacterSetNumber;
}

bool AIIVideoGenerator::GetShowScanlines()
{
    KXMutexLocker lock(mFrameMutex);
    return mShowScanlines;
}

void AIIVideoGenerator::SetShowScanlines(bool show)
{
    KXMutexLocker lock(mFrameMutex);
    mShowScanlines = show;
}

bool AIIVideoGenerator::GetLowercaseGlyphs()
{
    KXMutexLocker lock(mFrameMutex);
    return mLowercaseGlyphs;
}

void AIIVideoGenerator::SetLowercaseGlyphs(bool on)
{
    {
        KXMutexLocker lock(mFrameMutex);
        DropPreviousSettings();
        mLowercaseGlyphs = on;
    }
    AIIMachineLockGuard lock(mComputer);
    mChangeFlags |= kChangeCharacters;
}

bool AIIVideoGenerator::IsHiResMode()
{
    AIIMachineLockGuard lock(mComputer);
    const int mode = Flags::ModeOf(mMode);
    // With annunciator 3 off the answer is false even in a hires mode.
    return (mMode & Flags::kAnnunciator3) &&
           (mode == Flags::cModeAllHiResGraphics || mode == Flags::cModeMixedTextHiRes);
}

bool AIIVideoGenerator::CanCopyScreenAsText()
{
    AIIMachineLockGuard lock(mComputer);
    const int mode = Flags::ModeOf(mMode);
    // Mixed modes count because their bottom four rows are text.
    return mode == Flags::cModeAllText || mode == Flags::cModeMixedTextLoRes || mode == Flags::cModeMixedTextHiRes;
}

int AIIVideoGenerator::GetScreenMode(bool* doubleResolution, bool* columns80)
{
    AIIMachineLockGuard lock(mComputer);
    if (doubleResolution)
        *doubleResolution = Flags::IsDoubleResolution(mMode);
    if (columns80)
        *columns80 = mMode & Flags::k80ColumnDisplay;
    return Flags::ModeOf(mMode);
}

std::vector<std::string> AIIVideoGenerator::GetScreenTextLines()
{
    AIIVideoMemory memory(mModel);
    uint8_t flags;
    {
        AIIMachineLockGuard lock(mComputer);
        memory.FillText(mReader);
        flags = mLiveSettings.Flags(191);
        // At full speed the clock records scan lines only for the frames shown: when it
        // has recorded none lately and the mode changed since line 191 was recorded, the
        // beam has passed that line in the new mode meanwhile.
        if (mModeChangedSinceLine191 &&
            mComputer->GetClockUnits() > mLastRecordedUnits + 2 * AIIProcessorClock::kUnitsPerScanline)
            flags = mMode;
    }
    bool lowercase;
    {
        KXMutexLocker lock(mFrameMutex);
        lowercase = mLowercaseGlyphs;
    }
    const int mode = Flags::ModeOf(flags);
    int firstRow;
    if (mode == Flags::cModeAllText)
        firstRow = 0;
    else if (mode == Flags::cModeMixedTextLoRes || mode == Flags::cModeMixedTextHiRes)
        firstRow = 20;
    else
        return {};
    const bool alternate = flags & Flags::kAlternateCharSet;
    const bool page2 = flags & Flags::kPage2;
    // The glyph code a byte shows (inverse and flashing are not marked).
    auto code = [&](uint8_t v) {
        // With lowercase glyphs $E1 becomes 'a'.
        if (v >= 0xE0 && lowercase)
            return static_cast<char>(v & 0x7F);
        int c = v & 0x7F;
        // The control range shows as capitals, so $01 and $81 both give 'A'.
        if (c < 0x20)
            c |= 0x40;
        // Without the alternate set, codes from $60 up show the symbols from $20 up: $61 becomes
        // $21, '!'.
        if (!alternate && c >= 0x60)
            c ^= 0x40;
        return static_cast<char>(c);
    };
    std::vector<std::string> lines;
    for (int row = firstRow; row < 24; ++row) {
        std::string text;
        for (int column = 0; column < 40; ++column) {
            // In 80 columns the auxiliary byte stands to the left of the main byte with the same
            // index, so a line has 80 characters instead of 40. Trailing blanks are kept.
            if (flags & Flags::k80ColumnDisplay)
                text += code(memory.At(AIIVideoMemory::TextIndex(true, 7, page2, row, column)));
            text += code(memory.At(AIIVideoMemory::TextIndex(false, 7, page2, row, column)));
        }
        lines.push_back(std::move(text));
    }
    return lines;
}

// Draws the present memory in a chosen mode, using this generator's own glyphs, palette and
// current picture, which stay replaced afterwards. Mode bits, soft switches and recorded lines are
// left alone.
std::unique_ptr<AIIVideoInfo> AIIVideoGenerator::RenderScreen(int mode, int page, bool annunciator3, bool columns80,
                                                              bool alternateCharSet, bool monochrome,
                                                              int characterSetNumber, const uint8_t* image,
                                                              int bytesPerRow, int rows, int format,
                                                              AIIRGBValue monochromeColor)
{
    uint8_t flags = Flags::WithMode(0, mode);
    if (page != 1)
        flags |= Flags::kPage2;
    if (annunciator3)
        flags |= Flags::kAnnunciator3;
    if (columns80)
        flags |= Flags::k80ColumnDisplay;
    if (alternateCharSet)
        flags |= Flags::kAlternateCharSet;
    AIIVideoScreenSettings settings;
    settings.SetAll(flags);
    SetMonochrome(monochrome);
    if (monochrome)
        SetMonochromeColor(monochromeColor);
    LoadCharacterSets(characterSetNumber, image, bytesPerRow, rows, format);
    {
        AIIMachineLockGuard lock(mComputer);
        mCurrent->FillAll(mReader, page != 1);
    }
    {
        KXMutexLocker lock(mFrameMutex);
        // There is no earlier frame to compare with, so the whole picture has to be drawn.
        mRendering.MarkAllDirty();
        mRendering.ClearPixels();
    }
    RenderFrame(settings, nullptr);
    KXMutexLocker lock(mFrameMutex);
    // The caller owns the copy, which later frames do not touch.
    return mRendering.Clone();
}

// ---------------------------------------------------------------------------------------
// State

void AIIVideoGenerator::Serialize(AIIStream& stream)
{
    // The order of the writes is the format and must match the reads in Deserialize. Mode, latches
    // and live settings are read without taking the machine lock, so the caller must hold it.
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(4);
    stream.WriteInt32(Flags::ModeOf(mMode));
    stream.WriteInt32((mMode & Flags::kPage2) ? 1 : 0);
    stream.WriteBool(mGraphics);
    stream.WriteBool(mFullScreen);
    stream.WriteBool(mPage1);
    stream.WriteBool(mLores);
    {
        KXMutexLocker lock(mFrameMutex);
        stream.WriteInt64(mFrames);
        stream.WriteInt64(mUnchangedFrames);
        stream.WriteInt64(mRenderedFrames);
        mRendering.Serialize(stream);
    }
    {
        std::lock_guard<std::mutex> lock(mFlashMutex);
        stream.WriteBool(mFlashPhase);
        stream.WriteBool(mRenderedFlashPhase);
    }
    {
        std::lock_guard<std::mutex> lock(mThreadMutex);
        stream.WriteBool(mWake);
        stream.WriteBool(mDeactivated);
        stream.WriteBool(mForcedUpdate);
    }
    stream.WriteBool(m80Store);
    stream.WriteBool(mMode & Flags::k80ColumnDisplay);
    stream.WriteBool(mMode & Flags::kAlternateCharSet);
    stream.WriteInt32(mCountdown);
    stream.WriteBool(mMode & Flags::kAnnunciator3);
    // Locks the frame mutex itself, so it is called after the scope above has released it.
    stream.WriteInt32(GetCharacterSetNumber());
    mCurrent->Serialize(stream);
    mPrevious->Serialize(stream);
    mLiveSettings.Serialize(stream);
    stream.WriteInt32(mLastRandom);
    std::lock_guard<std::mutex> lock(mThreadMutex);
    stream.WriteBool(mStop);
}

void AIIVideoGenerator::Deserialize(AIIStream& stream)
{
    // This class's fields are read into locals first and applied at the end, so a short or invalid
    // stream throws before any of them has changed.
    AIIAddressbusObserver::Deserialize(stream);
    const int32_t version = stream.ReadInt32();
    if (version < 1 || version > 4)
        ThrowStateError();
    const int32_t mode = stream.ReadInt32();
    const int32_t page = stream.ReadInt32();
    // Checked here because the number goes into the flags and selects the drawing mode.
    if (mode < Flags::cModeAllText || mode > Flags::cModeMixedTextHiRes)
        ThrowStateError();
    // Version 4 stores the page bit; earlier releases stored a page number, 1 for page 1.
    const bool page2 = version == 4 ? page != 0 : page != 1;
    const bool graphics = stream.ReadBool();
    const bool fullScreen = stream.ReadBool();
    const bool page1 = stream.ReadBool();
    const bool lores = stream.ReadBool();
    const int64_t frames = stream.ReadInt64();
    const int64_t unchanged = stream.ReadInt64();
    const int64_t rendered = stream.ReadInt64();
    // Read into a separate object, because the real one may be in use by the frame thread.
    AIIVideoRendering rendering;
    rendering.Deserialize(stream);
    const bool flash = stream.ReadBool();
    const bool renderedFlash = stream.ReadBool();
    const bool wake = stream.ReadBool();
    const bool deactivated = stream.ReadBool();
    const bool forced = stream.ReadBool();
    const bool store80 = stream.ReadBool();
    const bool columns80 = stream.ReadBool();
    const bool altchar = stream.ReadBool();
    stream.ReadInt32(); // countdown: every restored picture is redrawn from scratch
    const bool an3 = stream.ReadBool();
    stream.ReadInt32(); // character-set number: the loaded glyphs stay

    uint8_t flags = Flags::WithMode(0, mode);
    if (page2)
        flags |= Flags::kPage2;
    if (columns80)
        flags |= Flags::k80ColumnDisplay;
    if (an3)
        flags |= Flags::kAnnunciator3;
    if (altchar)
        flags |= Flags::kAlternateCharSet;

    auto current = std::make_unique<AIIVideoMemory>(mModel);
    auto previous = std::make_unique<AIIVideoMemory>(mModel);
    AIIVideoScreenSettings live;
    if (version == 1) {
        // The first releases kept a picture of 8 KB of main and auxiliary memory.
        std::vector<uint8_t> main(8192), aux(8192), mixed(320);
        stream.ReadBytes(main.data(), 8192);
        stream.ReadBytes(aux.data(), 8192);
        stream.ReadBytes(mixed.data(), 320);
        // Passes over 2368 stored bytes that are not used.
        stream.ReadBytes(nullptr, 320 + 2048);
        uint8_t* area = current->Area();
        for (int slice = 0; slice < 8; ++slice)
            for (int half = 0; half < 2; ++half) {
                // The first 1 KB goes into each of the eight line slices and both text pages, so
                // the page flag does not matter. Slice 3, half 1 starts at 3 * 2048 + 1024 = 7168.
                std::memcpy(area + slice * 2048 + half * 1024, main.data(), 1024);
                std::memcpy(area + AIIVideoMemory::kAuxiliaryText + slice * 2048 + half * 1024, aux.data(), 1024);
            }
        std::memcpy(area + AIIVideoMemory::kMainHires, main.data(), 8192);
        // Here the 8 KB hold hires data, so the text rows come from the extra 320 bytes: 160 main,
        // then 160 auxiliary. Row 21 is at 40 and at 200.
        if (mode == Flags::cModeMixedTextHiRes)
            for (int row = 20; row < 24; ++row)
                for (int slice = 0; slice < 8; ++slice) {
                    std::memcpy(area + AIIVideoMemory::TextIndex(false, slice, page2, row, 0),
                                mixed.data() + (row - 20) * 40, 40);
                    std::memcpy(area + AIIVideoMemory::TextIndex(true, slice, page2, row, 0),
                                mixed.data() + 160 + (row - 20) * 40, 40);
                }
        current->SetChanged(true);
        // Version 1 has no flags per line, so the whole screen gets the one mode.
        live.SetAll(flags);
    } else {
        current->Deserialize(stream);
        previous->Deserialize(stream);
        live.Deserialize(stream);
    }
    const int32_t lastRandom = version >= 3 ? stream.ReadInt32() : 0;
    // A stored stop request is read and not obeyed: restoring a state must not end the
    // running machine's frame thread.
    if (version >= 4)
        stream.ReadBool();

    // Everything read: apply.
    mMode = flags;
    mGraphics = graphics;
    mFullScreen = fullScreen;
    mPage1 = page1;
    mLores = lores;
    m80Store = store80;
    mCurrent = std::move(current);
    mPrevious = std::move(previous);
    // The scan lines recorded so far are this machine's, not the state's: until the beam
    // has recorded each line again, a frame shows it as the state's last frame had it.
    mLive->CopyFrom(*mCurrent);
    mLive->SetChanged(true);
    mLiveSettings = live;
    mLastRandom = lastRandom;
    mRenderedFrames = rendered;
    mCountdown = 3;
    // Together with the countdown this makes the next pass draw the restored picture in full.
    mChangeFlags = 255;
    mModeChangedSinceLine191 = true;
    {
        KXMutexLocker lock(mFrameMutex);
        mFrames = frames;
        mUnchangedFrames = unchanged;
        mRendering.CopyChangedRects(rendering);
        mRendering.SetMonochromeColor(rendering.GetMonochromeColor());
        mRendering.SetMonochrome(rendering.IsMonochrome());
        DropPreviousSettings();
    }
    {
        std::lock_guard<std::mutex> lock(mFlashMutex);
        mFlashPhase = flash;
        mRenderedFlashPhase = renderedFlash;
    }
    {
        std::lock_guard<std::mutex> lock(mThreadMutex);
        mWake = wake;
        mDeactivated = deactivated;
        mForcedUpdate = forced;
    }
    // A frame thread parked without a deadline must look at the restored mWake and mDeactivated,
    // or it would sleep on in a state that was saved as active.
    mThreadCondition.notify_all();
}
