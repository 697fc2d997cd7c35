#pragma once

#include <atomic>

#include "app/sound/QNBSoundPlayer.h"
#include "platform/HostServices.h"

class UserDefaults;

// The services the application installs with ApplicationServices::Install: the user
// defaults' switches, the sound effects and alerts for exceptions.
class QuenbyApplicationServices : public IApplicationServices {
public:
    explicit QuenbyApplicationServices(UserDefaults& defaults);

    // Any thread. The switch is not stored: every launch starts with it on.
    bool soundEffectsEnabled() override { return mSoundEffectsEnabled; }
    void setSoundEffectsEnabled(bool enabled) { mSoundEffectsEnabled = enabled; }
    // Any thread: the defaults answer from their cache.
    bool BoolDefault(const std::string& name) override;
    // A one-shot AIFF resource, played once; one that plays already is left alone.
    void PlaySound(const std::string& resource) override;
    void StopSound(const std::string& resource) override;
    // A QNBSoundRepeater on the application's sound output.
    std::unique_ptr<ISoundRepeater> CreateSoundRepeater(ISoundRepeaterOwner* owner) override;
    // Any thread: a critical alert with the exception's text, shown on the main thread;
    // the caller never waits for the user.
    void Alert(const KXException& error, const std::weak_ptr<IMachineDocument>& about = {}) override;

private:
    UserDefaults& mDefaults;
    std::atomic<bool> mSoundEffectsEnabled{true};
    QNBSoundPlayer mSoundPlayer;
};
