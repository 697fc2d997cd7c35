#include "app/config/QNBConfigRAMController.h"

#include <iterator>

#include "app/config/QNBConfigurationPanelController.h"
#include "app/configuration/QNBConfiguration.h"
#include "ui_QNBConfigRAMController.h"

namespace {

constexpr int kLargest = int(std::size(QNBConfigRAMController::kRAMSizes)) - 1;

} // namespace

QNBConfigRAMController::QNBConfigRAMController(QNBConfiguration& configuration,
                                               QNBConfigurationPanelController& mainController, int, int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigRAM>())
{
    mUi->setupUi(mView);
    for (int size : kRAMSizes)
        mUi->mRAMSize->addItem(QString("%1K").arg(size));
    if (mConfiguration.GetComputerType() == AIIPrefs::kModelIIe) {
        mLastPopupIndex = kLargest;
        mUi->mRAMSize->setItemText(kLargest, "64K");
        mUi->mRAMSize->setEnabled(false);
    } else {
        mLastPopupIndex = kLargest;
        for (int index = 0; index <= kLargest; ++index)
            if (kRAMSizes[index] >= mConfiguration.GetRamSize()) {
                mLastPopupIndex = index;
                break;
            }
    }
    mUi->mRAMSize->setCurrentIndex(mLastPopupIndex);
    connect(mUi->mRAMSize, &QComboBox::activated, this, [this](int index) { onNewRAMSize(index); });
}

QNBConfigRAMController::~QNBConfigRAMController() = default;

void QNBConfigRAMController::onNewRAMSize(int index)
{
    if (index == mLastPopupIndex || index < 0 || index > kLargest)
        return;
    mMainController.applyChoiceRule(kRAMSizes[mLastPopupIndex], kRAMSizes[index], int(mConfiguration.GetRamSize()));
    mLastPopupIndex = index;
}

std::unique_ptr<QNBConfigurableItem> QNBConfigRAMController::commitConfiguration()
{
    // On the IIe this stores 48: its memory is fixed, the setting is only the older models'.
    const int index = mUi->mRAMSize->currentIndex();
    mConfiguration.SetRamSize(kRAMSizes[index < 0 ? mLastPopupIndex : index]);
    return nullptr;
}
