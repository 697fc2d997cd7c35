#include "core/AIIComputerImpl.h"

#include <cassert>
#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cards/AII80ColumnCard.h"
#include "cards/AIICardType.h"
#include "cards/AIIDiskIICard.h"
#include "cards/AIIMockingboardCard.h"
#include "cards/AIIMouseCard.h"
#include "cards/AIINoSlotClock.h"
#include "cards/AIIPeripheralCard.h"
#include "cards/AIIPrinterCard.h"
#include "cards/AIIProdosBlockDevCard.h"
#include "cards/AIISerialPrinterCard.h"
#include "cards/AIISuperSerialCard.h"
#include "cards/AIIZ80Card.h"
#include "cards/CreatePeripheralCard.h"
#include "core/AII6502Processor.h"
#include "core/AIIInspectorImpl.h"
#include "core/AIIKeyboard.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPrefs.h"
#include "core/AIIRamMemory.h"
#include "core/AIIRomMemory.h"
#include "core/AIISoundGenerator.h"
#include "core/IAIIAudio.h"
#include "core/AIIStream.h"
#include "core/AIIVideoGenerator.h"
#include "core/AIIVideoRam.h"
#include "core/AIIVideoSwitcher.h"
#include "core/AIIeRamMemory.h"
#include "core/FindMatchingROMFile.h"
#include "core/IAIIInspectorEventHandler.h"
#include "core/KXException.h"
#include "core/KXLogFile.h"

namespace {

// ROM images hold at most $C000-$FFFF; a longer file's last 16 KB are the ROM.
constexpr size_t kMaxROMBytes = 16384;

uint64_t WallMicroseconds()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// The last 16 KB of a regular, non-empty file, and the file's length; or nothing.
bool ReadROMImage(const std::string& path, std::vector<uint8_t>& image, uintmax_t& length)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
    if (ok) {
        length = static_cast<uintmax_t>(info.st_size);
        size_t keep = static_cast<size_t>(std::min<uintmax_t>(length, kMaxROMBytes));
        image.assign(keep, 0);
        ok = ::pread(fd, image.data(), keep, static_cast<off_t>(length - keep)) == static_cast<ssize_t>(keep);
    }
    ::close(fd);
    return ok;
}

} // namespace

AIIComputer* AIIComputer::Create(const AIIPrefs& prefs, int hiresColorMode, const std::vector<std::string>& romCandidates)
{
    return new AIIComputerImpl(prefs, hiresColorMode, romCandidates);
}

