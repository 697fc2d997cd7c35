#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/AIIAddressbusObserver.h"
#include "core/AIIProcessorClock.h"
#include "core/AIICharacterSet.h"
#include "core/AIIVideoMemory.h"
#include "core/AIIVideoRendering.h"
#include "core/AIIVideoScreenSettings.h"
#include "core/AIIVideoSource.h"
#include "core/IAIIVideoMemoryReader.h"
#include "core/KXMutex.h"
#include "core/KXThreadCondition.h"

class AIIRamMemory;
class AIIVBLDispatcher;

// The built-in video circuit of the II, II Plus and IIe. It owns the display soft
// switches, keeps the display-mode byte, records for every scan line which mode was shown
// and which video bytes were scanned (the clock calls RecordScanline every 65 cycles),
// answers undriven reads with the floating bus, and runs two threads: the frame thread
// (10-60 times a second: VBL notification, copy of the records, rendering, frame to the
// host) and the flash thread (the flash phase of flashing text).
//
// What it needs of the computer beyond the machine part's IAIIMachine (model, machine
// lock, cycle count, speed mode, real-time window, emulation-thread registration and the
// freeze gate): the VBL dispatcher, and the memory part for its side-effect-free reads
// and, on a IIe, the display switches its 80STORE banking follows.
//
// Locks, in order: the machine lock, then the frame mutex (display options, character
// sets, previous-frame settings, frame counters; held while a frame renders). The
// frame-thread mutex, the flash mutex and the sink mutex are leaves: the frame thread
// hands a frame to the host holding none of them.
class AIIVideoGenerator : public AIIAddressbusObserver, public AIIVideoSource, public IAIIScanlineRecorder {
public:
    // Scan-line timing (Understanding the Apple II, 3-13): 65 cycles a line, the first 25
    // in horizontal blanking; 192 visible lines, 262 a frame.
    static constexpr uint64_t kVisibleCycles = 12480;
    static constexpr uint64_t kFrameCycles = 17030;
    static constexpr int kFlashPeriodNs = 187617261;

    // Change flags of the next frame.
    static constexpr uint8_t kChangeFlash = 0x01;
    static constexpr uint8_t kChangePalette = 0x02;
    static constexpr uint8_t kChangeMode = 0x04;
    static constexpr uint8_t kChangeCharacters = 0x08;

    // vbl may be null (the inspector's temporary generator notifies nobody).
    AIIVideoGenerator(IAIIMachine* computer, AIIVBLDispatcher* vbl, AIIRamMemory* ram, int frameRate, bool monochrome,
                      int hiresColorMode, bool showScanlines, bool lowercaseGlyphs);
    ~AIIVideoGenerator() override;

    // AIIComputerPart
    void Start() override;
    void Stop(bool lockHeld) override;
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    // AIIAddressbusObserver: the display soft switches (with the machine lock held).
    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    void Reset(int) override {}

    // AIIVideoSource
    void SetVideo(IAIIVideo* sink) override;
    int64_t GetFrameCount() override;
    void Deactivate() override;
    void Activate() override;
    bool IsMonochrome() override;
    void SetMonochrome(bool monochrome) override;
    AIIRGBValue GetMonochromeColor() override;
    void SetMonochromeColor(const AIIRGBValue& color) override;
    std::vector<std::string> GetScreenTextLines() override;
    bool CanCopyScreenAsText() override;
    int GetScreenMode(bool* doubleResolution, bool* columns80) override;
    bool IsBuiltInVideo() const override { return true; }

    // Parks and releases the frame thread around the computer's freeze.
    void Freeze();
    void Unfreeze();
    void RenderWhileFrozen() override { RenderPass(true); }

    void LoadCharacterSets(int number, const uint8_t* image, int bytesPerRow, int rows, int format);
    int GetCharacterSetNumber();
    bool GetShowScanlines();
    void SetShowScanlines(bool show);
    bool IsHiResMode();
    bool GetLowercaseGlyphs();
    void SetLowercaseGlyphs(bool on);

    // With the machine lock held: rebuilds the mode byte from the latches; true when it
    // changed.
    bool RecomputeMode();
    // With the machine lock held: what an undriven read sees, the byte the scanner fetches.
    uint8_t FloatingBusValue();
    // The scan line shown at a cycle (horizontal blanking belongs to the line before).
    static int ScanlineAtCycle(uint64_t cycle);
    // IAIIScanlineRecorder: the clock's hook, every 2600 clock units (65 cycles), with the
    // machine lock held.
    void RecordScanline(uint64_t units) override;

