#include "app/config/QNBConfigZ80Controller.h"

#include "app/config/QNBConfigurationPanelController.h"
#include "app/configuration/QNBConfiguration.h"
#include "platform/LocalizedStrings.h"
#include "ui_QNBConfigZ80Controller.h"

QNBConfigZ80Controller::QNBConfigZ80Controller(QNBConfiguration& configuration,
                                               QNBConfigurationPanelController& mainController, int, int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigZ80>())
{
    mUi->setupUi(mView);
    mUi->mSpeedChoice->addItems({"2 MHz", "4 MHz"});
    mLastChoice = mConfiguration.GetZ80MHz() == 2 ? 0 : 1;
    mUi->mSpeedChoice->setCurrentIndex(mLastChoice);
    connect(mUi->mSpeedChoice, &QComboBox::activated, this, [this](int index) { onSpeedChoice(index); });
}

QNBConfigZ80Controller::~QNBConfigZ80Controller() = default;

void QNBConfigZ80Controller::onSpeedChoice(int index)
{
    if (index == mLastChoice)
        return;
    mMainController.applyChoiceRule(mLastChoice, index, mConfiguration.GetZ80MHz() == 2 ? 0 : 1);
    mLastChoice = index;
    mMainController.replaceCurrentOutlineItem(QNBConfigurableItem::configurableItemNamed(
        Format(LocalizedFormat("CfgZ80Processor"), MHzOfIndex(index)), std::nullopt, "QNBConfigZ80Controller", false));
}

std::unique_ptr<QNBConfigurableItem> QNBConfigZ80Controller::commitConfiguration()
{
    mConfiguration.SetZ80MHz(MHzOfIndex(mUi->mSpeedChoice->currentIndex()));
    return nullptr;
}
