#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "cards/AIICardThread.h"
#include "cards/AIIPeripheralCard.h"
#include "core/AIIVideoRendering.h"
#include "core/AIIVideoSource.h"
#include "core/KXMutex.h"

class AIIPrefs;
class IAIIVideo;

// An 80-column text card for the II and II Plus: a 6845-type CRT controller (index
// register at $C080, data register at $C081), 2 KB of video RAM that the program banks
// in at $C800-$CFFF, and a frame thread of its own that draws 24 rows of 80 characters.
// It is the machine's second picture source; the video switcher shows its frames or the
// built-in generator's.
//
// Locks, in order: the machine lock (registers, video RAM, the flags the processor
// thread sets), the card mutex (the thread's flags), the rendering mutex (the rendering,
// the monochrome flag, the counters), then the leaf mutexes of the shared character set
// and of the sink. The frame thread reads registers and video RAM only under the machine
// lock and draws without it.
class AII80ColumnCard final : public AIIPeripheralCard, public AIIVideoSource {
public:
    // image: the card's firmware (slot ROM and expansion ROM).
    AII80ColumnCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus, AIIPageDispatcher* dispatcher,
                    int slot, const AIIPrefs& configuration, std::span<const uint8_t> image);
    ~AII80ColumnCard() override;

    // Loads the character set that every 80-column card of the process draws with.
    void SetCharacterROM(const uint8_t* bitmap, int bytesPerRow, int rows, int format);

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    void Reset(int) override {}
    void DetachDevices() override;
    const uint8_t* GetExpansionROMPage(int page, const uint8_t* fallback) const override;

    void Start() override;
    void Stop(bool machineLockHeld) override;
    void Suspend() override;
    void Resume() override;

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
    bool CanCopyScreenAsText() override { return true; }
    int GetScreenMode(bool* doubleResolution, bool* columns80) override;
    bool IsBuiltInVideo() const override { return false; }
    void RenderWhileFrozen() override;

    // Version 2; version 1 (no stop flag) is read too.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    // Observation for tests.
    int64_t GetFramesDrawn();
    int64_t GetUnchangedFrameCount();
    // A copy of the picture as last drawn, under the rendering mutex.
    std::vector<uint8_t> CopyPicture();
    // The display start and the cursor address (machine lock held).
    int GetDisplayStart() const { return (mRegisters[12] << 8 | mRegisters[13]) & 0x7FF; }
    int GetCursorAddress() const { return (mRegisters[14] << 8 | mRegisters[15]) & 0x7FF; }

    static constexpr int kColumns = 80;
    static constexpr int kRows = 24;
    static constexpr int kVideoRamSize = 2048;

private:
    using Registers = std::array<uint8_t, 16>;
    using VideoRam = std::array<uint8_t, kVideoRamSize>;

    void FramePass();
    // Draws what changed (everything with markAll) and hands the frame to the sink.
    void DrawPass(bool markAll);
    // Rendering mutex held.
    void DrawFrame(bool redrawAll, const Registers& registers, bool blinkPhase);
    void DrawCell(int column, int row, uint8_t value, bool cursor);
    void RequestRedraw();

    // Machine lock.
    VideoRam mVideoRam;
    bool mBankedIn = false;
    uint8_t mIndex = 0;
    Registers mRegisters{};
    uint8_t mPendingR13 = 0;
    uint8_t mStatus = 0;
    bool mRedrawAll = true;
    bool mChanged = false;
    bool mBlinkPhase = false;
    // Set by the host's changes of character set and colours, which must not wait for
    // the machine lock (they come under the video switcher's mutex); the frame thread
    // takes it under the machine lock as a redraw of everything.
    std::atomic<bool> mRedrawRequest{false};

    // Frame thread only (and the state, while the machine is frozen).
    VideoRam mSnapshot{};
    VideoRam mLastVideoRam{};
    Registers mLastRegisters{};
    int mFrameRate;
    std::chrono::steady_clock::time_point mDeadline;

    // Card mutex.
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mWake = false;
    bool mSuspend = false;
    bool mInactive = true;
    bool mMarkAllDirty = false;

    // Rendering mutex.
    KXMutex mRenderingMutex;
    std::unique_ptr<AIIVideoRendering> mRendering;
    bool mMonochrome = true;
    int64_t mTicks = 0;
    int64_t mUnchangedTicks = 0;
    int64_t mFramesDrawn = 0;

    std::mutex mSinkMutex;
    IAIIVideo* mSink = nullptr; // not owned

    AIICardThread mThread{mComputer, mMutex, mCondition}; // last: stops before the rest goes
};
