#include "app/config/QNBConfigNoSlotClockController.h"

#include "app/config/QNBConfigurationPanelController.h"
#include "app/configuration/QNBConfiguration.h"
#include "platform/LocalizedStrings.h"
#include "ui_QNBConfigNoSlotClockController.h"

QNBConfigNoSlotClockController::QNBConfigNoSlotClockController(QNBConfiguration& configuration,
                                                               QNBConfigurationPanelController& mainController, int,
                                                               int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigNoSlotClock>())
{
    mUi->setupUi(mView);
    if (mConfiguration.GetComputerType() == 2) {
        mOriginalChoice = mConfiguration.GetHasNoSlotClock();
        mUi->mUseNoSlotClockCheck->setChecked(mOriginalChoice);
    } else {
        mOriginalChoice = false;
        mUi->mUseNoSlotClockCheck->setChecked(false);
        mUi->mUseNoSlotClockCheck->setEnabled(false);
        mUi->mUseNoSlotClockCheck->setToolTip(QString::fromStdString(LocalizedText("ToolTipDisabledNoSlotClock")));
    }
    connect(mUi->mUseNoSlotClockCheck, &QCheckBox::clicked, this, [this] { onModifyChoice(); });
}

QNBConfigNoSlotClockController::~QNBConfigNoSlotClockController() = default;

void QNBConfigNoSlotClockController::onModifyChoice()
{
    const bool checked = mUi->mUseNoSlotClockCheck->isChecked();
    mMainController.applyChoiceRule(!checked, checked, mOriginalChoice);
}

std::unique_ptr<QNBConfigurableItem> QNBConfigNoSlotClockController::commitConfiguration()
{
    mConfiguration.SetHasNoSlotClock(mUi->mUseNoSlotClockCheck->isChecked());
    return nullptr;
}
