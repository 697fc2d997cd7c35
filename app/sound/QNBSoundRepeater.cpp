#include "app/sound/QNBSoundRepeater.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <syslog.h>
#include <vector>

#include "app/sound/QNBAudioMixer.h"
#include "platform/AppFolders.h"
#include "platform/PlatformFiles.h"

QNBSoundRepeater::QNBSoundRepeater(ISoundRepeaterOwner* owner) : QNBSoundRepeater(owner, QNBAudioMixer::Shared()) {}

QNBSoundRepeater::QNBSoundRepeater(ISoundRepeaterOwner* owner, QNBAudioMixer& mixer) : mOwner(owner), mMixer(mixer)
{
}

QNBSoundRepeater::~QNBSoundRepeater() { DetachOwner(); }

bool QNBSoundRepeater::Play(const std::string& path, int bitsPerSample, double sampleRate)
{
    KXMutexLocker lock(mLock);
    if (mElements.queue)
        return false;
    if (!CreateQueue(bitsPerSample, sampleRate))
        return false;
    if (!LoadSound(path)) {
        mElements = {};
        return false;
    }
    if (!mElements.queue->Enqueue(*mElements.buffers[0]) || !mElements.queue->Enqueue(*mElements.buffers[1])) {
        StopLocked();
        return false;
    }
    mElements.queue->Start();
    return true;
}

void QNBSoundRepeater::Play(const std::string& resource, double sampleRate)
{
    Play(AppFolders::ResourcePath(resource), 16, sampleRate);
}

bool QNBSoundRepeater::CreateQueue(int bitsPerSample, double sampleRate)
{
    mElements.queue = QNBAudioQueue::Create(mMixer, {sampleRate, bitsPerSample}, *this);
    if (!mElements.queue)
        return false;
    mElements.queue->SetPan(0.0);
    mElements.queue->SetVolume(1.0);
    return true;
}

std::shared_ptr<const std::vector<uint8_t>> QNBSoundRepeater::SoundFile(const std::string& path)
{
    // Read once each, a file that fails too: a drive starts its loop at every turn of its
    // motor, on the main thread, which a slow disk would hold up each time.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> files;
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = files.find(path);
    if (found != files.end())
        return found->second;
    bool longer = false;
    std::optional<std::vector<uint8_t>> read = PlatformFiles::ReadFile(path, size_t(kMaxFileBytes), longer);
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    // An empty loop would ask its owner over and over without playing anything.
    if (read && !longer && !read->empty())
        bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*read));
    else
        syslog(LOG_WARNING, "The sound \"%s\" cannot be read or is empty or too long.", path.c_str());
    files.emplace(path, bytes);
    return bytes;
}

bool QNBSoundRepeater::LoadSound(const std::string& path)
{
    const std::shared_ptr<const std::vector<uint8_t>> bytes = SoundFile(path);
    if (!bytes)
        return false;
    for (int i = 0; i < 2; ++i) {
        QNBAudioQueueBuffer* buffer = mElements.queue->AllocateBuffer(uint32_t(bytes->size()));
        if (!buffer)
            return false;
        buffer->byteSize = uint32_t(bytes->size());
        buffer->userData = i;
        std::memcpy(buffer->data, bytes->data(), bytes->size());
        mElements.buffers[i] = buffer;
    }
    return true;
}

void QNBSoundRepeater::Stop()
{
    KXMutexLocker lock(mLock);
    StopLocked();
}

void QNBSoundRepeater::DetachOwner()
{
    KXMutexLocker lock(mLock);
    mOwner = nullptr;
    StopLocked();
}

void QNBSoundRepeater::StopLocked()
{
    if (!mElements.queue)
        return;
    // Cleared first: a callback that gets the lock meanwhile finds no current queue. The
    // stop and the disposal both wait for a callback of the queue under way, which may be
    // waiting for this lock.
    std::unique_ptr<QNBAudioQueue> queue = std::move(mElements.queue);
    mElements = {};
    mLock.Unlock();
    queue->Stop(true);
    queue.reset();
    mLock.Lock();
}

void QNBSoundRepeater::BufferDone(QNBAudioQueue& queue, QNBAudioQueueBuffer& buffer)
{
    KXMutexLocker lock(mLock);
    if (!mOwner || &queue != mElements.queue.get())
        return;
    if (mOwner->ShouldRepeatSound(this)) {
        buffer.byteSize = buffer.capacity;
        if (queue.Enqueue(buffer))
            return;
    }
    // Here neither the stop nor the disposal waits (this is the queue's callback), so the
    // lock stays held: a destructor waiting for it must not free the lock while this
    // thread still has to take it back.
    std::unique_ptr<QNBAudioQueue> current = std::move(mElements.queue);
    mElements = {};
    current->Stop(true);
    current.reset();
}
