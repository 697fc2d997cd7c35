#include "platform/HostServices.h"

#include <atomic>

namespace {

class NullSoundRepeater : public ISoundRepeater {
public:
    void Play(const std::string&, double) override {}
    void Stop() override {}
    void DetachOwner() override {}
};

// No sounds until the audio layer exists; alerts go nowhere without a user interface.
class NullApplicationServices : public IApplicationServices {
public:
    bool soundEffectsEnabled() override { return false; }
    bool BoolDefault(const std::string&) override { return false; }
    void PlaySound(const std::string&) override {}
    void StopSound(const std::string&) override {}
    std::unique_ptr<ISoundRepeater> CreateSoundRepeater(ISoundRepeaterOwner*) override
    {
        return std::make_unique<NullSoundRepeater>();
    }
    void Alert(const KXException&, const std::weak_ptr<IMachineDocument>&) override {}
};

std::atomic<IApplicationServices*> gInstalledServices{nullptr};

}  // namespace

IApplicationServices& ApplicationServices::Current()
{
    if (IApplicationServices* installed = gInstalledServices.load())
        return *installed;
    static NullApplicationServices services;
    return services;
}

void ApplicationServices::Install(IApplicationServices* services) { gInstalledServices.store(services); }
