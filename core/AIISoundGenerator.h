#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/AIIAddressbusObserver.h"
#include "core/KXByteBuf.h"

class IAIIAudio;
class IAIISoundSource;

// A one-bit sound output: every touch of its soft switch flips a level. The processor
// thread only records the emulated time of each flip; the generator's own sound thread
// turns the flips, in bursts, into 8-bit samples at 16 times the output rate, averages
// them down and hands them to the host sink.
class AIISoundGenerator : public AIIAddressbusObserver {
public:
    AIISoundGenerator(IAIIMachine* computer, int32_t partType, double internalRate, double outputRate,
                      uint8_t low, uint8_t high);
    ~AIISoundGenerator() override;

    void Start() override;
    void Stop(bool lockHeld) override;
    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    // RESET held stops the sound thread; its release starts it again.
    void Reset(int level) override;
    virtual void Freeze();
    virtual void Unfreeze();

    void SetAudio(IAIIAudio* audio);
    IAIIAudio* GetAudio();
    bool IsThreadRunning() const { return mThread.joinable(); }
    // Flips recorded and not yet taken by the sound thread (machine lock held).
    size_t GetPendingToggleCount() const { return mToggles.size(); }

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    // Rendering, exposed for tests: appends internal samples for the toggle times.
    virtual void RenderToggles(const std::vector<uint64_t>& toggles, uint64_t burstStart, uint64_t& position,
                               KXByteBuf& internal) = 0;
    virtual void BeginBurst() {}
    virtual void FinishBurst(KXByteBuf& internal) = 0;
    virtual uint8_t Average(const uint8_t* samples, unsigned count) = 0;
    // Moves complete groups of internal samples into output samples; the rest stays.
    void AverageDown(KXByteBuf& internal, KXByteBuf& output);

protected:
    void Toggle();
    static void AppendSample(KXByteBuf& buffer, uint8_t sample);

    const double mInternalRate;
    const double mOutputRate;
    const uint8_t mLow;
    const uint8_t mHigh;

private:
    void ThreadMain();
    void RunSoundLoop();
    // Takes the pending toggles and renders them; returns how many there were.
    size_t TakeToggles(IAIIAudio* sink, uint64_t burstStart, uint64_t& position, uint64_t& lastTaken);

    std::vector<uint64_t> mToggles;
    uint64_t mLastToggleTime = 0;
    std::thread mThread;
    bool mStop = false;
    bool mFreezeWake = false;
    std::mutex mToggleMutex;
    std::condition_variable mToggleCondition;
    std::mutex mSinkMutex;
    IAIIAudio* mAudio = nullptr;
    KXByteBuf mInternal{1024};
    KXByteBuf mOutput{1024};
};

// The speaker at $C030: 44.1 kHz output, levels 112 and 144 with a little amplitude
// jitter, and a volume.
class AIISpeakerSoundGenerator final : public AIISoundGenerator {
public:
    explicit AIISpeakerSoundGenerator(IAIIMachine* computer);

    float GetVolume() const { return static_cast<float>(mVolume); }
    void SetVolume(float volume);

    void RenderToggles(const std::vector<uint64_t>& toggles, uint64_t burstStart, uint64_t& position,
                       KXByteBuf& internal) override;
    void FinishBurst(KXByteBuf& internal) override;
    uint8_t Average(const uint8_t* samples, unsigned count) override;

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    double mSign = 1.0;
    double mVolume = 1.0;
};

// The cassette output at $C020: 16 kHz, signed samples of +/-20 around 0.
class AIICassetteOutput final : public AIISoundGenerator {
public:
    explicit AIICassetteOutput(IAIIMachine* computer);

    void Start() override;
    void RenderToggles(const std::vector<uint64_t>& toggles, uint64_t burstStart, uint64_t& position,
                       KXByteBuf& internal) override;
    void FinishBurst(KXByteBuf& internal) override;
    uint8_t Average(const uint8_t* samples, unsigned count) override;

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    int32_t mLevel;
};

// The cassette input bit at $C060/$C068, read from a host sample source with hysteresis.
class AIICassetteInput final : public AIIAddressbusObserver {
public:
    explicit AIICassetteInput(IAIIMachine* computer, int32_t threshold = 20);

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t, uint8_t) override {}
    void Reset(int) override {}

    // Each takes the machine lock.
    void AttachSoundSource(IAIISoundSource* source, double sampleRate);
    void DetachSoundSource();
    int32_t GetThreshold();
    void SetThreshold(int32_t threshold);
    void ResetThreshold();

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    uint8_t mBit = 0;
    int64_t mStartTime = -1;
    IAIISoundSource* mSource = nullptr;
    double mSampleRate = 0;
    int32_t mThreshold;
};
