#include "app/services/ApplicationServices.h"

#include "app/sound/QNBSoundRepeater.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadAlerter.h"
#include "platform/UserDefaults.h"

QuenbyApplicationServices::QuenbyApplicationServices(UserDefaults& defaults) : mDefaults(defaults) {}

bool QuenbyApplicationServices::BoolDefault(const std::string& name) { return mDefaults.boolForKey(name); }

void QuenbyApplicationServices::PlaySound(const std::string& resource) { mSoundPlayer.Play(resource); }

void QuenbyApplicationServices::StopSound(const std::string& resource) { mSoundPlayer.Stop(resource); }

std::unique_ptr<ISoundRepeater> QuenbyApplicationServices::CreateSoundRepeater(ISoundRepeaterOwner* owner)
{
    return std::make_unique<QNBSoundRepeater>(owner);
}

void QuenbyApplicationServices::Alert(const KXException& error, const std::weak_ptr<IMachineDocument>& about)
{
    QNBAlertOnMainThread().showCriticalAlert(LocalizedTextForException(error), about);
}
