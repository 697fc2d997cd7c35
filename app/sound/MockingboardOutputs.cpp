#include "app/sound/MockingboardOutputs.h"

#include <memory>

#include "app/sound/QNBAudioMixer.h"
#include "app/sound/QNBSpeakerImplementer.h"
#include "core/AIIComputer.h"
#include "core/AIIPrefs.h"

namespace {

constexpr int kPanLeft = 1;
constexpr int kPanRight = 2;
constexpr int kOutputs = 6; // two chips of three voices

} // namespace

bool CreateMockingboardOutputs(AIIComputer& computer, int slot)
{
    return CreateMockingboardOutputs(computer, slot, QNBAudioMixer::Shared());
}

bool CreateMockingboardOutputs(AIIComputer& computer, int slot, QNBAudioMixer& mixer)
{
    std::unique_ptr<IAIIAudio> made[kOutputs];
    for (int i = 0; i < kOutputs; ++i)
        made[i] = std::make_unique<QNBSpeakerImplementer>(16, i < 3 ? kPanLeft : kPanRight,
                                                          AIIPrefs::MockingboardSampleRate, mixer);
    IAIIAudio* outputs[kOutputs];
    for (int i = 0; i < kOutputs; ++i)
        outputs[i] = made[i].release();
    const bool attached = computer.AttachMockingboardAudio(outputs, slot);
    // On success the card holds them all; on failure it has set the ones it deleted to null.
    if (!attached)
        for (IAIIAudio* output : outputs)
            delete output;
    return attached;
}
