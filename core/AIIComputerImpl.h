#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "core/AIIBus.h"
#include "core/AIIComputer.h"
#include "core/AIIGameInput.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIProcessorClock.h"
#include "core/AIIVBLDispatcher.h"
#include "core/IAIIProcessorHost.h"
#include "core/KXMutex.h"

class AII6502Processor;
class AIIPeripheralCard;
class AIICassetteInput;
class AIICassetteOutput;
class AIIKeyboard;
class AIIKeyboardFeedImpl;
class AIIRamMemory;
class AIIRomMemory;
class AIISpeakerSoundGenerator;
class AIIVideoGenerator;
class AIIVideoRam;
class AIIVideoSwitcher;

// The machine lock: one recursive mutex per computer, with the depth at which its owner
// holds it. A wait on a condition with it releases one level only, so every wait asserts
// (in debug builds) that the waiter holds it exactly once.
class AIIMachineLock {
public:
    // The processor thread holds the lock while it runs and its parts ask the computer
    // questions that take it again, several times per emulated instruction: a nested
    // acquisition only counts, without a call into the mutex.
    void lock()
    {
        if (mOwner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            ++mDepth;
            return;
        }
        if (!mMutex.try_lock()) {
            mWaiters.fetch_add(1, std::memory_order_relaxed);
            mMutex.lock();
            mWaiters.fetch_sub(1, std::memory_order_relaxed);
        }
        mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        mDepth = 1;
    }
    void unlock()
    {
        if (--mDepth > 0)
            return;
        mOwner.store(std::thread::id(), std::memory_order_relaxed);
        mMutex.unlock();
    }
    // Only meaningful for the thread that holds the lock.
    int Depth() const { return mDepth; }
    bool IsHeldByCurrentThread() const
    {
        return mOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // Whether another thread waits for the lock now.
    bool HasWaiters() const { return mWaiters.load(std::memory_order_relaxed) != 0; }
    // Called without the lock by a thread that has just let it go because others wait for
    // it: returns once one of them holds it, or none waits any more. A release alone wakes
    // a waiter but does not give it the lock: a thread that takes the lock again at once
    // (the processor at maximum speed, between two slices) gets it back before the woken
    // thread has run, and the waiter may wait through hundreds of releases.
    void LetAWaiterIn() const
    {
        while (HasWaiters() && mOwner.load(std::memory_order_relaxed) == std::thread::id())
            std::this_thread::yield();
    }

private:
    std::mutex mMutex;
    int mDepth = 0;
    std::atomic<int> mWaiters{0};
    // Only the holder stores its own id, so another thread never reads its id here.
    std::atomic<std::thread::id> mOwner{};
};

// The emulated computer: builds every part from a configuration record, owns them, runs
// their threads, parks them at the freeze gate while the host changes the machine, and
// saves and restores the whole machine.
class AIIComputerImpl final : public AIIComputer, public IAIIProcessorHost {
public:
    AIIComputerImpl(const AIIPrefs& prefs, int hiresColorMode, const std::vector<std::string>& romCandidates);
    ~AIIComputerImpl() override;

