#include "app/screen/EspeakSynthesizer.h"

#include <espeak-ng/speak_lib.h>

#include <QString>

#include <algorithm>
#include <cstring>

#include "app/sound/QNBAudioMixer.h"

namespace {

// Samples per buffer: about 90 ms at espeak-ng's 22050 Hz.
constexpr uint32_t kBufferSamples = 2048;
// What a buffer plays while the engine has nothing ready yet.
constexpr uint32_t kWaitingSamples = 256;
constexpr int kBufferCount = 3;

// The process's engine: initialised once, on first use. Its samples go to the synthesizer
// that spoke last, and only for the text it spoke (the token travels as the engine's user
// data), so a cancelled text never reaches the next one.
class EspeakEngine {
public:
    static EspeakEngine& Shared()
    {
        static EspeakEngine engine;
        return engine;
    }

    // 0 without voice data.
    int sampleRate() const { return mSampleRate; }

    // Any text of another synthesizer is cancelled first; false when the engine refuses.
    bool speak(EspeakSynthesizer* sink, const std::string& utf8)
    {
        cancel(nullptr);
        uintptr_t token;
        {
            std::lock_guard lock(mMutex);
            token = ++mToken;
            mSink = sink;
        }
        return espeak_Synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                            reinterpret_cast<void*>(token)) == EE_OK;
    }

    // Stops the engine when it works for that synthesizer (null: for any).
    void cancel(EspeakSynthesizer* sink)
    {
        {
            std::lock_guard lock(mMutex);
            if (sink && mSink != sink)
                return;
            mSink = nullptr;
        }
        // Not under the lock: the engine's thread may be waiting for it in the callback.
        espeak_Cancel();
    }

private:
    EspeakEngine()
    {
        // Without voice data espeak-ng reports a rate of 0 (and would end the process
        // without the flag).
        const int rate = espeak_Initialize(AUDIO_OUTPUT_RETRIEVAL, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        mSampleRate = rate > 0 ? rate : 0;
        if (mSampleRate)
            espeak_SetSynthCallback(&EspeakEngine::Callback);
    }

    static int Callback(short* wav, int count, espeak_EVENT* events)
    {
        EspeakEngine& engine = Shared();
        std::lock_guard lock(engine.mMutex);
        const uintptr_t token = events ? reinterpret_cast<uintptr_t>(events->user_data) : 0;
        if (!engine.mSink || token != engine.mToken)
            return 0;
        if (wav)
            engine.mSink->appendSamples(wav, count);
        else
            engine.mSink->synthesisEnded();
        return 0;
    }

    int mSampleRate = 0;
    std::mutex mMutex;
    EspeakSynthesizer* mSink = nullptr;
    uintptr_t mToken = 0;
};

} // namespace

std::unique_ptr<EspeakSynthesizer> EspeakSynthesizer::Create(QNBAudioMixer& mixer)
{
    const int rate = EspeakEngine::Shared().sampleRate();
    if (rate <= 0)
        return nullptr;
    std::unique_ptr<EspeakSynthesizer> synth(new EspeakSynthesizer);
    synth->mQueue = QNBAudioQueue::Create(mixer, {double(rate), 16}, *synth);
    if (!synth->mQueue)
        return nullptr;
    for (int i = 0; i < kBufferCount; ++i)
        if (QNBAudioQueueBuffer* buffer = synth->mQueue->AllocateBuffer(kBufferSamples * 2))
            synth->mBuffers.push_back(buffer);
    if (synth->mBuffers.empty())
        return nullptr;
    return synth;
}

EspeakSynthesizer::~EspeakSynthesizer()
{
    EspeakEngine::Shared().cancel(this);
    // The queue leaves the mixer before the rest goes; its callbacks come back in here.
    mQueue.reset();
}

bool EspeakSynthesizer::startSpeaking(const std::u16string& text)
{
    silence();
    {
        std::lock_guard lock(mMutex);
        mSynthesizing = true;
        mSpeaking = true;
    }
    const std::string utf8 = QString::fromStdU16String(text).toStdString();
    if (!EspeakEngine::Shared().speak(this, utf8)) {
        std::lock_guard lock(mMutex);
        mSynthesizing = false;
        mSpeaking = false;
        return false;
    }
    {
        std::lock_guard lock(mMutex);
        for (QNBAudioQueueBuffer* buffer : mBuffers) {
            fillLocked(*buffer);
            if (mQueue->Enqueue(*buffer))
                ++mBuffersQueued;
        }
    }
    mQueue->Start();
    return true;
}

bool EspeakSynthesizer::isSpeaking() const
{
    std::lock_guard lock(mMutex);
    return mSpeaking;
}

void EspeakSynthesizer::stopSpeaking() { silence(); }

void EspeakSynthesizer::silence()
{
    EspeakEngine::Shared().cancel(this);
    // Every buffer is free again at once, and no callback follows.
    mQueue->Stop(true);
    std::lock_guard lock(mMutex);
    mPending.clear();
    mPendingRead = 0;
    mSynthesizing = false;
    mSpeaking = false;
    mBuffersQueued = 0;
}

void EspeakSynthesizer::appendSamples(const int16_t* samples, int count)
{
    if (count <= 0)
        return;
    std::lock_guard lock(mMutex);
    // What has played goes first, so the store holds only what is still to come.
    if (mPendingRead > 0 && mPendingRead == mPending.size()) {
        mPending.clear();
        mPendingRead = 0;
    }
    mPending.insert(mPending.end(), samples, samples + count);
}

void EspeakSynthesizer::synthesisEnded()
{
    std::lock_guard lock(mMutex);
    mSynthesizing = false;
}

bool EspeakSynthesizer::fillLocked(QNBAudioQueueBuffer& buffer)
{
    const size_t available = mPending.size() - mPendingRead;
    if (available > 0) {
        const size_t count = std::min<size_t>(available, buffer.capacity / 2);
        std::memcpy(buffer.data, mPending.data() + mPendingRead, count * 2);
        buffer.byteSize = uint32_t(count * 2);
        mPendingRead += count;
        return true;
    }
    if (!mSynthesizing)
        return false;
    std::memset(buffer.data, 0, kWaitingSamples * 2);
    buffer.byteSize = kWaitingSamples * 2;
    return true;
}

void EspeakSynthesizer::BufferDone(QNBAudioQueue& queue, QNBAudioQueueBuffer& buffer)
{
    bool finished = false;
    {
        std::lock_guard lock(mMutex);
        if (mBuffersQueued > 0)
            --mBuffersQueued;
        if (mSpeaking && fillLocked(buffer) && queue.Enqueue(buffer))
            ++mBuffersQueued;
        if (mSpeaking && mBuffersQueued == 0) {
            mSpeaking = false;
            finished = true;
        }
    }
    // All said and played: the queue leaves the mix until the next text.
    if (finished)
        queue.Stop(false);
}