AIIComputerImpl::AIIComputerImpl(const AIIPrefs& prefs, int hiresColorMode,
                                 const std::vector<std::string>& romCandidates)
    : mModel(prefs.GetComputerType()), mPages(mModel, this), mBus(this, &mPages), mClock(this),
      mGameOutput(this), mVBL(this), mHiresColorMode(hiresColorMode)
{
    if (mModel == 2) {
        int banks = prefs.GetAuxSlotContents() == 6 ? prefs.GetRamWorksBanks() + 1 : 1;
        mMemory = std::make_unique<AIIeRamMemory>(this, &mPages, banks);
    } else {
        mMemory = std::make_unique<AIIRamMemory>(this, prefs.GetRamSize());
    }

    int mhz = prefs.Get6502MHz();
    mProcessor = std::make_unique<AII6502Processor>(prefs.GetMainProcessorType(), this, mClock, mPages, mBus,
                                                    *mMemory, mhz);
    mPages.SetProcessor(mProcessor.get());

    mGameInput = std::make_unique<AIIGameInput>(this);
    mGameInputFeed = std::make_unique<AIIGameInputFeedImpl>(mGameInput.get());
    for (int axis = 0; axis < 4; ++axis)
        mGameInputFeed->SetAxisOffset(axis, prefs.GetGamePaddleAnalogOffset(axis));

    if (mModel == 2)
        mKeyboard = std::make_unique<AIIeKeyboard>(this, &mPages, mMemory.get(), nullptr, mGameInput.get());
    else
        mKeyboard = std::make_unique<AIIKeyboard>(this, &mPages);
    mKeyboardFeed = std::make_unique<AIIKeyboardFeedImpl>(this, mKeyboard.get(), &mBus, prefs.GetCanTypeLowercase(),
                                                          prefs.GetShiftConnectedToPB2(), mGameInput.get());

    LoadROM(prefs, romCandidates);

    mVideo = std::make_unique<AIIVideoGenerator>(this, &mVBL, mMemory.get(), static_cast<int>(prefs.GetVideoScanFreq()),
                                                 prefs.GetMonitorColor() == 1, hiresColorMode,
                                                 prefs.GetShowScanlines(), prefs.GetCanDisplayLowercase());
    mClock.SetScanlineRecorder(mVideo.get());
    if (auto* iieKeyboard = dynamic_cast<AIIeKeyboard*>(mKeyboard.get()))
        iieKeyboard->SetVideo(mVideo.get());
    if (mModel == 2)
        mGameOutput.SetVideo(mVideo.get());

    mSpeaker = std::make_unique<AIISpeakerSoundGenerator>(this);
    mSpeaker->SetVolume(prefs.GetSpeakerVolume());
    mCassetteOutput = std::make_unique<AIICassetteOutput>(this);
    mCassetteInput = std::make_unique<AIICassetteInput>(this, prefs.GetCassetteInAmpThreshold());

    mPages.AttachObserver(mMemory.get());
    mPages.AttachObserver(mROM.get());
    mPages.AttachObserver(mVideo.get());
    mPages.AttachObserver(mKeyboard.get());
    mPages.AttachObserver(mSpeaker.get());
    mPages.AttachObserver(mGameInput.get());
    mPages.AttachObserver(mCassetteOutput.get());
    mPages.AttachObserver(mCassetteInput.get());
    mPages.AttachObserver(&mGameOutput);

    for (int slot = 0; slot < 8; ++slot) {
        int type = prefs.GetSlotContents(slot);
        if (type == 0)
            continue;
        mCards[static_cast<size_t>(slot)] =
            CreatePeripheralCard(type, this, mProcessor.get(), &mBus, &mPages, slot, prefs);
        if (mCards[static_cast<size_t>(slot)])
            mPages.AttachObserver(mCards[static_cast<size_t>(slot)].get());
        // With several mouse cards the highest slot's feeds the host.
        if (auto* mouse = dynamic_cast<AIIMouseCard*>(mCards[static_cast<size_t>(slot)].get()))
            mMouseFeed = mouse;
    }

    // The 80-column card of the lowest slot is the second picture source, or the first
    // when the configuration makes it the primary one.
    AIIVideoSource* card = dynamic_cast<AII80ColumnCard*>(FindCardOfType(AIICard80Column));
    AIIVideoSource* first = mVideo.get();
    AIIVideoSource* second = card;
    if (!prefs.GetBuiltInVideoPrimary() && card)
        std::swap(first, second);
    mVideoSwitcher = std::make_unique<AIIVideoSwitcher>(first, second, prefs.GetVideoSwitchEnabled());
    mGameOutput.SetListener(0, mVideoSwitcher.get());

    SetMonochromeMonitor(prefs.GetMonitorColor());
    SetMonochromeColor(prefs.GetPhosphorColor().Word());

    mVideoRam = std::make_unique<AIIVideoRam>(this, mVideo.get(), mMemory.get());
    mPages.AttachObserver(mVideoRam.get());
}

void AIIComputerImpl::LoadROM(const AIIPrefs& prefs, const std::vector<std::string>& romCandidates)
{
    std::string path;
    if (prefs.GetUseSpecificROM()) {
        path = prefs.GetROMPath();
        if (::access(path.c_str(), R_OK) != 0)
            throw KXException("AIIComputer", 1, path.c_str());
    } else {
        path = FindMatchingROMFile(mModel, romCandidates);
    }
    if (path.empty()) {
        path = prefs.GetDefaultROMPath();
        mUsesDefaultROM = true;
    }
    // A machine without a readable ROM would run zeros: refuse to build it.
    std::vector<uint8_t> image;
    uintmax_t length = 0;
    if (path.empty() || !ReadROMImage(path, image, length))
        throw KXException("AIIComputer", 1, path.c_str());
    // Only a file the user named can be of a size no model takes: the candidates were
    // identified by size and checksum, and the fallback ROM is Quenby's own.
    if (prefs.GetUseSpecificROM() && !IsMotherboardROMSize(length))
        throw KXException("AIIComputer", 2, path.c_str());
    if (prefs.GetHasNoSlotClock())
        mROM = std::make_unique<AIINoSlotClock>(this, image.data(), image.size());
    else
        mROM = std::make_unique<AIIRomMemory>(this, image.data(), image.size());
    mROMPath = path;
}

AIIComputerImpl::~AIIComputerImpl()
{
    SwitchOff();
    LogMessage("AIIComputerImpl::~AIIComputerImpl finished switching off virtual machine");
    mPages.Clear();
    mClock.SetScanlineRecorder(nullptr);
    mROM.reset();
    mKeyboardFeed.reset();
    mKeyboard.reset();
    mProcessor.reset();
    mGameInputFeed.reset();
    mGameInput.reset();
    mVideoSwitcher.reset();
    mVideo.reset();
    mSpeaker.reset();
    mCassetteOutput.reset();
    mCassetteInput.reset();
    for (auto& card : mCards)
        card.reset();
    mVideoRam.reset();
    mMemory.reset();
}

