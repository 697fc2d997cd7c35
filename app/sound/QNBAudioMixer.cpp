#include "app/sound/QNBAudioMixer.h"

#include <algorithm>
#include <limits>

#include "app/sound/QNBAudioQueue.h"
#include "app/sound/SDLAudioDevice.h"
#include "platform/SystemLog.h"

namespace {

// How often the device thread plays the queues into silence: a few of the device's blocks
// at a time, well inside the sinks' tenth-of-a-second buffers.
constexpr std::chrono::milliseconds kSilentPeriod{50};
// After a stall of the host (a suspended process), silence is not made up for beyond this.
constexpr uint64_t kMostSilentCatchUp = QNBAudioMixer::kSampleRate / 4;

} // namespace

QNBAudioMixer::QNBAudioMixer(std::unique_ptr<IAudioDevice> device) : QNBAudioMixer(std::move(device), DeviceRetry{})
{
}

QNBAudioMixer::QNBAudioMixer(std::unique_ptr<IAudioDevice> device, DeviceRetry retry)
    : mDevice(std::move(device)), mRetry(retry)
{
    // A machine has a speaker, up to seven sound cards of six voices and a few loops.
    mQueues.reserve(64);
    mCallbackThread = std::thread([this] { CallbackThreadMain(); });
    mDeviceThread = std::thread([this] { DeviceThreadMain(); });
}

QNBAudioMixer::~QNBAudioMixer() { Stop(); }

void QNBAudioMixer::Stop()
{
    {
        std::lock_guard<std::mutex> device(mDeviceMutex);
        if (mDeviceStopping)
            return;
        mDeviceStopping = true;
    }
    mDeviceStop.request_stop();
    mDeviceWake.notify_all();
    mDeviceThread.join();
    if (mDeviceOpen)
        mDevice->Close();
    mDeviceOpen = false;
    mStopping = true;
    Signal();
    mCallbackThread.join();
}

namespace {

// The device and the waits of the application's mixer, for its first use.
struct SharedSetting {
    std::unique_ptr<IAudioDevice> device;
    QNBAudioMixer::DeviceRetry retry;
};

SharedSetting& SharedSettings()
{
    static SharedSetting setting;
    return setting;
}

} // namespace

namespace {
// Set once the shared mixer exists: its end must not make one.
std::atomic<QNBAudioMixer*> gSharedMixer{nullptr};
} // namespace

QNBAudioMixer& QNBAudioMixer::Shared()
{
    static QNBAudioMixer mixer(
        SharedSettings().device ? std::move(SharedSettings().device) : std::make_unique<SDLAudioDevice>(),
        SharedSettings().retry);
    gSharedMixer = &mixer;
    return mixer;
}

void QNBAudioMixer::StopShared()
{
    if (QNBAudioMixer* mixer = gSharedMixer.load())
        mixer->Stop();
}

void QNBAudioMixer::SetSharedDevice(std::unique_ptr<IAudioDevice> device, DeviceRetry retry)
{
    SharedSettings() = {std::move(device), retry};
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

bool QNBAudioMixer::IsDeviceOpen()
{
    std::lock_guard<std::mutex> device(mDeviceMutex);
    return mDeviceOpen;
}

int QNBAudioMixer::DeviceTries()
{
    std::lock_guard<std::mutex> device(mDeviceMutex);
    return mDeviceTries;
}

bool QNBAudioMixer::WaitForDeviceTries(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> device(mDeviceMutex);
    return mDeviceTried.wait_for(device, timeout, [&] { return mDeviceTries >= count; });
}

void QNBAudioMixer::Attach(QNBAudioQueue* queue)
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        mQueues.push_back(queue);
    }
    // The device thread opens a device not open yet, or starts watching an open one. The
    // mixer lock is let go first: the device thread takes it under the device mutex when it
    // counts the queues.
    {
        std::lock_guard<std::mutex> device(mDeviceMutex);
        mDeviceWanted = true;
    }
    mDeviceWake.notify_all();
}

