#pragma once

#include <cstdint>
#include <memory>

#include "core/KXByteBuf.h"

class AIIStream;
class IAIIAudio;

// One sound-chip channel's path to its host sink. A sound only starts once six ticks in a
// row sounded (the first five are held back and played with the sixth), so that the
// clicks of a program setting up the chip never open a sound segment; it ends after five
// silent ticks have been played out.
class AIIMockingboardChannel {
public:
    enum State : int32_t { kIdle = 0, kStarting = 1, kPlaying = 2, kStopping = 3 };
    static constexpr int32_t kPreRollTicks = 5;
    static constexpr int32_t kTrailTicks = 5;

    AIIMockingboardChannel();
    ~AIIMockingboardChannel();
    AIIMockingboardChannel(const AIIMockingboardChannel&) = delete;
    AIIMockingboardChannel& operator=(const AIIMockingboardChannel&) = delete;

    // The tick's batch, resized to count samples, for the chip to render into.
    int16_t* PrepareBatch(uint32_t count);
    // One tick with the batch rendered: sounding tells whether any sample was non-zero,
    // time is the emulated time in microseconds. Returns whether samples went to the sink.
    bool Update(bool sounding, uint64_t time);
    // Drops what the sink has queued and ends an open sound.
    void Silence(uint64_t time);
    // The machine is switched on again: state and counts back to idle; the sink stays.
    void ResetState();

    IAIIAudio* GetSink() const { return mSink.get(); }
    void AttachSink(std::unique_ptr<IAIIAudio> sink) { mSink = std::move(sink); }
    void DestroySink() { mSink.reset(); }

    State GetState() const { return mState; }
    bool HasBegun() const { return mBegun; }
    uint64_t GetStartTime() const { return mStartTime; }

    // Version 1; the sink's own state only when a sink is attached.
    void Serialize(AIIStream& stream) const;
    void Deserialize(AIIStream& stream);

    // Older card states keep the channels' fields grouped across all six channels: the
    // card reads them into these records, checks them all, then restores each channel.
    struct Saved {
        KXByteBuf batch{1};
        KXByteBuf preRoll{1};
        int32_t state = kIdle;
        int32_t startCount = 0;
        int32_t stopCount = 0;
        uint64_t startTime = 0;
        bool begun = false;
    };
    // Throws ("AIIComputerPart", 1) for what no channel could hold.
    static void Check(const Saved& saved);
    void Restore(const Saved& saved);
    // The sink's own state, read only when a sink is attached.
    void DeserializeSink(AIIStream& stream);

private:
    void Play(const KXByteBuf& buffer);
    void Append(KXByteBuf& to, const KXByteBuf& from);

    KXByteBuf mBatch{735 * 2};
    KXByteBuf mPreRoll{735 * 2 * kPreRollTicks};
    State mState = kIdle;
    int32_t mStartCount = 0;
    int32_t mStopCount = 0;
    std::unique_ptr<IAIIAudio> mSink;
    uint64_t mStartTime = 0;
    bool mBegun = false;
};
