#pragma once

#include "core/KXException.h"
#include "platform/HostServices.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Fakes for tests: each records what it was told.

class RecordingDocument : public IMachineDocument {
public:
    bool EndedWithSavedState() override { return endedWithSavedState; }
    std::atomic<bool> endedWithSavedState{false};
    std::vector<std::string> mountedDisks;
    std::vector<std::string> URLsOfMountedDisks() override { return mountedDisks; }

    void invalidateSavedMachineState() override { ++invalidations; }
    std::atomic<int> invalidations{0};
};

// A recursive machine lock that counts its holding depth per thread, so a test can assert
// that nothing waits (for a flush, for a file) while the lock is held.
class CountingMachineLock : public IMachineLock {
public:
    void Lock() override
    {
        mMutex.lock();
        ++Depth();
    }
    void Unlock() override
    {
        --Depth();
        mMutex.unlock();
    }
    bool IsFrozen() override { return frozen; }
    // How deep the calling thread holds the lock.
    static int& Depth()
    {
        thread_local int depth = 0;
        return depth;
    }
    std::atomic<bool> frozen{false};

private:
    std::recursive_mutex mMutex;
};

class RecordingSoundRepeater : public ISoundRepeater {
public:
    explicit RecordingSoundRepeater(std::vector<std::string>& log, std::mutex& mutex, ISoundRepeaterOwner* owner)
        : owner(owner), mLog(log), mMutex(mutex) {}
    void Play(const std::string& resource, double) override { Record("repeat " + resource); }
    void Stop() override { Record("repeat stop"); }
    void DetachOwner() override { owner = nullptr; }
    ISoundRepeaterOwner* owner;

private:
    void Record(const std::string& event)
    {
        std::lock_guard lock(mMutex);
        mLog.push_back(event);
    }
    std::vector<std::string>& mLog;
    std::mutex& mMutex;
};

class RecordingApplication : public IApplicationServices {
public:
    bool soundEffectsEnabled() override { return soundEffects; }
    bool BoolDefault(const std::string& name) override { return name == "DiskDriveSound" && diskDriveSound; }
    void PlaySound(const std::string& resource) override { Record("play " + resource); }
    void StopSound(const std::string& resource) override { Record("stop " + resource); }
    std::unique_ptr<ISoundRepeater> CreateSoundRepeater(ISoundRepeaterOwner* owner) override
    {
        auto repeater = std::make_unique<RecordingSoundRepeater>(mEvents, mMutex, owner);
        repeaters.push_back(repeater.get());
        return repeater;
    }
    void Alert(const KXException& error, const std::weak_ptr<IMachineDocument>& about = {}) override
    {
        std::lock_guard lock(mMutex);
        mEvents.push_back("alert " + error.Describe());
        mAlertsAbout.push_back(about.lock().get());
    }

    std::vector<std::string> Events()
    {
        std::lock_guard lock(mMutex);
        return mEvents;
    }
    // The machine each alert was about, in their order (null: none, or gone by then).
    std::vector<const IMachineDocument*> AlertsAbout()
    {
        std::lock_guard lock(mMutex);
        return mAlertsAbout;
    }
    void ClearEvents()
    {
        std::lock_guard lock(mMutex);
        mEvents.clear();
        mAlertsAbout.clear();
    }

    std::atomic<bool> soundEffects{true};
    std::atomic<bool> diskDriveSound{true};
    std::vector<RecordingSoundRepeater*> repeaters;

private:
    void Record(const std::string& event)
    {
        std::lock_guard lock(mMutex);
        mEvents.push_back(event);
    }
    std::mutex mMutex;
    std::vector<std::string> mEvents;
    std::vector<const IMachineDocument*> mAlertsAbout;
};