// Threads and the freeze gate

void AIIComputerImpl::RegisterEmulationThread()
{
    KXMutexLocker guard(mCounterMutex);
    ++mRegisteredCount;
    mRegisteredThreads[std::this_thread::get_id()] = gettid();
}

void AIIComputerImpl::UnregisterEmulationThread()
{
    {
        KXMutexLocker guard(mCounterMutex);
        --mRegisteredCount;
        mRegisteredThreads.erase(std::this_thread::get_id());
    }
    // A thread that ends while the host waits for every thread to park counts as parked.
    std::lock_guard<AIIMachineLock> lock(mLock);
    mAllWaitingCondition.notify_all();
}

int AIIComputerImpl::GetRegisteredThreadCount()
{
    KXMutexLocker guard(mCounterMutex);
    return mRegisteredCount;
}

void AIIComputerImpl::WaitAtGate(std::condition_variable_any& condition, const std::function<bool()>& done)
{
    assert(mLock.Depth() == 1 && "a wait on the machine lock must hold it exactly once");
    condition.wait(mLock, done);
}

bool AIIComputerImpl::PassFreezeGate()
{
    // A request is made under the lock, and a thread that misses it here meets it at its
    // next pass: the common pass takes no lock.
    if (!mFreezeRequested.load(std::memory_order_acquire))
        return false;
    // Threads come here with the machine lock held once, or without it.
    std::unique_lock<AIIMachineLock> lock(mLock, std::defer_lock);
    if (!mLock.IsHeldByCurrentThread())
        lock.lock();
    if (!mFreezeRequested)
        return false;
    ++mWaitingCount;
    mParkedThreads.insert(std::this_thread::get_id());
    if (mWaitingCount >= GetRegisteredThreadCount())
        mAllWaitingCondition.notify_all();
    WaitAtGate(mGateCondition, [this] { return !mFreezeRequested; });
    mParkedThreads.erase(std::this_thread::get_id());
    --mWaitingCount;
    if (mWaitingCount <= 0)
        mAllWaitingCondition.notify_all();
    return true;
}

bool AIIComputerImpl::WaitUntilAllParked()
{
    assert(mLock.Depth() == 1 && "a wait on the machine lock must hold it exactly once");
    const auto allParked = [this] { return mWaitingCount >= GetRegisteredThreadCount(); };
    if (mAllWaitingCondition.wait_for(mLock, mFreezeWaitLimit, allParked))
        return true;
    std::string missing;
    {
        KXMutexLocker guard(mCounterMutex);
        for (const auto& [id, systemNumber] : mRegisteredThreads)
            if (!mParkedThreads.count(id))
                missing += (missing.empty() ? "" : ", ") + std::to_string(systemNumber);
    }
    LogErrorMessage("The machine did not stop: %d of its %d threads did not come to their freeze gate within "
                    "%lld ms (thread %s)",
                    GetRegisteredThreadCount() - mWaitingCount, GetRegisteredThreadCount(),
                    static_cast<long long>(mFreezeWaitLimit.count()), missing.c_str());
    return false;
}

bool AIIComputerImpl::Freeze(bool waitUntilAllWait)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    if (mFreezeRequested)
        return !waitUntilAllWait || WaitUntilAllParked();
    ResumeFromInspector();
    mFreezeRequested = true;
    mKeyboard->SetFrozen(true);
    mClock.BeginPause();
    for (auto& card : mCards)
        if (card)
            card->Suspend();
    mSpeaker->Freeze();
    mCassetteOutput->Freeze();
    mVideo->Freeze();
    mProcessor->WakePausedThread();
    return !waitUntilAllWait || WaitUntilAllParked();
}

void AIIComputerImpl::Unfreeze(bool waitUntilNoneWaits)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    if (mFreezeRequested) {
        mClock.EndPause();
        mFreezeRequested = false;
        mKeyboard->SetFrozen(false);
        for (auto& card : mCards)
            if (card)
                card->Resume();
        mSpeaker->Unfreeze();
        mCassetteOutput->Unfreeze();
        mVideo->Unfreeze();
        mProcessor->ClearWakeRequest();
        mGateCondition.notify_all();
    }
    if (waitUntilNoneWaits)
        WaitAtGate(mAllWaitingCondition, [this] { return mWaitingCount <= 0; });
}

bool AIIComputerImpl::IsFrozen()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mFreezeRequested;
}

