#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/sound/QNBAudioQueue.h"
#include "app/screen/AppleIIScreenSpeaker.h"

class QNBAudioMixer;

// Speech by espeak-ng with its default voice and settings. The process has one engine,
// in retrieval mode: it synthesises on a thread of its own and hands the samples to the
// synthesizer that spoke last, which plays them through the application's sound mixer.
// So isSpeaking holds until the last sample has played, and stopSpeaking silences at once.
class EspeakSynthesizer final : public ISpeechSynthesizing, private IAudioQueueClient {
public:
    // None when espeak-ng finds no voice data or the sound output cannot be opened.
    static std::unique_ptr<EspeakSynthesizer> Create(QNBAudioMixer& mixer);
    ~EspeakSynthesizer() override;
    EspeakSynthesizer(const EspeakSynthesizer&) = delete;
    EspeakSynthesizer& operator=(const EspeakSynthesizer&) = delete;

    bool startSpeaking(const std::u16string& text) override;
    bool isSpeaking() const override;
    void stopSpeaking() override;

    // The engine's thread: samples of this synthesizer's text, and the end of it.
    void appendSamples(const int16_t* samples, int count);
    void synthesisEnded();

private:
    EspeakSynthesizer() = default;

    // The buffer played: the next samples, or a short silence while the engine is still
    // working, or nothing once all is said.
    void BufferDone(QNBAudioQueue& queue, QNBAudioQueueBuffer& buffer) override;
    // mMutex held: fills the buffer; false when there is nothing to play any more.
    bool fillLocked(QNBAudioQueueBuffer& buffer);
    void silence();

    std::unique_ptr<QNBAudioQueue> mQueue;
    std::vector<QNBAudioQueueBuffer*> mBuffers;

    // Shared with the engine's thread and the mixer's callback thread. The queue is never
    // stopped while it is held: stopping waits for the queue's callback, which takes it.
    mutable std::mutex mMutex;
    std::vector<int16_t> mPending;
    size_t mPendingRead = 0;
    bool mSynthesizing = false;
    bool mSpeaking = false;
    unsigned mBuffersQueued = 0;
};
