#include "app/config/QNBConfigSoftSwitchController.h"

#include <QButtonGroup>

#include "app/configuration/QNBConfiguration.h"
#include "cards/AIICardType.h"
#include "ui_QNBConfigSoftSwitchController.h"

QNBConfigSoftSwitchController::QNBConfigSoftSwitchController(QNBConfiguration& configuration,
                                                             QNBConfigurationPanelController& mainController, int,
                                                             int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigVideoSoftSwitch>())
{
    mUi->setupUi(mView);
    // Exclusive: choosing one video switches the other off.
    mPrimary = new QButtonGroup(mView);
    mPrimary->addButton(mUi->mBuiltInPrimary);
    mPrimary->addButton(mUi->m80ColumnsPrimary);
    mUi->mEnable->setChecked(mConfiguration.GetVideoSwitchEnabled());
    if (mConfiguration.FindSlotWithCardType(AIICard80Column) == -1) {
        mUi->mBuiltInPrimary->setChecked(true);
        mUi->m80ColumnsPrimary->setEnabled(false);
    } else {
        const bool builtIn = mConfiguration.GetBuiltInVideoPrimary();
        (builtIn ? mUi->mBuiltInPrimary : mUi->m80ColumnsPrimary)->setChecked(true);
    }
}

QNBConfigSoftSwitchController::~QNBConfigSoftSwitchController() = default;

std::unique_ptr<QNBConfigurableItem> QNBConfigSoftSwitchController::commitConfiguration()
{
    mConfiguration.SetVideoSwitchEnabled(mUi->mEnable->isChecked());
    mConfiguration.SetBuiltInVideoPrimary(mUi->mBuiltInPrimary->isChecked());
    return nullptr;
}