void AIIComputerImpl::SwitchOn()
{
    if (mSwitchedOn)
        return;
    try {
        mPages.StartC3ROM();
        mMemory->Start();
        mROM->Start();
        mBus.Start();
        mVideo->Start();
        mSpeaker->Start();
        mCassetteOutput->Start();
        for (auto& card : mCards)
            if (card)
                card->Start();
        mVideoRam->Start();
        mVideoSwitcher->ActivateSources();
        mProcessor->StartThread();
    } catch (...) {
        // A thread the system refused: the machine does not run half made. The threads
        // made so far stop and are joined, and the machine stays switched off.
        StopParts();
        throw;
    }
    mSwitchedOn = true;
}

void AIIComputerImpl::SwitchOff()
{
    if (!mSwitchedOn)
        return;
    StopParts();
}

void AIIComputerImpl::StopParts()
{
    // The threads leave the freeze gate to end. A machine switched off frozen ends where it
    // stood, as whatever froze it holds it (a close that saved the machine's state, say):
    // every processor finds its end asked for as it leaves the gate, before an instruction
    // more could write to a disk.
    {
        std::lock_guard<AIIMachineLock> lock(mLock);
        mProcessor->RequestStop();
        for (auto& card : mCards)
            if (auto* z80Card = dynamic_cast<AIIZ80Card*>(card.get()))
                z80Card->GetZ80().RequestStop();
    }
    Unfreeze(true);
    std::lock_guard<AIIMachineLock> lock(mLock);
    mSwitchedOn = false;
    for (auto& card : mCards)
        if (card)
            card->Stop(true);
    mSpeaker->Stop(true);
    mCassetteOutput->Stop(true);
    mVideo->Stop(true);
    mVideoRam->Stop(true);
    mMemory->Stop(true);
    mProcessor->StopThread(true);
    mRunningProcessor = nullptr;
}

// Saved state

void AIIComputerImpl::Serialize(AIIStream& stream)
{
    bool wasFrozen = IsFrozen();
    // A thread that still runs would change the machine while it is written.
    if (!Freeze(true)) {
        if (!wasFrozen)
            Unfreeze(false);
        throw KXException("AIIComputer", 3);
    }
    try {
        std::lock_guard<AIIMachineLock> lock(mLock);
        stream.WriteInt32(1);
        mPages.Serialize(stream);
        mBus.Serialize(stream);
        mClock.Serialize(stream);
        mMemory->Serialize(stream);
        mROM->Serialize(stream);
        mProcessor->Serialize(stream);
        mVideo->Serialize(stream);
        mKeyboard->Serialize(stream);
        mGameInput->Serialize(stream);
        mGameInputFeed->Serialize(stream);
        mKeyboardFeed->Serialize(stream);
        mSpeaker->Serialize(stream);
        mCassetteOutput->Serialize(stream);
        mCassetteInput->Serialize(stream);
        mGameOutput.Serialize(stream);
        for (auto& card : mCards)
            if (card)
                card->Serialize(stream);
        stream.WriteInt32(mRunningProcessor ? mRunningProcessor->GetCardSlot() : -1);
        mVideoRam->Serialize(stream);
    } catch (...) {
        if (!wasFrozen)
            Unfreeze(false);
        throw;
    }
    if (!wasFrozen)
        Unfreeze(false);
}

void AIIComputerImpl::Deserialize(AIIStream& stream)
{
    bool wasFrozen = IsFrozen();
    // Nothing is read yet: the machine stays frozen, as after any failure here.
    if (!Freeze(true))
        throw KXException("AIIComputer", 3);
    {
        // A failure leaves the machine frozen: its state may be half restored. Either way
        // the processor's direct pages are taken again from the parts as they now stand.
        std::lock_guard<AIIMachineLock> lock(mLock);
        struct DirectPagesRefresh {
            AIIPageDispatcher& pages;
            ~DirectPagesRefresh() { pages.RefreshDirectPages(); }
        } refresh{mPages};
        ++mMemoryLayoutGeneration;
        if (stream.ReadInt32() != 1)
            throw KXException("AIIComputerPart", 1);
        mPages.Deserialize(stream);
        mBus.Deserialize(stream);
        mClock.Deserialize(stream);
        mMemory->Deserialize(stream);
        mROM->Deserialize(stream);
        mProcessor->Deserialize(stream);
        mVideo->Deserialize(stream);
        mKeyboard->Deserialize(stream);
        mGameInput->Deserialize(stream);
        mGameInputFeed->Deserialize(stream);
        mKeyboardFeed->Deserialize(stream);
        mSpeaker->Deserialize(stream);
        mCassetteOutput->Deserialize(stream);
        mCassetteInput->Deserialize(stream);
        mGameOutput.Deserialize(stream);
        for (auto& card : mCards)
            if (card)
                card->Deserialize(stream);
        int32_t runningSlot = stream.ReadInt32();
        if (runningSlot != -1 && (runningSlot < 0 || runningSlot > 7))
            throw KXException("AIIComputerPart", 1);
        if (mSwitchedOn)
            SettleRunningProcessor(runningSlot);
        mVideoRam->Deserialize(stream);
    }
    if (!wasFrozen)
        Unfreeze(false);
    else if (mSwitchedOn)
        // Its frame thread is parked: the machine that stays frozen would go on showing the
        // screen it had before.
        mVideoSwitcher->RenderWhileFrozen();
}

