#include "app/config/QNBConfigSpeakerController.h"

#include <cmath>

#include "app/configuration/QNBConfiguration.h"
#include "ui_QNBConfigSpeakerController.h"

QNBConfigSpeakerController::QNBConfigSpeakerController(QNBConfiguration& configuration,
                                                       QNBConfigurationPanelController& mainController, int, int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigSpeaker>())
{
    mUi->setupUi(mView);
    const double volume = mConfiguration.GetSpeakerVolume();
    mShownVolume = std::isfinite(volume) ? int(std::lround(volume * mUi->mVolumeSlider->maximum())) : 0;
    mUi->mVolumeSlider->setValue(mShownVolume);
    if (mConfiguration.Get6502MHz() != 1)
        mUi->mVolumeSlider->setEnabled(false);
    else
        mUi->mSoundWarning->hide();
}

QNBConfigSpeakerController::~QNBConfigSpeakerController() = default;

std::unique_ptr<QNBConfigurableItem> QNBConfigSpeakerController::commitConfiguration()
{
    if (mUi->mVolumeSlider->value() != mShownVolume)
        mConfiguration.SetSpeakerVolume(float(mUi->mVolumeSlider->value()) / float(mUi->mVolumeSlider->maximum()));
    return nullptr;
}
