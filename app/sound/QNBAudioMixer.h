#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "app/sound/IAudioDevice.h"

class QNBAudioQueue;

// The one sound output of the application: every queue (speaker and sound-card sinks,
// looping and one-shot sounds) is mixed into one stereo device. The device's callback only
// copies and adds samples under the mixer lock: it never allocates, never takes another
// lock and never touches a file. What the queues tell their clients goes to a callback
// thread of the mixer, which the device's callback wakes without waiting.
class QNBAudioMixer {
public:
    static constexpr int kSampleRate = 44100;
    // Frames mixed under one holding of the lock.
    static constexpr unsigned kBlockFrames = 1024;

    explicit QNBAudioMixer(std::unique_ptr<IAudioDevice> device);
    // Every queue must be gone.
    ~QNBAudioMixer();
    QNBAudioMixer(const QNBAudioMixer&) = delete;
    QNBAudioMixer& operator=(const QNBAudioMixer&) = delete;

    // The application's mixer on SDL's device, opened when the first queue is made.
    static QNBAudioMixer& Shared();

    // The device's callback: `frames` interleaved stereo frames.
    void Render(int16_t* output, unsigned frames);
    // The part of Render done under the lock: adds up to kBlockFrames frames of every
    // running queue into mix (interleaved stereo, 32-bit).
    void MixBlock(int32_t* mix, unsigned frames);

    size_t QueueCount();
    // Returns once every callback due so far has been delivered (tests, benchmarks).
    void WaitForCallbacks();

private:
    friend class QNBAudioQueue;

    static void RenderCallback(void* context, int16_t* output, unsigned frames);
    // Opens the device with the first queue; false when it cannot be opened.
    bool Attach(QNBAudioQueue* queue);
    void Detach(QNBAudioQueue* queue);
    // Wakes the callback thread; never blocks.
    void Signal();
    // Lock held: waits until no callback of the queue runs, unless this is the callback
    // thread (a queue stopped or disposed of from its own callback).
    void WaitUntilNotDelivering(QNBAudioQueue* queue, std::unique_lock<std::mutex>& lock);
    void CallbackThreadMain();

    std::unique_ptr<IAudioDevice> mDevice;
    std::mutex mDeviceMutex; // opening the device
    bool mDeviceOpen = false;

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
