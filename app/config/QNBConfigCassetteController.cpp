#include "app/config/QNBConfigCassetteController.h"

#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

#include "app/config/QNBConfigDataSource.h"
#include "app/config/QNBConfigurationPanelController.h"
#include "app/configuration/QNBConfiguration.h"
#include "ui_QNBConfigCassetteController.h"

namespace {

constexpr int kMaximumThreshold = 127;

} // namespace

double QNBConfigCassetteController::VolumeFromThreshold(int threshold)
{
    return std::clamp((1.0 - double(threshold) / kMaximumThreshold) * 100.0, 0.0, 100.0);
}

int QNBConfigCassetteController::ThresholdFromVolume(double volume)
{
    return std::clamp(int((1.0 - volume / 100.0) * kMaximumThreshold + 0.5), 0, kMaximumThreshold);
}

QNBConfigCassetteController::QNBConfigCassetteController(QNBConfiguration& configuration,
                                                         QNBConfigurationPanelController& mainController, int, int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigCassette>())
{
    mUi->setupUi(mView);
    mOriginalConnectedValue = mConfiguration.FixedDevice(0).GetDeviceType() == QNBDeviceCassette;
    mUi->mCassetteConnected->setChecked(mOriginalConnectedValue);
    mUi->mVolumeSlider->setValue(sliderPosition(VolumeFromThreshold(mConfiguration.GetCassetteInAmpThreshold())));
    showVolume();
    // The cassette port is timed by the 1 MHz processor clock.
    if (mConfiguration.Get6502MHz() == 1) {
        mUi->mSpeedWarning->hide();
    } else {
        mUi->mCassetteConnected->setChecked(false);
        mUi->mCassetteConnected->setEnabled(false);
        mUi->mRestartWarning->hide();
    }
    enableDisable();
    connect(mUi->mCassetteConnected, &QCheckBox::clicked, this, [this] { onConnected(); });
    connect(mUi->mDefaultButton, &QPushButton::clicked, this, [this] { onDefaultButton(); });
    connect(mUi->mVolumeSlider, &QSlider::valueChanged, this, [this] { onVolumeChanged(); });
}

QNBConfigCassetteController::~QNBConfigCassetteController() = default;

// The slider runs in tenths of a percent, finer than the threshold's 128 steps, so that
// every threshold comes back from the slider as it went in.
double QNBConfigCassetteController::sliderVolume() const
{
    return mUi->mVolumeSlider->value() * 100.0 / mUi->mVolumeSlider->maximum();
}

int QNBConfigCassetteController::sliderPosition(double volume) const
{
    return int(std::lround(volume * mUi->mVolumeSlider->maximum() / 100.0));
}

void QNBConfigCassetteController::showVolume()
{
    mUi->mVolumeText->setNum(int(sliderVolume() + 0.5));
}

void QNBConfigCassetteController::enableDisable()
{
    const bool connected = mUi->mCassetteConnected->isChecked();
    mUi->mVolumeSlider->setEnabled(connected);
    const int defaultPosition = sliderPosition(VolumeFromThreshold(AIIPrefs::DefaultCassetteInAmpThreshold()));
    mUi->mDefaultButton->setEnabled(connected && mUi->mVolumeSlider->value() != defaultPosition);
}

void QNBConfigCassetteController::onConnected()
{
    const bool connected = mUi->mCassetteConnected->isChecked();
    mMainController.applyChoiceRule(!connected, connected, mOriginalConnectedValue);
    enableDisable();
}

void QNBConfigCassetteController::onDefaultButton()
{
    {
        const QSignalBlocker quiet(mUi->mVolumeSlider);
        mUi->mVolumeSlider->setValue(sliderPosition(VolumeFromThreshold(AIIPrefs::DefaultCassetteInAmpThreshold())));
    }
    showVolume();
    enableDisable();
}

void QNBConfigCassetteController::onVolumeChanged()
{
    showVolume();
    enableDisable();
}

std::unique_ptr<QNBConfigurableItem> QNBConfigCassetteController::commitConfiguration()
{
    mConfiguration.SetCassetteInAmpThreshold(ThresholdFromVolume(sliderVolume()));
    const bool connected = mUi->mCassetteConnected->isChecked();
    if (connected == mOriginalConnectedValue)
        return nullptr;
    QNBFixedDeviceConfig recorder;
    recorder.SetDeviceType(connected ? QNBDeviceCassette : QNBDeviceNone);
    mConfiguration.SetFixedDevice(0, recorder);
    return QNBConfigDataSource::makeCassetteItem(recorder.GetDeviceType());
}
