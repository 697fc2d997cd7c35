#include "app/config/QNBConfigKeyboardController.h"

#include "app/configuration/QNBConfiguration.h"
#include "ui_QNBConfigKeyboardController.h"

QNBConfigKeyboardController::QNBConfigKeyboardController(QNBConfiguration& configuration,
                                                         QNBConfigurationPanelController& mainController, int, int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigKeyboard>())
{
    mUi->setupUi(mView);
    mUi->mEnterLowercase->setChecked(!mConfiguration.GetCanTypeLowercase());
    mUi->mShiftToPB2->setChecked(mConfiguration.GetShiftConnectedToPB2());
    mUi->mBackspaceIsLeftArrow->setChecked(mConfiguration.GetBackspaceIsLeftArrow());
}

QNBConfigKeyboardController::~QNBConfigKeyboardController() = default;

std::unique_ptr<QNBConfigurableItem> QNBConfigKeyboardController::commitConfiguration()
{
    mConfiguration.SetCanTypeLowercase(!mUi->mEnterLowercase->isChecked());
    mConfiguration.SetShiftConnectedToPB2(mUi->mShiftToPB2->isChecked());
    mConfiguration.SetBackspaceIsLeftArrow(mUi->mBackspaceIsLeftArrow->isChecked());
    return nullptr;
}