    // The inspector's picture of the video memory under chosen settings (on a generator of
    // its own): every line in the given mode (page 2 unless page is 1); a copy of the frame.
    std::unique_ptr<AIIVideoInfo> RenderScreen(int mode, int page, bool annunciator3, bool columns80,
                                               bool alternateCharSet, bool monochrome, int characterSetNumber,
                                               const uint8_t* image, int bytesPerRow, int rows, int format,
                                               AIIRGBValue monochromeColor);

    // Observation for tests and the inspector.
    uint8_t GetModeByte() const { return mMode; }
    int GetFrameRate() const { return mFrameRate; }
    int64_t GetRenderedFrameCount();
    int64_t GetUnchangedFrameCount();
    int GetRedrawCountdown() const { return mCountdown; }
    uint8_t GetChangeFlags() const { return mChangeFlags; }
    const AIIVideoScreenSettings& GetLiveSettings() const { return mLiveSettings; }
    const AIIVideoMemory& GetLiveMemory() const { return *mLive; }
    // Frame period in nanoseconds for a configured rate (clamped to 10-60).
    static int ClampFrameRate(int rate);
    static int64_t FramePeriodNs(int rate);

private:
    class RamReader : public IAIIVideoMemoryReader {
    public:
        explicit RamReader(AIIRamMemory* ram) : mRam(ram) {}
        void ReadVideoBytes(uint16_t address, int count, uint8_t* destination, int bank) const override;

    private:
        AIIRamMemory* mRam;
    };

    bool IsIIe() const { return mModel == AIIVideoMemory::kModelIIe; }
    void AfterAccess(uint8_t before);
    void SetLatch(bool& latch, bool on);
    void DisplaySwitch(uint16_t address, uint8_t& value);
    void SetModeBit(uint8_t bit, bool on, bool countdownOnSet);
    void DropPreviousSettings(); // frame mutex held

    void FrameThreadMain();
    void RunFrameLoop();
    bool RenderPass(bool forced);
    bool HasSink();
    void RenderFrame(const AIIVideoScreenSettings& settings, const AIIVideoScreenSettings* previousSettings);
    void FlashThreadMain();

    AIIVBLDispatcher* mVBL; // not owned; may be null
    AIIRamMemory* mRam;    // not owned
    RamReader mReader;
    int mModel;

    // Display state, guarded by the machine lock.
    uint8_t mMode = AIIVideoScanlineSettings::kAnnunciator3;
    bool mGraphics = false;
    bool mFullScreen = true;
    bool mPage1 = true;
    bool mLores = true;
    bool m80Store = false;
    uint8_t mChangeFlags = 255;
    int mCountdown = 0;
    int32_t mLastRandom = 0;
    // Whether the mode changed after line 191 was last recorded, and when the clock last
    // recorded a line: the screen text's mode while no scan lines are recorded.
    bool mModeChangedSinceLine191 = false;
    uint64_t mLastRecordedUnits = 0;
    std::unique_ptr<AIIVideoMemory> mLive;
    std::unique_ptr<AIIVideoMemory> mCurrent;
    std::unique_ptr<AIIVideoMemory> mPrevious;
    AIIVideoScreenSettings mLiveSettings;

    int mFrameRate;
    int mHiresColorMode;

    // Guarded by the frame mutex.
    KXMutex mFrameMutex;
    bool mMonochrome;
    std::unique_ptr<AIIVideoScreenSettings> mPreviousSettings;
    int64_t mFrames = 0;
    int64_t mUnchangedFrames = 0;
    AIICharacterSet mPrimarySet{false};
    AIICharacterSet mAlternateSet{true};
    bool mLowercaseGlyphs;
    int mCharacterSetNumber = 0;
    bool mShowScanlines;
    AIIVideoRendering mRendering;

    int64_t mRenderedFrames = 0; // frame thread; read under the machine lock

    // Flash phase.
    std::mutex mFlashMutex;
    bool mFlashPhase = false;
    bool mRenderedFlashPhase = false;

    // Frame-thread and flash-thread control.
    std::mutex mThreadMutex;
    std::condition_variable mThreadCondition;
    bool mWake = false;
    bool mStop = false;
    bool mDeactivated = true;
    bool mForcedUpdate = false;
    bool mFrozenSkip = false;
    bool mFlashStop = false;
    std::thread mFrameThread;
    std::thread mFlashThread;
    KXThreadCondition mStarted; // the start hand-shake of both threads

    // The host sink and the frames being handed to it (SetVideo waits for them), under a
    // leaf mutex; the hand-over itself runs outside it.
    std::mutex mSinkMutex;
    std::condition_variable mSinkIdle;
    IAIIVideo* mSink = nullptr;
    int mFramesInFlight = 0;
};