// The processor that ran when the state was saved runs again, every other one pauses:
// a Z80 card's when the state names its slot, else the 6502. The machine is frozen, so
// each pause is taken when its thread leaves the freeze gate.
void AIIComputerImpl::SettleRunningProcessor(int32_t runningSlot)
{
    AIIProcessor* running = mProcessor.get();
    if (auto* card = dynamic_cast<AIIZ80Card*>(GetSlotCard(runningSlot)))
        running = &card->GetZ80();
    if (running != mProcessor.get())
        mProcessor->Pause();
    for (auto& card : mCards)
        if (auto* z80Card = dynamic_cast<AIIZ80Card*>(card.get()); z80Card && &z80Card->GetZ80() != running)
            z80Card->GetZ80().Pause();
    running->Resume();
    mRunningProcessor = running;
}

// Host devices

AIIInspector* AIIComputerImpl::CreateInspector(IAIIInspectorEventHandler* handler)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    if (!handler || mInspectorHandler)
        return nullptr;
    SetInspectorHandler(handler);
    return new AIIInspectorImpl(this);
}

void AIIComputerImpl::SetSpeakerAudio(IAIIAudio* audio)
{
    if (mProcessor->GetSpeedHz() == 1023000)
        mSpeaker->SetAudio(audio);
}

void AIIComputerImpl::SetCassetteOutAudio(IAIIAudio* audio)
{
    if (mProcessor->GetSpeedHz() == 1023000)
        mCassetteOutput->SetAudio(audio);
}

void AIIComputerImpl::SetVideo(IAIIVideo* video)
{
    mVideoSwitcher->SetVideo(video);
}

void AIIComputerImpl::SetGameOutputObserver(int annunciator, IAIIGameOutput* observer)
{
    mGameOutput.SetListener(annunciator, observer);
}

bool AIIComputerImpl::AttachDiskDrive(IAIIDiskDrive* drive, int slot, int driveNumber)
{
    if (slot < 1 || slot > 7 || (driveNumber != 1 && driveNumber != 2))
        return false;
    auto* card = dynamic_cast<AIIDiskIICard*>(GetSlotCard(slot));
    if (!card)
        return false;
    card->SetDrive(drive, driveNumber);
    return true;
}

bool AIIComputerImpl::AttachBlockDevice(IAIIBlockDevice* device, int slot, int unit)
{
    if (slot < 1 || slot > 7)
        return false;
    auto* card = dynamic_cast<AIIProdosBlockDevCard*>(GetSlotCard(slot));
    if (!card || unit < 1 || unit > card->GetUnitCount())
        return false;
    card->SetBlockDevice(device, unit);
    return true;
}

bool AIIComputerImpl::AttachMockingboardAudio(IAIIAudio** audio, int slot)
{
    if (!audio || mProcessor->GetSpeedHz() != 1023000 || slot < 1 || slot > 7)
        return false;
    auto* card = dynamic_cast<AIIMockingboardCard*>(GetSlotCard(slot));
    if (!card)
        return false;
    std::array<std::unique_ptr<IAIIAudio>, AIIMockingboardCard::kChannels> sinks;
    for (size_t i = 0; i < sinks.size(); ++i)
        sinks[i].reset(audio[i]);
    bool taken = card->SetOutputDevices(sinks);
    // What the card did not take goes back to the caller; what it took is its own.
    for (size_t i = 0; i < sinks.size(); ++i)
        audio[i] = sinks[i].release();
    return taken;
}

bool AIIComputerImpl::AttachMouse(IAIIMouse* mouse, int slot)
{
    if (slot < 1 || slot > 7)
        return false;
    auto* card = dynamic_cast<AIIMouseCard*>(GetSlotCard(slot));
    if (!card)
        return false;
    card->SetMouse(mouse);
    return true;
}

bool AIIComputerImpl::AttachPrinter(IAIIPrinter* printer, int slot)
{
    if (slot < 1 || slot > 7)
        return false;
    AIIPeripheralCard* card = GetSlotCard(slot);
    if (auto* parallel = dynamic_cast<AIIPrinterCard*>(card)) {
        parallel->SetPrinter(printer);
        return true;
    }
    if (auto* serial = dynamic_cast<AIISerialPrinterCard*>(card)) {
        serial->SetPrinter(printer);
        return true;
    }
    return false;
}

