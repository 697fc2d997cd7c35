#include "app/sound/QNBSoundPlayer.h"

#include <cstring>
#include <syslog.h>

#include "app/sound/QNBAudioMixer.h"
#include "platform/AppFolders.h"

QNBSoundPlayer::QNBSoundPlayer() : QNBSoundPlayer(QNBAudioMixer::Shared()) {}

QNBSoundPlayer::QNBSoundPlayer(QNBAudioMixer& mixer) : mMixer(mixer) {}

// The queues go first: their callbacks come back into this object.
QNBSoundPlayer::~QNBSoundPlayer()
{
    for (auto& [name, sound] : mSounds)
        sound.queue.reset();
}

bool QNBSoundPlayer::Play(const std::string& resource)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Sound& entry = mSounds[resource];
    if (!entry.loaded) {
        entry.loaded = true;
        std::string error;
        entry.sound = AIFFSound::Load(AppFolders::ResourcePath(resource), error);
        if (!entry.sound)
            syslog(LOG_WARNING, "The sound \"%s\" cannot be played: %s.", resource.c_str(), error.c_str());
    }
    if (!entry.sound || (entry.queue && entry.queue->IsRunning()))
        return false;
    // A fresh queue each time: the last one's buffer may not be handed back yet.
    entry.queue.reset();
    const std::vector<int16_t>& samples = entry.sound->samples;
    const uint64_t bytes = 2 * uint64_t(samples.size());
    std::unique_ptr<QNBAudioQueue> queue = QNBAudioQueue::Create(mMixer, {entry.sound->sampleRate, 16}, *this);
    QNBAudioQueueBuffer* buffer = queue && bytes <= UINT32_MAX ? queue->AllocateBuffer(uint32_t(bytes)) : nullptr;
    if (!buffer)
        return false;
    std::memcpy(buffer->data, samples.data(), bytes);
    buffer->byteSize = uint32_t(bytes);
    if (!queue->Enqueue(*buffer))
        return false;
    queue->Start();
    // Stops by itself after the last sample.
    queue->Stop(false);
    entry.queue = std::move(queue);
    return true;
}

void QNBSoundPlayer::Stop(const std::string& resource)
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto found = mSounds.find(resource);
    if (found != mSounds.end() && found->second.queue)
        found->second.queue->Stop(true);
}

bool QNBSoundPlayer::IsPlaying(const std::string& resource)
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto found = mSounds.find(resource);
    return found != mSounds.end() && found->second.queue && found->second.queue->IsRunning();
}
