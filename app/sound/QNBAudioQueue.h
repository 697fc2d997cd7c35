#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QNBAudioMixer;
class QNBAudioQueue;

// Mono linear PCM: 8-bit samples unsigned around 128, 16-bit ones signed in the host's byte
// order.
struct QNBAudioFormat {
    double sampleRate = 44100.0;
    int bitsPerSample = 16;
};

// One buffer of a queue. The client fills data with byteSize bytes and enqueues it; the
// queue hands it back through BufferDone. The client touches it only while it is not
// queued; a buffer handed back may be filled and enqueued again from the callback.
class QNBAudioQueueBuffer {
public:
    uint8_t* const data;
    const uint32_t capacity;
    uint32_t byteSize = 0;
    int userData = 0;

    QNBAudioQueueBuffer(std::unique_ptr<uint8_t[]> store, uint32_t capacity)
        : data(store.get()), capacity(capacity), mStore(std::move(store)) {}

private:
    friend class QNBAudioQueue;
    enum class State { Idle, Queued, Returning };
    std::unique_ptr<uint8_t[]> mStore;
    State mState = State::Idle; // mixer lock
};

// What a queue tells its client, on the mixer's callback thread (never on the device's
// thread, so a callback may take locks, even the machine lock). Callbacks of all queues
// share that thread: they must be short.
class IAudioQueueClient {
public:
    virtual ~IAudioQueueClient() = default;
    // The buffer has played.
    virtual void BufferDone(QNBAudioQueue& queue, QNBAudioQueueBuffer& buffer) = 0;
    // The queue began to play, or stopped after playing out (an immediate stop tells
    // nothing: its caller knows).
    virtual void RunningChanged(QNBAudioQueue&, bool /*running*/) {}
};

// Our stand-in for an audio output queue: buffers of samples played in the order they were
// enqueued, started and stopped, mixed by the mixer into the host's device. A queue that
// runs out of buffers plays silence until the next one arrives.
class QNBAudioQueue {
public:
    static constexpr int kMaxBuffers = 4;
    static constexpr double kMinRate = 1000.0;
    static constexpr double kMaxRate = 192000.0;

    // A stopped queue at full volume, centred; null when the format is not one above (8 or
    // 16 bits, kMinRate to kMaxRate). Without a sound device it plays into silence.
    static std::unique_ptr<QNBAudioQueue> Create(QNBAudioMixer& mixer, const QNBAudioFormat& format,
                                                 IAudioQueueClient& client);
    // Disposes of the queue at once: it leaves the mixer before it is freed, and returns
    // once no callback of it runs, except when called from its own callback.
    ~QNBAudioQueue();
    QNBAudioQueue(const QNBAudioQueue&) = delete;
    QNBAudioQueue& operator=(const QNBAudioQueue&) = delete;

    // Owned by the queue; null when out of memory or all kMaxBuffers are made.
    QNBAudioQueueBuffer* AllocateBuffer(uint32_t capacity);
    // False for a buffer of another queue or one that is queued or not yet handed back.
    bool Enqueue(QNBAudioQueueBuffer& buffer);
    void Start();
    // Immediate: silence at once; every buffer is free again without a callback, no callback
    // follows, and the call returns once none of this queue runs (except when made from
    // one). Otherwise the queued buffers play out first and the queue stops after the last.
    void Stop(bool immediate);
    // -1 left, 0 centre (both sides at full level), +1 right.
    void SetPan(double pan);
    void SetVolume(double volume);
    // Started and not yet stopped (a queue that plays out its last buffers runs).
    bool IsRunning();
    // Waiting to be played (or playing).
    bool IsQueued(const QNBAudioQueueBuffer& buffer);

private:
    friend class QNBAudioMixer;
    enum class State { Stopped, Starting, Running, Stopping };
    // A buffer handed back, or (buffer null) a change of the running state.
    struct Event {
        QNBAudioQueueBuffer* buffer;
        bool running;
    };

    QNBAudioQueue(QNBAudioMixer& mixer, const QNBAudioFormat& format, IAudioQueueClient& client);

    // The mixer lock is held by the callers of these.
    void MixLocked(int32_t* mix, unsigned frames);
    template <int Bits>
    unsigned MixBuffer(const QNBAudioQueueBuffer& buffer, uint32_t frames, int32_t* mix, unsigned count);
    void ReturnLocked(QNBAudioQueueBuffer& buffer);
    void DropAllLocked();
    void PostRunningLocked(bool running);
    void UpdateGainsLocked();
    bool HasEventsLocked() const { return mEventCount != 0; }
    Event PopEventLocked();

    QNBAudioMixer& mMixer;
    IAudioQueueClient& mClient;
    const int mBytesPerFrame;
    // Source frames per output frame, 32.32 fixed point: exactly 1 at the device's rate.
    const uint64_t mStep;
    std::vector<std::unique_ptr<QNBAudioQueueBuffer>> mBuffers;

    // Everything below is guarded by the mixer lock.
    State mState = State::Stopped;
    double mPan = 0.0;
    double mVolume = 1.0;
    int32_t mLeftGain = 0;  // Q15
    int32_t mRightGain = 0; // Q15
    std::array<QNBAudioQueueBuffer*, kMaxBuffers> mQueued{};
    unsigned mQueuedCount = 0;
    uint64_t mPosition = 0; // in the first queued buffer, in source frames, 32.32
    // Each buffer is in here at most once and running changes never follow each other (the
    // later replaces the earlier), so twice the buffers and one more always fit.
    std::array<Event, 2 * kMaxBuffers + 1> mEvents{};
    unsigned mEventCount = 0;
};