// Only a Super Serial Card takes a host connection: the serial printer card's connection
// is its printer.
bool AIIComputerImpl::AttachSerialPort(IAIISerialPort* port, int slot)
{
    if (slot < 1 || slot > 7 || GetSlotCardType(slot) != AIICardSuperSerial)
        return false;
    static_cast<AIISuperSerialCard*>(GetSlotCard(slot))->SetSerialPort(port);
    return true;
}

AIIPeripheralCard* AIIComputerImpl::GetSlotCard(int slot)
{
    return (slot >= 0 && slot < 8) ? mCards[static_cast<size_t>(slot)].get() : nullptr;
}

int AIIComputerImpl::GetSlotCardType(int slot)
{
    AIIPeripheralCard* card = GetSlotCard(slot);
    return card ? card->GetCardType() : 0;
}

AIIPeripheralCard* AIIComputerImpl::FindCardOfType(int cardType)
{
    for (auto& card : mCards)
        if (card && card->GetCardType() == cardType)
            return card.get();
    return nullptr;
}

void AIIComputerImpl::DetachAllDevices()
{
    {
        // The machine lock before the video switcher's mutex, as in every switching
        // operation below.
        std::lock_guard<AIIMachineLock> lock(mLock);
        for (int n = 0; n < 4; ++n)
            mGameOutput.SetListener(n, nullptr);
        mVideoSwitcher->DetachSources();
    }
    SetVideo(nullptr);
    mSpeaker->SetAudio(nullptr);
    mCassetteOutput->SetAudio(nullptr);
    RemoveCassetteInputSource();
    for (auto& card : mCards)
        if (card)
            card->DetachDevices();
}

void AIIComputerImpl::DetachSlotDevices(int slot)
{
    if (AIIPeripheralCard* card = GetSlotCard(slot))
        card->DetachDevices();
}

void AIIComputerImpl::SetCassetteInputSource(IAIISoundSource* source, double sampleRate)
{
    if (mProcessor->GetSpeedHz() == 1023000)
        mCassetteInput->AttachSoundSource(source, sampleRate);
}

void AIIComputerImpl::RemoveCassetteInputSource()
{
    mCassetteInput->DetachSoundSource();
}

// Queries

AIIKeyboardFeed* AIIComputerImpl::GetKeyboardFeed()
{
    return mKeyboardFeed.get();
}

AIIGameInputFeed* AIIComputerImpl::GetGameInputFeed()
{
    return mGameInputFeed.get();
}

bool AIIComputerImpl::HasMouseCard()
{
    return FindCardOfType(AIICardMouse) != nullptr;
}

bool AIIComputerImpl::GetRelativeMouseMode()
{
    auto* card = dynamic_cast<AIIMouseCard*>(FindCardOfType(AIICardMouse));
    return card && card->GetMouseMode() == 1;
}

void AIIComputerImpl::SetRelativeMouseMode(bool relative)
{
    for (int slot = 1; slot < 8; ++slot)
        if (auto* card = dynamic_cast<AIIMouseCard*>(GetSlotCard(slot)))
            card->SetMouseMode(relative ? 1 : 0);
}

uint8_t AIIComputerImpl::PeekKeyboardLatch()
{
    return mKeyboard->GetLatch();
}

int AIIComputerImpl::GetCassetteInputThreshold() { return mCassetteInput->GetThreshold(); }
void AIIComputerImpl::SetCassetteInputThreshold(int threshold) { mCassetteInput->SetThreshold(threshold); }
void AIIComputerImpl::ResetCassetteInputThreshold() { mCassetteInput->ResetThreshold(); }
float AIIComputerImpl::GetSpeakerVolume() { return mSpeaker->GetVolume(); }
void AIIComputerImpl::SetSpeakerVolume(float volume)
{
    mSpeaker->SetVolume(volume);
    for (int slot = 1; slot < 8; ++slot)
        if (auto* card = dynamic_cast<AIIMockingboardCard*>(GetSlotCard(slot)))
            card->SetVolume(volume);
}
IAIISerialPort* AIIComputerImpl::GetSlotSerialPort(int slot)
{
    if (slot < 1 || slot > 7)
        return nullptr;
    auto* card = dynamic_cast<AIISuperSerialCard*>(GetSlotCard(slot));
    return card ? card->CopySerialPort() : nullptr;
}

// The video queries and switching operations below take the machine lock before the
// switcher's mutex, the order of the processor thread (which holds the machine lock when a
// soft switch reaches the switcher) and of the sources (which take the machine lock under
// the switcher's mutex).
bool AIIComputerImpl::IsMonochromeMonitor()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mVideoSwitcher ? mVideoSwitcher->IsMonochrome() : true;
}

