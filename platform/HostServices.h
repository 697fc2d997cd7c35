#pragma once

#include <memory>
#include <string>
#include <vector>

class KXException;
class ISoundRepeater;
class QWidget;

// What the disk media call of the machine document and the application; the application
// layer implements these, tests use the recording fakes of RecordingHostServices.h.

// The owning machine document, held weakly by diskettes and drives.
class IMachineDocument {
public:
    virtual ~IMachineDocument() = default;
    // The document closed with its machine state saved: a mounted folder stays locked,
    // because restoring that state expects it so.
    virtual bool EndedWithSavedState() { return false; }
    // Where each inserted diskette and hard disk comes from: a URL, or a plain file path.
    virtual std::vector<std::string> URLsOfMountedDisks() { return {}; }
    // The window an alert about this machine shows over (AlertRequest::window); main thread.
    virtual QWidget* alertWindow() { return nullptr; }

    // A saved machine state no longer matches the disks it names.
    virtual void invalidateSavedMachineState() = 0;
};

// The window of the machine, if it is still there, for an alert about it that shows now;
// null leaves the alert in the middle of the screen. Main thread.
inline QWidget* AlertWindowOf(const std::weak_ptr<IMachineDocument>& machine)
{
    const std::shared_ptr<IMachineDocument> document = machine.lock();
    return document ? document->alertWindow() : nullptr;
}

// The machine lock of the emulated computer (the processor holds it while it runs).
class IMachineLock {
public:
    virtual ~IMachineLock() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual bool IsFrozen() = 0;
};

class MachineLockGuard {
public:
    explicit MachineLockGuard(IMachineLock& lock) : mLock(lock) { mLock.Lock(); }
    ~MachineLockGuard() { mLock.Unlock(); }
    MachineLockGuard(const MachineLockGuard&) = delete;
    MachineLockGuard& operator=(const MachineLockGuard&) = delete;

private:
    IMachineLock& mLock;
};

// Asked by a looping sound whether it must go on (on the audio thread).
class ISoundRepeaterOwner {
public:
    virtual ~ISoundRepeaterOwner() = default;
    virtual bool ShouldRepeatSound(ISoundRepeater* repeater) = 0;
};

// A sound that loops while its owner says so.
class ISoundRepeater {
public:
    virtual ~ISoundRepeater() = default;
    // A raw resource of 16-bit mono samples.
    virtual void Play(const std::string& resource, double sampleRate) = 0;
    virtual void Stop() = 0;
    // After this the owner is never asked again.
    virtual void DetachOwner() = 0;
};

// The application's switches, sounds and alerts.
class IApplicationServices {
public:
    virtual ~IApplicationServices() = default;
    virtual bool soundEffectsEnabled() = 0;
    // The user default of that name ("DiskDriveSound").
    virtual bool BoolDefault(const std::string& name) = 0;
    // A one-shot sound resource ("Disk Insertion.aiff"); called on the main thread.
    virtual void PlaySound(const std::string& resource) = 0;
    virtual void StopSound(const std::string& resource) = 0;
    virtual std::unique_ptr<ISoundRepeater> CreateSoundRepeater(ISoundRepeaterOwner* owner) = 0;
    // The error's text in a critical alert, handed to the main thread; one about a machine
    // shows over its window (AlertRequest::window).
    virtual void Alert(const KXException& error, const std::weak_ptr<IMachineDocument>& about = {}) = 0;
};

// The installed application services; silent ones until the application installs its own.
class ApplicationServices {
public:
    static IApplicationServices& Current();
    static void Install(IApplicationServices* services);
};
