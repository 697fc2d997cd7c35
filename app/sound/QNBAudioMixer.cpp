#include "app/sound/QNBAudioMixer.h"

#include <algorithm>
#include <limits>

#include "app/sound/QNBAudioQueue.h"
#include "app/sound/SDLAudioDevice.h"

QNBAudioMixer::QNBAudioMixer(std::unique_ptr<IAudioDevice> device) : mDevice(std::move(device))
{
    // A machine has a speaker, up to seven sound cards of six voices and a few loops.
    mQueues.reserve(64);
    mCallbackThread = std::thread([this] { CallbackThreadMain(); });
}

QNBAudioMixer::~QNBAudioMixer()
{
    {
        std::lock_guard<std::mutex> device(mDeviceMutex);
        if (mDeviceOpen)
            mDevice->Close();
        mDeviceOpen = false;
    }
    mStopping = true;
    Signal();
    mCallbackThread.join();
}

QNBAudioMixer& QNBAudioMixer::Shared()
{
    static QNBAudioMixer mixer(std::make_unique<SDLAudioDevice>());
    return mixer;
}

void QNBAudioMixer::RenderCallback(void* context, int16_t* output, unsigned frames)
{
    static_cast<QNBAudioMixer*>(context)->Render(output, frames);
}

void QNBAudioMixer::Render(int16_t* output, unsigned frames)
{
    while (frames > 0) {
        const unsigned block = std::min(frames, kBlockFrames);
        MixBlock(mMix.data(), block);
        for (unsigned i = 0; i < 2 * block; ++i)
            output[i] = int16_t(std::clamp<int32_t>(mMix[i], std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
        output += 2 * block;
        frames -= block;
    }
}

void QNBAudioMixer::MixBlock(int32_t* mix, unsigned frames)
{
    std::fill(mix, mix + 2 * frames, 0);
    bool events = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (QNBAudioQueue* queue : mQueues) {
            queue->MixLocked(mix, frames);
            events = events || queue->HasEventsLocked();
        }
    }
    if (events)
        Signal();
}

size_t QNBAudioMixer::QueueCount()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mQueues.size();
}

void QNBAudioMixer::WaitForCallbacks()
{
    std::unique_lock<std::mutex> lock(mLock);
    mDelivered.wait(lock, [this] {
        return mDelivering == nullptr &&
               std::none_of(mQueues.begin(), mQueues.end(), [](QNBAudioQueue* q) { return q->HasEventsLocked(); });
    });
}

bool QNBAudioMixer::Attach(QNBAudioQueue* queue)
{
    std::lock_guard<std::mutex> device(mDeviceMutex);
    if (!mDeviceOpen)
        mDeviceOpen = mDevice->Open(kSampleRate, &QNBAudioMixer::RenderCallback, this);
    if (!mDeviceOpen)
        return false;
    std::lock_guard<std::mutex> lock(mLock);
    mQueues.push_back(queue);
    return true;
}

void QNBAudioMixer::Detach(QNBAudioQueue* queue)
{
    std::unique_lock<std::mutex> lock(mLock);
    WaitUntilNotDelivering(queue, lock);
    mQueues.erase(std::remove(mQueues.begin(), mQueues.end(), queue), mQueues.end());
    // Its pending events went with it: a waiter may be able to go on.
    mDelivered.notify_all();
}

void QNBAudioMixer::Signal()
{
    // At most one wake-up is outstanding: the callback thread clears the flag before it
    // looks for events, so an event posted after that look raises a new one.
    if (!mSignalled.exchange(true))
        mWake.release();
}

void QNBAudioMixer::WaitUntilNotDelivering(QNBAudioQueue* queue, std::unique_lock<std::mutex>& lock)
{
    if (std::this_thread::get_id() == mCallbackThread.get_id())
        return;
    mDelivered.wait(lock, [&] { return mDelivering != queue; });
}

void QNBAudioMixer::CallbackThreadMain()
{
    for (;;) {
        mWake.acquire();
        mSignalled = false;
        if (mStopping)
            return;
        for (;;) {
            QNBAudioQueue* queue = nullptr;
            QNBAudioQueue::Event event{};
            {
                std::lock_guard<std::mutex> lock(mLock);
                for (QNBAudioQueue* candidate : mQueues) {
                    if (candidate->HasEventsLocked()) {
                        queue = candidate;
                        event = candidate->PopEventLocked();
                        break;
                    }
                }
                mDelivering = queue;
            }
            if (!queue) {
                mDelivered.notify_all();
                break;
            }
            // Outside the lock: the client may enqueue, stop or even dispose of the queue.
            if (event.buffer)
                queue->mClient.BufferDone(*queue, *event.buffer);
            else
                queue->mClient.RunningChanged(*queue, event.running);
            {
                std::lock_guard<std::mutex> lock(mLock);
                mDelivering = nullptr;
            }
            mDelivered.notify_all();
        }
    }
}