    // AIIComputer
    AIIInspector* CreateInspector(IAIIInspectorEventHandler* handler) override;
    void SetSpeakerAudio(IAIIAudio* audio) override;
    void SetCassetteOutAudio(IAIIAudio* audio) override;
    void SetVideo(IAIIVideo* video) override;
    void SetGameOutputObserver(int annunciator, IAIIGameOutput* observer) override;
    bool AttachDiskDrive(IAIIDiskDrive* drive, int slot, int driveNumber) override;
    bool AttachPrinter(IAIIPrinter* printer, int slot) override;
    bool AttachMouse(IAIIMouse* mouse, int slot) override;
    bool AttachBlockDevice(IAIIBlockDevice* device, int slot, int unit) override;
    bool AttachMockingboardAudio(IAIIAudio** audio, int slot) override;
    bool AttachSerialPort(IAIISerialPort* port, int slot) override;
    void DetachAllDevices() override;
    void DetachSlotDevices(int slot) override;
    void SetCassetteInputSource(IAIISoundSource* source, double sampleRate) override;
    void RemoveCassetteInputSource() override;
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    void SwitchOn() override;
    void SwitchOff() override;
    bool Freeze(bool waitUntilAllWait) override;
    void Unfreeze(bool waitUntilNoneWaits) override;
    bool IsFrozen() override;
    int GetComputerType() override { return mModel; }
    std::string GetROMPath() override { return mROMPath; }
    bool UsesDefaultROM() override { return mUsesDefaultROM; }
    AIIKeyboardFeed* GetKeyboardFeed() override;
    AIIGameInputFeed* GetGameInputFeed() override;
    AIIMouseFeed* GetMouseFeed() override { return mMouseFeed; }
    bool HasMouseCard() override;
    bool GetRelativeMouseMode() override;
    void SetRelativeMouseMode(bool relative) override;
    int GetCassetteInputThreshold() override;
    void SetCassetteInputThreshold(int threshold) override;
    void ResetCassetteInputThreshold() override;
    float GetSpeakerVolume() override;
    void SetSpeakerVolume(float volume) override;
    IAIISerialPort* GetSlotSerialPort(int slot) override;
    bool IsMonochromeMonitor() override;
    void SetMonochromeMonitor(int monitor) override;
    uint32_t GetMonochromeColor() override;
    void SetMonochromeColor(uint32_t color) override;
    bool GetShowScanlines() override;
    void SetShowScanlines(bool show) override;
    bool IsHiResMode() override;
    bool GetCharsetTextFlag() override;
    void SetCharsetTextFlag(bool flag) override;
    int64_t GetFrameCount() override;
    void ShowBuiltInVideo() override;
    void Show80ColumnVideo() override;
    bool IsShowingBuiltInVideo() override;
    bool IsShowing80ColumnVideo() override;
    bool Has80ColumnCard() override;
    void SelectPrimaryVideo(bool builtIn) override;
    bool IsBuiltInVideoPrimary() override;
    void SetAutoSwitchVideo(bool on) override;
    void SetCharacterSet(int number, const uint8_t* image, int bytesPerRow, int rows, int format) override;
    int GetCharacterSetNumber() override;
    void Set80ColumnCharacterSet(const uint8_t* image, int bytesPerRow, int rows, int format) override;
    std::vector<std::string> GetScreenTextLines() override;
    bool CanCopyScreenAsText() override;
    int GetScreenMode(bool& doubleResolution, bool& eightyColumns) override;
    bool CanEnterLowercase() override;
    void SetCanEnterLowercase(bool on) override;
    void ApplySlotSettings(const AIIPrefs& prefs) override;
    int GetSpeedMode() override;
    void SetSpeedMode(int mode) override;
    void SetSlowDownWhenIdle(bool on) override;
    bool IsIdle() override;
    float GetKeyboardDelay() override;
    void SetKeyboardDelay(float seconds) override;
    uint64_t GetEmulatedMicroseconds() override;
    uint64_t GetPerformanceSample(uint64_t& nowMicros, double& microsPerUnit, int& cpuKind, int64_t& cpuHz) override;
    uint64_t GetCycleCountAndTime(uint64_t& nowMicros) override;
    uint64_t GetCycleCount() override;
    uint64_t GetCycleCountUnlocked() override;
    uint64_t GetEmulatedSecondsSinceMark(bool setMark) override;
    void PartHook(int, int) override {}
    void Lock() override { mLock.lock(); }
    void Unlock() override { mLock.unlock(); }
    uint64_t GetClockUnitsAndTime(uint64_t& nowMicros) override;
    uint64_t GetClockUnits() override;

    // IAIIMachine, for the parts
    void SetIdle(bool idle) override { mIdle = idle; }
    void KeepRealTimeAlways() override { mClock.KeepRealTimeAlways(); }
    void KeepRealTimeFor(double seconds) override { mClock.KeepRealTimeFor(seconds); }
    void EndRealTimeWindow() override { mClock.EndRealTimeWindow(); }
    uint8_t FloatingBusValue() override;
    uint8_t GetProcessorStackPointer() override;
    void AdvanceClock(uint64_t units) override { mClock.Advance(units); }
    void RegisterEmulationThread() override;
    void UnregisterEmulationThread() override;
    bool PassFreezeGate() override;
    bool IsFreezeRequested() override { return mFreezeRequested.load(std::memory_order_acquire); }
    bool MayKeepMachineLock() override { return !mFreezeRequested.load(std::memory_order_relaxed) && !mLock.HasWaiters(); }
    void LetALockWaiterIn() override { mLock.LetAWaiterIn(); }
    void RequestFrameOfScanlines() override { mClock.RequestFrameOfScanlines(); }
    void AddVBLObserver(IAIIVBLObserver* observer) override { mVBL.AddObserver(observer); }
    void RemoveVBLObserver(IAIIVBLObserver* observer) override { mVBL.RemoveObserver(observer); }
    uint8_t PeekKeyboardLatch() override;

    // IAIIProcessorHost
    void SetRunningProcessor(AIIProcessor* processor) override { mRunningProcessor = processor; }
    AIIProcessor* GetRunningProcessor() override { return mRunningProcessor; }
    bool TakeSkipNextCheck() override;
    void RaiseInspectorEvent(int reason) override;
    void SetIOBreaksSuppressed(bool suppressed) override { mPages.SetIOBreaksSuppressed(suppressed); }