// The machine lock comes before the video switcher's mutex, as the state's writer takes
// them; the video sources take it again under the switcher's.
void AIIComputerImpl::SetMonochromeMonitor(int monitor)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    if (mVideoSwitcher)
        mVideoSwitcher->SetMonochrome(monitor == 1);
}

uint32_t AIIComputerImpl::GetMonochromeColor()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mVideoSwitcher ? mVideoSwitcher->GetMonochromeColor().Word() : 0xFF000000u;
}

void AIIComputerImpl::SetMonochromeColor(uint32_t color)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    if (mVideoSwitcher)
        mVideoSwitcher->SetMonochromeColor(AIIRGBValue::FromWord(color));
}

bool AIIComputerImpl::GetShowScanlines() { return mVideo->GetShowScanlines(); }
void AIIComputerImpl::SetShowScanlines(bool show) { mVideo->SetShowScanlines(show); }
bool AIIComputerImpl::IsHiResMode() { return mVideo->IsHiResMode(); }
bool AIIComputerImpl::GetCharsetTextFlag() { return mVideo->GetLowercaseGlyphs(); }
void AIIComputerImpl::SetCharsetTextFlag(bool flag) { mVideo->SetLowercaseGlyphs(flag); }
int64_t AIIComputerImpl::GetFrameCount()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mVideoSwitcher ? mVideoSwitcher->GetFrameCount() : 0;
}
void AIIComputerImpl::ShowBuiltInVideo()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    mVideoSwitcher->ShowBuiltInVideo();
}
void AIIComputerImpl::Show80ColumnVideo()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    mVideoSwitcher->Show80ColumnVideo();
}
bool AIIComputerImpl::IsShowingBuiltInVideo()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mVideoSwitcher ? mVideoSwitcher->IsShowingBuiltInVideo() : true;
}
bool AIIComputerImpl::IsShowing80ColumnVideo()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mVideoSwitcher && mVideoSwitcher->IsShowing80ColumnVideo();
}
bool AIIComputerImpl::Has80ColumnCard() { return FindCardOfType(AIICard80Column) != nullptr; }
void AIIComputerImpl::SelectPrimaryVideo(bool builtIn)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    mVideoSwitcher->SelectPrimaryVideo(builtIn);
}
bool AIIComputerImpl::IsBuiltInVideoPrimary()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mVideoSwitcher->IsBuiltInVideoPrimary();
}
void AIIComputerImpl::SetAutoSwitchVideo(bool on)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    mVideoSwitcher->SetAutoSwitch(on);
}

void AIIComputerImpl::SetCharacterSet(int number, const uint8_t* image, int bytesPerRow, int rows, int format)
{
    mVideo->LoadCharacterSets(number, image, bytesPerRow, rows, format);
}

int AIIComputerImpl::GetCharacterSetNumber() { return mVideo->GetCharacterSetNumber(); }
void AIIComputerImpl::Set80ColumnCharacterSet(const uint8_t* image, int bytesPerRow, int rows, int format)
{
    // Every 80-column card draws with one shared set; the lowest card loads it.
    if (auto* card = dynamic_cast<AII80ColumnCard*>(FindCardOfType(AIICard80Column)))
        card->SetCharacterROM(image, bytesPerRow, rows, format);
}
std::vector<std::string> AIIComputerImpl::GetScreenTextLines()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mVideoSwitcher->GetScreenTextLines();
}
bool AIIComputerImpl::CanCopyScreenAsText()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mVideoSwitcher->CanCopyScreenAsText();
}

int AIIComputerImpl::GetScreenMode(bool& doubleResolution, bool& eightyColumns)
{
    doubleResolution = false;
    eightyColumns = false;
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mVideoSwitcher->GetScreenMode(&doubleResolution, &eightyColumns);
}

bool AIIComputerImpl::CanEnterLowercase() { return mKeyboardFeed->CanEnterLowercase(); }
void AIIComputerImpl::SetCanEnterLowercase(bool on) { mKeyboardFeed->SetCanEnterLowercase(on); }
void AIIComputerImpl::ApplySlotSettings(const AIIPrefs& prefs)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    for (int slot = 0; slot < 8; ++slot)
        if (AIIPeripheralCard* card = GetSlotCard(slot))
            card->ApplyCardOptions(prefs.GetCardOptions(slot));
}

int AIIComputerImpl::GetSpeedMode()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mSpeedMode;
}

void AIIComputerImpl::SetSpeedMode(int mode)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    mSpeedMode = mode;
    mClock.SetFullSpeed(mode != 0);
    if (mIdle)
        mClock.KeepRealTimeAlways();
    else
        mClock.EndRealTimeWindow();
}

