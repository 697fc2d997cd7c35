#include "app/sound/QNBAudioQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "app/sound/QNBAudioMixer.h"

namespace {

int32_t Q15(double gain) { return int32_t(std::lround(std::clamp(gain, 0.0, 1.0) * 32768.0)); }

} // namespace

std::unique_ptr<QNBAudioQueue> QNBAudioQueue::Create(QNBAudioMixer& mixer, const QNBAudioFormat& format,
                                                     IAudioQueueClient& client)
{
    if ((format.bitsPerSample != 8 && format.bitsPerSample != 16) || !(format.sampleRate >= kMinRate) ||
        !(format.sampleRate <= kMaxRate))
        return nullptr;
    std::unique_ptr<QNBAudioQueue> queue(new QNBAudioQueue(mixer, format, client));
    mixer.Attach(queue.get());
    return queue;
}

QNBAudioQueue::QNBAudioQueue(QNBAudioMixer& mixer, const QNBAudioFormat& format, IAudioQueueClient& client)
    : mMixer(mixer), mClient(client), mBytesPerFrame(format.bitsPerSample / 8),
      mStep(uint64_t(std::llround(format.sampleRate / QNBAudioMixer::kSampleRate * 4294967296.0)))
{
    UpdateGainsLocked();
}

QNBAudioQueue::~QNBAudioQueue()
{
    mMixer.Detach(this);
}

QNBAudioQueueBuffer* QNBAudioQueue::AllocateBuffer(uint32_t capacity)
{
    std::unique_ptr<uint8_t[]> store(new (std::nothrow) uint8_t[std::max<uint32_t>(capacity, 1)]);
    if (!store)
        return nullptr;
    auto buffer = std::make_unique<QNBAudioQueueBuffer>(std::move(store), capacity);
    std::lock_guard<std::mutex> lock(mMixer.mLock);
    if (mBuffers.size() >= kMaxBuffers)
        return nullptr;
    mBuffers.push_back(std::move(buffer));
    return mBuffers.back().get();
}

bool QNBAudioQueue::Enqueue(QNBAudioQueueBuffer& buffer)
{
    std::lock_guard<std::mutex> lock(mMixer.mLock);
    const bool ours = std::any_of(mBuffers.begin(), mBuffers.end(), [&](const auto& b) { return b.get() == &buffer; });
    if (!ours || buffer.mState != QNBAudioQueueBuffer::State::Idle || buffer.byteSize > buffer.capacity)
        return false;
    buffer.mState = QNBAudioQueueBuffer::State::Queued;
    mQueued[mQueuedCount++] = &buffer;
    return true;
}

void QNBAudioQueue::Start()
{
    std::lock_guard<std::mutex> lock(mMixer.mLock);
    // The device's next block reports the queue running.
    if (mState == State::Stopped || mState == State::Stopping)
        mState = State::Starting;
}

void QNBAudioQueue::Stop(bool immediate)
{
    std::unique_lock<std::mutex> lock(mMixer.mLock);
    if (!immediate) {
        if (mState == State::Starting || mState == State::Running)
            mState = State::Stopping;
        return;
    }
    // Twice: a callback under way may enqueue or start again before it returns.
    DropAllLocked();
    mMixer.WaitUntilNotDelivering(this, lock);
    DropAllLocked();
}

void QNBAudioQueue::DropAllLocked()
{
    mState = State::Stopped;
    for (unsigned i = 0; i < mQueuedCount; ++i)
        mQueued[i]->mState = QNBAudioQueueBuffer::State::Idle;
    mQueuedCount = 0;
    mPosition = 0;
    for (unsigned i = 0; i < mEventCount; ++i)
        if (mEvents[i].buffer)
            mEvents[i].buffer->mState = QNBAudioQueueBuffer::State::Idle;
    mEventCount = 0;
}

void QNBAudioQueue::SetPan(double pan)
{
    std::lock_guard<std::mutex> lock(mMixer.mLock);
    mPan = pan;
    UpdateGainsLocked();
}

