#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "app/sound/QNBAudioQueue.h"
#include "core/IAIIAudio.h"
#include "core/KXMutex.h"
#include "platform/KXCircularBuffer.h"

class QNBAudioMixer;

// A host sound sink of the machine: the speaker (8-bit, centred) and each voice of a sound
// card (16-bit, panned). The machine's sound thread hands it samples at irregular moments;
// they wait in a ring of a quarter second (8-bit) until one of three tenth-of-a-second
// queue buffers is free. When the sound thread runs further ahead, the oldest part of a
// block is dropped, so the sound never lags behind the machine by more than the ring.
// Without a sound device its queue plays into silence; a sink whose queue cannot be made
// (its buffers not allocated) accepts every call and stays silent.
class QNBSpeakerImplementer final : public IAIIAudio, private IAudioQueueClient {
public:
    static constexpr uint32_t kRingBytes = 11000;
    static constexpr int kBufferCount = 3;

    // panKind: 1 fully left, 2 fully right, anything else centred.
    QNBSpeakerImplementer(int bitsPerSample, int panKind, double sampleRate);
    QNBSpeakerImplementer(int bitsPerSample, int panKind, double sampleRate, QNBAudioMixer& mixer);
    // Leaves the mixer at once, even while it plays.
    ~QNBSpeakerImplementer() override;

    void PlaySamples8(unsigned count, const uint8_t* samples) override;
    void PlaySamples16(unsigned count, const int16_t* samples) override;
    void BeginSound(uint64_t time) override;
    void EndSound(uint64_t time) override;
    void Flush() override;
    double GetMaxChunk() override { return 65535.0; }
    bool IsAvailable() override { return true; }
    bool CanPlay16Bit() override { return true; }
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    // False when the queue could not be made and the sink is silent.
    bool HasQueue() const { return mQueue != nullptr; }

private:
    enum QueueState : int32_t { kStopped = 0, kStartAsked = 1, kRunning = 2, kStopping = 3 };

    void QueueBytes(const uint8_t* bytes, uint64_t count);
    void FillFreeBuffersLocked();
    // The queue's callbacks.
    void BufferDone(QNBAudioQueue& queue, QNBAudioQueueBuffer& buffer) override;
    void RunningChanged(QNBAudioQueue& queue, bool running) override;

    std::unique_ptr<QNBAudioQueue> mQueue;
    int32_t mSoundOn = 0;
    int32_t mQueueState = kStopped;
    KXCircularBuffer mRing{kRingBytes, false};
    KXMutex mLock; // the fields above and the buffers' byte sizes
    std::array<QNBAudioQueueBuffer*, kBufferCount> mBuffers{};
};
