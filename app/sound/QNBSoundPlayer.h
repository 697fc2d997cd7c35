#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/sound/AIFFSound.h"
#include "app/sound/QNBAudioQueue.h"

class QNBAudioMixer;

// Plays the application's short AIFF sounds once each ("Disk Insertion.aiff", "Move
// arm.aiff", "PopOn2.aiff" ...). Each sound is read from the resources once and kept; a
// sound that plays already is not started again, and Stop ends it at once.
class QNBSoundPlayer final : private IAudioQueueClient {
public:
    QNBSoundPlayer();
    explicit QNBSoundPlayer(QNBAudioMixer& mixer);
    ~QNBSoundPlayer() override;

    // False when the sound plays already, cannot be read (reported to the system log
    // once) or cannot be played.
    bool Play(const std::string& resource);
    void Stop(const std::string& resource);
    bool IsPlaying(const std::string& resource);

private:
    struct Sound {
        bool loaded = false;
        std::optional<AIFFSound> sound;
        std::unique_ptr<QNBAudioQueue> queue;
    };

    // The sound plays out by itself: nothing to do when its buffer comes back.
    void BufferDone(QNBAudioQueue&, QNBAudioQueueBuffer&) override {}

    QNBAudioMixer& mMixer;
    std::mutex mMutex;
    std::map<std::string, Sound> mSounds;
};