void QNBAudioQueue::SetVolume(double volume)
{
    std::lock_guard<std::mutex> lock(mMixer.mLock);
    mVolume = volume;
    UpdateGainsLocked();
}

bool QNBAudioQueue::IsRunning()
{
    std::lock_guard<std::mutex> lock(mMixer.mLock);
    return mState != State::Stopped;
}

bool QNBAudioQueue::IsQueued(const QNBAudioQueueBuffer& buffer)
{
    std::lock_guard<std::mutex> lock(mMixer.mLock);
    return buffer.mState == QNBAudioQueueBuffer::State::Queued;
}

void QNBAudioQueue::UpdateGainsLocked()
{
    const double pan = std::isnan(mPan) ? 0.0 : std::clamp(mPan, -1.0, 1.0);
    const double volume = std::isnan(mVolume) ? 0.0 : mVolume;
    mLeftGain = Q15((1.0 - pan) * volume);
    mRightGain = Q15((1.0 + pan) * volume);
}

void QNBAudioQueue::ReturnLocked(QNBAudioQueueBuffer& buffer)
{
    buffer.mState = QNBAudioQueueBuffer::State::Returning;
    mEvents[mEventCount++] = {&buffer, false};
}

void QNBAudioQueue::PostRunningLocked(bool running)
{
    if (mEventCount > 0 && mEvents[mEventCount - 1].buffer == nullptr)
        mEvents[mEventCount - 1].running = running;
    else
        mEvents[mEventCount++] = {nullptr, running};
}

QNBAudioQueue::Event QNBAudioQueue::PopEventLocked()
{
    const Event event = mEvents[0];
    std::copy(mEvents.begin() + 1, mEvents.begin() + mEventCount, mEvents.begin());
    --mEventCount;
    if (event.buffer)
        event.buffer->mState = QNBAudioQueueBuffer::State::Idle;
    return event;
}

template <int Bits>
unsigned QNBAudioQueue::MixBuffer(const QNBAudioQueueBuffer& buffer, uint32_t frames, int32_t* mix, unsigned count)
{
    unsigned done = 0;
    while (done < count) {
        const uint64_t frame = mPosition >> 32;
        if (frame >= frames)
            break;
        int32_t sample;
        if constexpr (Bits == 8) {
            sample = (int32_t(buffer.data[frame]) - 128) * 256;
        } else {
            int16_t value;
            std::memcpy(&value, buffer.data + 2 * frame, sizeof value);
            sample = value;
        }
        mix[2 * done] += (sample * mLeftGain) >> 15;
        mix[2 * done + 1] += (sample * mRightGain) >> 15;
        mPosition += mStep;
        ++done;
    }
    return done;
}

void QNBAudioQueue::MixLocked(int32_t* mix, unsigned frames)
{
    if (mState == State::Stopped)
        return;
    if (mState == State::Starting) {
        mState = State::Running;
        PostRunningLocked(true);
    }
    unsigned done = 0;
    for (;;) {
        if (mQueuedCount == 0) {
            // Played out: an asynchronous stop ends here; a running queue plays silence.
            if (mState == State::Stopping) {
                mState = State::Stopped;
                mPosition = 0;
                PostRunningLocked(false);
            }
            return;
        }
        if (done == frames)
            return;
        QNBAudioQueueBuffer& buffer = *mQueued[0];
        const uint32_t bufferFrames = buffer.byteSize / uint32_t(mBytesPerFrame);
        done += mBytesPerFrame == 1 ? MixBuffer<8>(buffer, bufferFrames, mix + 2 * done, frames - done)
                                    : MixBuffer<16>(buffer, bufferFrames, mix + 2 * done, frames - done);
        if ((mPosition >> 32) < bufferFrames)
            return; // the block is full
        mPosition -= uint64_t(bufferFrames) << 32;
        std::copy(mQueued.begin() + 1, mQueued.begin() + mQueuedCount, mQueued.begin());
        --mQueuedCount;
        ReturnLocked(buffer);
    }
}
