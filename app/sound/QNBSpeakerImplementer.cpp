#include "app/sound/QNBSpeakerImplementer.h"

#include <algorithm>

#include "app/sound/QNBAudioMixer.h"
#include "core/AIIStream.h"

QNBSpeakerImplementer::QNBSpeakerImplementer(int bitsPerSample, int panKind, double sampleRate)
    : QNBSpeakerImplementer(bitsPerSample, panKind, sampleRate, QNBAudioMixer::Shared())
{
}

QNBSpeakerImplementer::QNBSpeakerImplementer(int bitsPerSample, int panKind, double sampleRate,
                                             QNBAudioMixer& mixer)
{
    mQueue = QNBAudioQueue::Create(mixer, {sampleRate, bitsPerSample}, *this);
    if (!mQueue)
        return;
    mQueue->SetPan(panKind == 1 ? -1.0 : panKind == 2 ? 1.0 : 0.0);
    mQueue->SetVolume(1.0);
    // A tenth of a second each, in whole frames.
    const uint32_t bytes = uint32_t(bitsPerSample / 8) * uint32_t(sampleRate / 10.0);
    for (int i = 0; i < kBufferCount; ++i) {
        QNBAudioQueueBuffer* buffer = mQueue->AllocateBuffer(bytes);
        if (!buffer) {
            mQueue.reset();
            return;
        }
        buffer->byteSize = 0;
        buffer->userData = i;
        mBuffers[i] = buffer;
    }
}

QNBSpeakerImplementer::~QNBSpeakerImplementer()
{
    // Before the lock and the ring go: a callback may be under way.
    mQueue.reset();
}

void QNBSpeakerImplementer::PlaySamples8(unsigned count, const uint8_t* samples) { QueueBytes(samples, count); }

void QNBSpeakerImplementer::PlaySamples16(unsigned count, const int16_t* samples)
{
    QueueBytes(reinterpret_cast<const uint8_t*>(samples), 2 * uint64_t(count));
}

void QNBSpeakerImplementer::QueueBytes(const uint8_t* bytes, uint64_t count)
{
    if (count == 0 || !mQueue)
        return;
    KXMutexLocker lock(mLock);
    if (mSoundOn != 1)
        return;
    // Only the newest ring's worth can survive anyway.
    if (count > mRing.Capacity()) {
        bytes += count - mRing.Capacity();
        count = mRing.Capacity();
    }
    mRing.Write(bytes, uint32_t(count));
    FillFreeBuffersLocked();
    if (mQueueState == kStopped || mQueueState == kStopping) {
        mQueueState = kStartAsked;
        mQueue->Start();
    }
}

void QNBSpeakerImplementer::FillFreeBuffersLocked()
{
    for (QNBAudioQueueBuffer* buffer : mBuffers) {
        if (mRing.Count() == 0)
            return;
        if (buffer->byteSize != 0)
            continue;
        buffer->byteSize = mRing.Read(buffer->data, buffer->capacity);
        if (!mQueue->Enqueue(*buffer)) {
            buffer->byteSize = 0;
            return;
        }
    }
}

void QNBSpeakerImplementer::BeginSound(uint64_t)
{
    KXMutexLocker lock(mLock);
    mSoundOn = 1;
}

void QNBSpeakerImplementer::EndSound(uint64_t)
{
    KXMutexLocker lock(mLock);
    mSoundOn = 0;
    mQueueState = kStopping;
    // What is queued still plays.
    if (mQueue)
        mQueue->Stop(false);
}

void QNBSpeakerImplementer::Flush()
{
    // Not under the lock: the stop waits for a callback that may be waiting for it.
    if (mQueue)
        mQueue->Stop(true);
    KXMutexLocker lock(mLock);
    mRing.Clear();
    mSoundOn = 0;
    if (!mQueue)
        return;
    // The stop hands no buffer back: those it dropped are free now. A block that slipped in
    // since may have queued one again.
    mQueueState = kStopped;
    for (QNBAudioQueueBuffer* buffer : mBuffers)
        if (!mQueue->IsQueued(*buffer))
            buffer->byteSize = 0;
}

void QNBSpeakerImplementer::BufferDone(QNBAudioQueue& queue, QNBAudioQueueBuffer& buffer)
{
    KXMutexLocker lock(mLock);
    if (mRing.Count() == 0) {
        // Free until the next samples fill it.
        buffer.byteSize = 0;
        return;
    }
    buffer.byteSize = mRing.Read(buffer.data, buffer.capacity);
    if (!queue.Enqueue(buffer))
        buffer.byteSize = 0;
}

void QNBSpeakerImplementer::RunningChanged(QNBAudioQueue&, bool running)
{
    KXMutexLocker lock(mLock);
    mQueueState = running ? kRunning : kStopped;
}

void QNBSpeakerImplementer::Serialize(AIIStream& stream) { stream.WriteInt32(1); }

void QNBSpeakerImplementer::Deserialize(AIIStream& stream) { stream.ReadInt32(); }