void QNBAudioMixer::Detach(QNBAudioQueue* queue)
{
    std::unique_lock<std::mutex> lock(mLock);
    WaitUntilNotDelivering(queue, lock);
    mQueues.erase(std::remove(mQueues.begin(), mQueues.end(), queue), mQueues.end());
    // Its pending events went with it: a waiter may be able to go on.
    mDelivered.notify_all();
}

void QNBAudioMixer::DeviceThreadMain()
{
    std::unique_lock<std::mutex> lock(mDeviceMutex);
    Clock::time_point nextLostCheck = Clock::now() + mRetry.lostCheck;
    while (!mDeviceStopping) {
        const bool queues = QueueCount() > 0;
        Clock::time_point now = Clock::now();
        if (!mDeviceOpen && (queues || mDeviceWanted) && now >= mNextTry) {
            TryDevice(lock);
            now = Clock::now();
            nextLostCheck = now + mRetry.lostCheck;
        }
        mDeviceWanted = false;
        if (mDeviceOpen && queues && now >= nextLostCheck) {
            nextLostCheck = now + mRetry.lostCheck;
            if (mDevice->IsLost()) {
                mDevice->Close();
                mDeviceOpen = false;
                mRetryWait = mRetry.first;
                mNextTry = now + mRetryWait;
                DeviceFailed("the sound device went away");
            }
        }
        Clock::time_point deadline = Clock::time_point::max();
        if (!mDeviceOpen && queues) {
            lock.unlock();
            PlayIntoSilence();
            lock.lock();
            deadline = std::min(Clock::now() + kSilentPeriod, mNextTry);
        } else {
            // The next silence starts its own count of frames.
            mSilent = false;
            if (mDeviceOpen && queues)
                deadline = nextLostCheck;
        }
        const auto woken = [this] { return mDeviceWanted || mDeviceStopping; };
        if (deadline == Clock::time_point::max())
            mDeviceWake.wait(lock, woken);
        else
            mDeviceWake.wait_until(lock, deadline, woken);
    }
    // The destructor closes an open device on its own thread, after this one ended.
    mDevice->ThreadEnds();
}

void QNBAudioMixer::TryDevice(std::unique_lock<std::mutex>& lock)
{
    lock.unlock();
    std::string whyNot;
    const bool opened =
        mDevice->Open(kSampleRate, &QNBAudioMixer::RenderCallback, this, mDeviceStop.get_token(), whyNot);
    lock.lock();
    // A try that the end stopped says nothing; a device that opened all the same is closed
    // by the destructor.
    if (mDeviceStopping) {
        mDeviceOpen = opened;
        return;
    }
    ++mDeviceTries;
    mDeviceTried.notify_all();
    if (opened) {
        mDeviceOpen = true;
        mRetryWait = std::chrono::milliseconds(0);
        if (mOutageLogged)
            SystemLog("Sound output is back: the sound device opened.");
        mOutageLogged = false;
        return;
    }
    mRetryWait = mRetryWait.count() == 0 ? mRetry.first : std::min(2 * mRetryWait, mRetry.longest);
    mNextTry = Clock::now() + mRetryWait;
    DeviceFailed(whyNot.empty() ? std::string("the sound device cannot be opened") : whyNot);
}

void QNBAudioMixer::DeviceFailed(const std::string& whyNot)
{
    if (mOutageLogged)
        return;
    mOutageLogged = true;
    SystemLog("No sound output: " + whyNot + ". Quenby goes on without sound and tries the sound device again " +
              "every " + std::to_string(mRetry.longest.count() / 1000) + " seconds at most; sound comes back " +
              "once it opens.");
}

void QNBAudioMixer::PlayIntoSilence()
{
    const Clock::time_point now = Clock::now();
    if (!mSilent) {
        mSilent = true;
        mSilenceStart = now;
        mSilentFrames = 0;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - mSilenceStart).count();
    const uint64_t due = uint64_t(elapsed) * kSampleRate / 1000000;
    if (due > mSilentFrames + kMostSilentCatchUp)
        mSilentFrames = due - kMostSilentCatchUp;
    while (mSilentFrames < due) {
        const unsigned block = unsigned(std::min<uint64_t>(kBlockFrames, due - mSilentFrames));
        MixBlock(mSilentMix.data(), block);
        mSilentFrames += block;
    }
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