    // Inspector support, each under the machine lock.
    void RequestBreak();
    bool IsInBreak();
    void ResumeFromInspector();
    void DetachInspector();
    void SetInspectorHandler(IAIIInspectorEventHandler* handler);
    // Machine lock held: changes whenever a restore may have replaced the memory that the
    // inspector's page table points into (a restored IIe can have another bank count).
    uint64_t GetMemoryLayoutGeneration() const { return mMemoryLayoutGeneration; }
    int GetHiresColorMode() const { return mHiresColorMode; }

    AIIPageDispatcher& GetPageDispatcher() { return mPages; }
    AIIBus& GetBus() { return mBus; }
    AIIProcessorClock& GetClock() { return mClock; }
    AIIVBLDispatcher& GetVBLDispatcher() { return mVBL; }
    AII6502Processor* GetProcessor() { return mProcessor.get(); }
    AIIRamMemory* GetMemory() override { return mMemory.get(); }
    AIIVideoGenerator* GetVideoGenerator() { return mVideo.get(); }
    AIIGameInput* GetGameInput() override { return mGameInput.get(); }
    AIIMachineLock& GetMachineLock() { return mLock; }
    // The card in a slot (0-7), or null; card type 0 for an empty slot and slot -1.
    AIIPeripheralCard* GetSlotCard(int slot);
    int GetSlotCardType(int slot);
    // The card of that type in the lowest slot, or null.
    AIIPeripheralCard* FindCardOfType(int cardType);
    // The number of emulation threads that exist now.
    int GetRegisteredThreadCount();
    // How long a waiting freeze waits for a thread that does not come to its gate.
    void SetFreezeWaitLimit(std::chrono::milliseconds limit) { mFreezeWaitLimit = limit; }

private:
    void LoadROM(const AIIPrefs& prefs, const std::vector<std::string>& romCandidates);
    // Every part's threads stop and are joined; a part that has none, or whose threads
    // were never made, stops all the same.
    void StopParts();
    // Machine lock held, frozen: after a restore.
    void SettleRunningProcessor(int32_t runningSlot);
    // Machine lock held.
    void WaitAtGate(std::condition_variable_any& condition, const std::function<bool()>& done);
    // Machine lock held, frozen: waits until every registered thread is parked, at most the
    // freeze wait limit; false, and a log line naming the threads that did not come, when
    // the limit passed.
    bool WaitUntilAllParked();

    int32_t mModel;
    AIIPageDispatcher mPages;
    AIIBus mBus;
    AIIProcessorClock mClock;
    std::unique_ptr<AIIRamMemory> mMemory;
    std::unique_ptr<AIIRomMemory> mROM;
    std::unique_ptr<AII6502Processor> mProcessor;
    std::unique_ptr<AIIVideoGenerator> mVideo;
    std::unique_ptr<AIIKeyboard> mKeyboard;
    AIIMachineLock mLock;
    std::unique_ptr<AIIGameInput> mGameInput;
    std::unique_ptr<AIIGameInputFeedImpl> mGameInputFeed;
    std::unique_ptr<AIIKeyboardFeedImpl> mKeyboardFeed;
    std::unique_ptr<AIISpeakerSoundGenerator> mSpeaker;
    std::unique_ptr<AIICassetteOutput> mCassetteOutput;
    std::unique_ptr<AIICassetteInput> mCassetteInput;
    AIIGameOutput mGameOutput;
    std::array<std::unique_ptr<AIIPeripheralCard>, 8> mCards;
    std::unique_ptr<AIIVideoSwitcher> mVideoSwitcher;
    AIIMouseFeed* mMouseFeed = nullptr;
    AIIProcessor* mRunningProcessor = nullptr;
    AIIVBLDispatcher mVBL;
    // Changed under the machine lock; emulation threads look at it without the lock first.
    std::atomic<bool> mFreezeRequested{false};
    std::condition_variable_any mGateCondition;
    std::unique_ptr<AIIVideoRam> mVideoRam;
    std::string mROMPath;
    bool mUsesDefaultROM = false;
    bool mSwitchedOn = false;
    int32_t mWaitingCount = 0;
    int32_t mRegisteredCount = 0;
    KXMutex mCounterMutex;
    // The system's number of each registered thread (the one debuggers and top show), under
    // the counter mutex, and of each parked one, under the machine lock: a thread that does
    // not come to its gate is named by it.
    std::map<std::thread::id, pid_t> mRegisteredThreads;
    std::set<std::thread::id> mParkedThreads;
    std::chrono::milliseconds mFreezeWaitLimit{3000};
    std::condition_variable_any mAllWaitingCondition;
    int32_t mSpeedMode = 0;
    bool mSlowDownWhenIdle = true;
    float mKeyboardDelay = 0;
    bool mIdle = false;
    int32_t mHiresColorMode;
    IAIIInspectorEventHandler* mInspectorHandler = nullptr;
    int32_t mBreakState = 0;
    bool mSkipNextCheck = false;
    uint64_t mMemoryLayoutGeneration = 0;
};