void AIIComputerImpl::SetSlowDownWhenIdle(bool on)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    mSlowDownWhenIdle = on;
    mKeyboard->SetSlowDownWhenIdle(on);
}

bool AIIComputerImpl::IsIdle()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mIdle;
}

float AIIComputerImpl::GetKeyboardDelay()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mKeyboardDelay;
}

void AIIComputerImpl::SetKeyboardDelay(float seconds)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    mKeyboardDelay = seconds;
}

uint64_t AIIComputerImpl::GetEmulatedMicroseconds()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mClock.GetElapsedMicroseconds();
}

uint64_t AIIComputerImpl::GetPerformanceSample(uint64_t& nowMicros, double& microsPerUnit, int& cpuKind,
                                              int64_t& cpuHz)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    nowMicros = WallMicroseconds();
    microsPerUnit = 0.02443792766373412;
    if (mRunningProcessor) {
        cpuKind = mRunningProcessor->GetKind();
        cpuHz = mRunningProcessor->GetSpeedHz();
    }
    return mClock.GetUnits();
}

uint64_t AIIComputerImpl::GetCycleCountAndTime(uint64_t& nowMicros)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    nowMicros = WallMicroseconds();
    return mProcessor->GetCycleCount();
}

uint64_t AIIComputerImpl::GetCycleCount()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mProcessor->GetCycleCount();
}

uint64_t AIIComputerImpl::GetCycleCountUnlocked()
{
    return mProcessor->GetCycleCount();
}

uint64_t AIIComputerImpl::GetEmulatedSecondsSinceMark(bool setMark)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mClock.GetSecondsSinceMark(setMark);
}

uint64_t AIIComputerImpl::GetClockUnitsAndTime(uint64_t& nowMicros)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    nowMicros = WallMicroseconds();
    return mClock.GetUnits();
}

uint64_t AIIComputerImpl::GetClockUnits()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mClock.GetUnits();
}

uint8_t AIIComputerImpl::GetProcessorStackPointer()
{
    return static_cast<uint8_t>(mProcessor->GetCore().mS & 0xFF);
}

uint8_t AIIComputerImpl::FloatingBusValue()
{
    return mVideo->FloatingBusValue();
}

// Inspector support

void AIIComputerImpl::SetInspectorHandler(IAIIInspectorEventHandler* handler)
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    mInspectorHandler = handler;
    mPages.SetInspectorHandler(handler);
    mProcessor->GetCore().SetInspectorHandler(handler);
}

bool AIIComputerImpl::TakeSkipNextCheck()
{
    bool skip = mSkipNextCheck;
    mSkipNextCheck = false;
    return skip;
}

void AIIComputerImpl::RequestBreak()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    if (!mInspectorHandler || mBreakState != 0 || mFreezeRequested)
        return;
    mBreakState = 2;
    if (mRunningProcessor)
        mRunningProcessor->Pause();
    try {
        mInspectorHandler->OnEnteredBreak(5);
    } catch (...) {
        mBreakState = 0;
        if (mRunningProcessor)
            mRunningProcessor->Resume();
        return;
    }
    mClock.BeginPause();
    // The trail takes in the instruction that ran last and opens no record: the one at PC
    // has not run, and its record opens when it does.
    if (mInspectorHandler && mRunningProcessor == mProcessor.get())
        mProcessor->GetCore().RecordTrail(false);
}

void AIIComputerImpl::RaiseInspectorEvent(int reason)
{
    {
        std::lock_guard<AIIMachineLock> lock(mLock);
        if (!mInspectorHandler || mFreezeRequested)
            return;
        mBreakState = 1;
        try {
            mInspectorHandler->OnEnteredBreak(reason);
        } catch (...) {
            mBreakState = 0;
            return;
        }
        mClock.BeginPause();
    }
    // The processor that met the break (the 6502, or a Z80 card's) pauses on its own
    // thread; its wait must hold the machine lock only the once its run loop took.
    if (mRunningProcessor)
        mRunningProcessor->Pause();
}

bool AIIComputerImpl::IsInBreak()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    return mBreakState != 0;
}

void AIIComputerImpl::ResumeFromInspector()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    if (mBreakState == 0)
        return;
    if (mBreakState == 2)
        mSkipNextCheck = true;
    mClock.EndPause();
    if (mRunningProcessor)
        mRunningProcessor->Resume();
    mBreakState = 0;
    if (mInspectorHandler)
        mInspectorHandler->OnResumedFromBreak();
}

void AIIComputerImpl::DetachInspector()
{
    std::lock_guard<AIIMachineLock> lock(mLock);
    SetInspectorHandler(nullptr);
    ResumeFromInspector();
}
