#include "app/config/QNBConfigCPUController.h"

#include <QButtonGroup>
#include <QSignalBlocker>

#include <algorithm>

#include "app/config/QNBConfigurationPanelController.h"
#include "app/configuration/QNBConfiguration.h"
#include "platform/LocalizedStrings.h"
#include "ui_QNBConfigCPUController.h"

namespace {

constexpr int kRegularSpeed = 0;
constexpr int kFasterSpeed = 1;

} // namespace

QNBConfigCPUController::QNBConfigCPUController(QNBConfiguration& configuration,
                                               QNBConfigurationPanelController& mainController, int, int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigCPU>())
{
    mUi->setupUi(mView);
    mProcessorChoice = new QButtonGroup(mView);
    mProcessorChoice->addButton(mUi->mProcessor6502, 0);
    mProcessorChoice->addButton(mUi->mProcessor65C02, 1);
    mProcessorSpeedChoice = new QButtonGroup(mView);
    mProcessorSpeedChoice->addButton(mUi->mSpeedRegular, kRegularSpeed);
    mProcessorSpeedChoice->addButton(mUi->mSpeedFaster, kFasterSpeed);

    mLastSelectedCPUTypeTag = mConfiguration.GetMainProcessorType();
    if (QAbstractButton* cell = mProcessorChoice->button(mLastSelectedCPUTypeTag))
        cell->setChecked(true);
    mLastSelectedCPUSpeed = mConfiguration.Get6502MHz();
    mProcessorSpeedChoice->button(mLastSelectedCPUSpeed == 1 ? kRegularSpeed : kFasterSpeed)->setChecked(true);
    mUi->mSpeedStepper->setMaximum(std::max(mUi->mSpeedStepper->maximum(), mLastSelectedCPUSpeed));
    mUi->mSpeedStepper->setValue(mLastSelectedCPUSpeed);
    consolidateUI();

    connect(mProcessorChoice, &QButtonGroup::idClicked, this, [this](int tag) { onProcessorChoice(tag); });
    connect(mProcessorSpeedChoice, &QButtonGroup::idClicked, this, [this] { onSpeedChoice(); });
    connect(mUi->mSpeedStepper, &QSpinBox::valueChanged, this, [this] { onSpeedChoice(); });
}

QNBConfigCPUController::~QNBConfigCPUController() = default;

int QNBConfigCPUController::speedValue() const
{
    return mProcessorSpeedChoice->checkedId() == kRegularSpeed ? 1 : mUi->mSpeedStepper->value();
}

void QNBConfigCPUController::consolidateUI()
{
    const bool faster = mProcessorSpeedChoice->checkedId() == kFasterSpeed;
    mUi->mSpeedStepper->setEnabled(faster);
    QPalette palette = mView->palette();
    // The speaker and cassette are timed by the 1 MHz processor clock; faster, their
    // clicks come too close together to make sound.
    if (faster && mUi->mSpeedStepper->value() != 1) {
        mUi->mSoundWarning->setText(QString::fromStdString(LocalizedText("SpeedDeniesSoundWarning")));
        palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
    } else {
        mUi->mSoundWarning->setText(QString::fromStdString(LocalizedText("SpeedAllowsSoundWarning")));
    }
    mUi->mSoundWarning->setPalette(palette);
}

void QNBConfigCPUController::onProcessorChoice(int tag)
{
    mMainController.applyChoiceRule(mLastSelectedCPUTypeTag, tag, int(mConfiguration.GetMainProcessorType()));
    mLastSelectedCPUTypeTag = tag;
}

void QNBConfigCPUController::onSpeedChoice()
{
    const int speed = speedValue();
    mMainController.applyChoiceRule(mLastSelectedCPUSpeed, speed, int(mConfiguration.Get6502MHz()));
    mLastSelectedCPUSpeed = speed;
    consolidateUI();
}

std::unique_ptr<QNBConfigurableItem> QNBConfigCPUController::commitConfiguration()
{
    mConfiguration.SetMainProcessorType(mProcessorChoice->checkedId() < 0 ? mConfiguration.GetMainProcessorType()
                                                                           : mProcessorChoice->checkedId());
    mConfiguration.Set6502MHz(speedValue());
    return nullptr;
}
