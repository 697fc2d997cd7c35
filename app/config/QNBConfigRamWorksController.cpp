#include "app/config/QNBConfigRamWorksController.h"

#include "app/config/QNBConfigurationPanelController.h"
#include "app/configuration/QNBConfiguration.h"
#include "platform/LocalizedStrings.h"
#include "ui_QNBConfigRamWorksController.h"

namespace {

// The IIe's own memory, which the card's banks come on top of.
constexpr int kMainMemory = 64;

} // namespace

QNBConfigRamWorksController::QNBConfigRamWorksController(QNBConfiguration& configuration,
                                                         QNBConfigurationPanelController& mainController, int, int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigRamWorks>())
{
    mUi->setupUi(mView);
    mLastChoice = mConfiguration.GetRamWorksBanks() * 64;
    mUi->mMemoryChoice->setValue(mLastChoice);
    showAmount(mLastChoice);
    connect(mUi->mMemoryChoice, &QSlider::valueChanged, this, [this] { onMemoryChoice(); });
}

QNBConfigRamWorksController::~QNBConfigRamWorksController() = default;

void QNBConfigRamWorksController::showAmount(int kilobytes)
{
    mUi->mOnCardMemory->setNum(kilobytes);
    mUi->mTotalMemory->setNum(kilobytes + kMainMemory);
}

void QNBConfigRamWorksController::onMemoryChoice()
{
    const int amount = MemAmountFromMemoryChoiceValue(mUi->mMemoryChoice->value());
    if (amount == mLastChoice)
        return;
    mMainController.applyChoiceRule(mLastChoice, amount, int(mConfiguration.GetRamWorksBanks() * 64));
    mLastChoice = amount;
    showAmount(amount);
    mMainController.replaceCurrentOutlineItem(QNBConfigurableItem::configurableItemNamed(
        Format(LocalizedFormat("CfgRamWorksCapacity"), amount, amount + kMainMemory), std::nullopt,
        "QNBConfigRamWorksController", false));
}

std::unique_ptr<QNBConfigurableItem> QNBConfigRamWorksController::commitConfiguration()
{
    mConfiguration.SetRamWorksBanks(MemAmountFromMemoryChoiceValue(mUi->mMemoryChoice->value()) / 64);
    return nullptr;
}
