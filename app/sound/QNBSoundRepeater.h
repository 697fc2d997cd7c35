#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/sound/QNBAudioQueue.h"
#include "core/KXMutex.h"
#include "platform/HostServices.h"

class QNBAudioMixer;

// Loops one short raw sound (a turning diskette, a print head) for as long as its owner
// wants it. Two buffers each hold the whole file: while one plays, the owner is asked about
// the other on the mixer's callback thread, so its answer may take the machine lock, and
// the sound goes on without a gap. A false answer stops the sound at once.
class QNBSoundRepeater final : public ISoundRepeater, private IAudioQueueClient {
public:
    explicit QNBSoundRepeater(ISoundRepeaterOwner* owner);
    QNBSoundRepeater(ISoundRepeaterOwner* owner, QNBAudioMixer& mixer);
    // Detaches the owner and stops.
    ~QNBSoundRepeater() override;

    // A raw file of mono samples (16-bit ones signed in the host's byte order): true when
    // it now plays; false when a sound plays already or the file or the output fails.
    bool Play(const std::string& path, int bitsPerSample, double sampleRate);
    // The application's resource of that name, 16-bit.
    void Play(const std::string& resource, double sampleRate) override;
    void Stop() override;
    // After this the owner is never asked again, even by a callback already waiting.
    void DetachOwner() override;

private:
    // The largest sound we load: seconds of sound, where the loops last a fraction of one.
    static constexpr uint32_t kMaxFileBytes = 16u << 20;

    struct QNBAudioElements {
        std::unique_ptr<QNBAudioQueue> queue;
        std::array<QNBAudioQueueBuffer*, 2> buffers{};
    };

    bool CreateQueue(int bitsPerSample, double sampleRate);
    bool LoadSound(const std::string& path);
    // The file's bytes, read at its first use; null when it cannot be read, is empty or too long.
    static std::shared_ptr<const std::vector<uint8_t>> SoundFile(const std::string& path);
    // The lock is held once by the caller; it is let go while the queue stops and goes, so
    // that a callback waiting for it can finish.
    void StopLocked();
    void BufferDone(QNBAudioQueue& queue, QNBAudioQueueBuffer& buffer) override;

    ISoundRepeaterOwner* mOwner;
    KXMutex mLock; // the owner and the audio elements
    QNBAudioElements mElements;
    QNBAudioMixer& mMixer;
};
