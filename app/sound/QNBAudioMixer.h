#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/sound/IAudioDevice.h"

class QNBAudioQueue;

// The one sound output of the application: every queue (speaker and sound-card sinks,
// looping and one-shot sounds) is mixed into one stereo device. The device's callback only
// copies and adds samples under the mixer lock: it never allocates, never takes another
// lock and never touches a file. What the queues tell their clients goes to a callback
// thread of the mixer, which the device's callback wakes without waiting.
//
// The device is opened, watched and opened again on a device thread of the mixer, never
// on the thread that makes a queue: a host without sound output (no sound card, its sound
// server gone) may take tens of milliseconds to refuse each try, and a sound server that
// takes the connection and never answers holds a try until the device gives up on it (SDL's
// device after 5 seconds). While no device is open, the device thread plays the queues into
// silence at the device's pace, so that every sound runs its course and every sink's buffers
// come back as they would with sound; it tries the device again after DeviceRetry's first
// wait, then at doubling waits up to its longest, while any queue exists; a device the host
// takes away is closed and tried again in the same way. The mixer's end stops a try under
// way rather than waiting for it. The system log hears one line as an outage begins, with
// the reason of the try that found sound gone, and one as it ends; the tries in between say
// nothing, whatever their reasons.
class QNBAudioMixer {
public:
    static constexpr int kSampleRate = 44100;
    // Frames mixed under one holding of the lock.
    static constexpr unsigned kBlockFrames = 1024;

    // The waits between tries of a device that does not open, and how often an open one is
    // asked whether the host took it away.
    struct DeviceRetry {
        std::chrono::milliseconds first{5000};
        std::chrono::milliseconds longest{30000};
        std::chrono::milliseconds lostCheck{2000};
    };

    explicit QNBAudioMixer(std::unique_ptr<IAudioDevice> device);
    QNBAudioMixer(std::unique_ptr<IAudioDevice> device, DeviceRetry retry);
    // Every queue must be gone.
    ~QNBAudioMixer();
    QNBAudioMixer(const QNBAudioMixer&) = delete;
    QNBAudioMixer& operator=(const QNBAudioMixer&) = delete;

    // The application's mixer on SDL's device, or on the one SetSharedDevice gave before
    // the first call, with its waits (a test's stand-in for a host without sound).
    static QNBAudioMixer& Shared();
    static void SetSharedDevice(std::unique_ptr<IAudioDevice> device, DeviceRetry retry);
    // The application's end, its machines closed: the shared mixer, if one was made, stops
    // (Stop) while the end is still watched. A sound device that stopped taking sound (its
    // server frozen while it played) holds the device's close for as long as it stays so;
    // the end's watch cuts that short, as it does any end that hangs, which a static
    // mixer's destructor after the watch could not.
    static void StopShared();
    // Stops trying the device, closes an open one and ends the mixer's threads; once is
    // enough. Queues left then play no more.
    void Stop();

    // The device's callback: `frames` interleaved stereo frames.
    void Render(int16_t* output, unsigned frames);
    // The part of Render done under the lock: adds up to kBlockFrames frames of every
    // running queue into mix (interleaved stereo, 32-bit).
    void MixBlock(int32_t* mix, unsigned frames);

    size_t QueueCount();
    // Returns once every callback due so far has been delivered (tests, benchmarks).
    void WaitForCallbacks();
    // Whether the device is open now, and how often it was tried (tests, benchmarks).
    bool IsDeviceOpen();
    int DeviceTries();
    // Returns once the device has been tried `count` times in all, or timeout passed (tests).
    bool WaitForDeviceTries(int count, std::chrono::milliseconds timeout);

private:
    friend class QNBAudioQueue;
    using Clock = std::chrono::steady_clock;

    static void RenderCallback(void* context, int16_t* output, unsigned frames);
    // Never waits for the device: a queue plays into silence until one opens.
    void Attach(QNBAudioQueue* queue);
    void Detach(QNBAudioQueue* queue);
    // Wakes the callback thread; never blocks.
    void Signal();
    // Lock held: waits until no callback of the queue runs, unless this is the callback
    // thread (a queue stopped or disposed of from its own callback).
    void WaitUntilNotDelivering(QNBAudioQueue* queue, std::unique_lock<std::mutex>& lock);
    void CallbackThreadMain();

    void DeviceThreadMain();
    // Device thread, device mutex held through `lock` (released while the device opens).
    void TryDevice(std::unique_lock<std::mutex>& lock);
    void DeviceFailed(const std::string& whyNot);
    // Device thread, without the device mutex: mixes the frames due since the silence
    // began into nothing, as a device would ask for them.
    void PlayIntoSilence();

    std::unique_ptr<IAudioDevice> mDevice;
    const DeviceRetry mRetry;

    // The device's state, the device thread's wake-ups and the tries.
    std::mutex mDeviceMutex;
    std::condition_variable mDeviceWake;
    std::condition_variable mDeviceTried;
    bool mDeviceOpen = false;
    bool mDeviceWanted = false; // a queue came since the last look
    bool mDeviceStopping = false;
    int mDeviceTries = 0;
    Clock::time_point mNextTry{};
    std::chrono::milliseconds mRetryWait{0};
    bool mOutageLogged = false; // the log heard that sound is gone, and not yet that it is back
    std::stop_source mDeviceStop; // a try under way ends with the mixer
    std::thread mDeviceThread;
    // Device thread only: where the silent playing stands.
    bool mSilent = false;
    Clock::time_point mSilenceStart{};
    uint64_t mSilentFrames = 0;
    std::array<int32_t, 2 * kBlockFrames> mSilentMix{};

    std::mutex mLock; // the queues, their buffers and their events
    std::vector<QNBAudioQueue*> mQueues;
    QNBAudioQueue* mDelivering = nullptr;
    std::condition_variable mDelivered;
    std::array<int32_t, 2 * kBlockFrames> mMix{}; // device thread only

    std::binary_semaphore mWake{0};
    std::atomic<bool> mSignalled{false};
    std::atomic<bool> mStopping{false};
    std::thread mCallbackThread;
};
