#include "app/config/QNBConfigDeviceController.h"

#include "app/config/QNBConfigDataSource.h"
#include "app/config/QNBConfigEditorRegistry.h"
#include "app/config/QNBConfigPicture.h"
#include "app/config/QNBConfigPopUp.h"
#include "app/config/QNBConfigurationPanelController.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/configuration/QNBPrinterDefaults.h"
#include "cards/AIICardType.h"
#include "platform/LocalizedStrings.h"
#include "ui_QNBConfigDeviceController.h"

namespace {

constexpr int kSeparator = -1;

struct DeviceEntry {
    int deviceType; // kSeparator for a separator
    const char* picture;
};

constexpr DeviceEntry kDeviceEntries[QNBConfigDeviceController::kEntryCount] = {
    {QNBDeviceNone, nullptr},
    {kSeparator, nullptr},
    {QNBDeviceDiskII, "Diskdrive2.png"},
    {QNBDeviceHardDisk, "Rivadedi.png"},
    {kSeparator, nullptr},
    {QNBDeviceImageWriterII, "IWIIPrinter.png"},
    {QNBDeviceEpsonFX80, "EpsonPrinter.png"},
    {QNBDeviceSimplePrinter, "Printer.png"},
};

enum Entry : int {
    kNoneEntry = 0,
    kDiskIIEntry = 2,
    kHardDiskEntry = 3,
    kImageWriterEntry = 5,
    kEpsonEntry = 6,
    kSimplePrinterEntry = 7,
};

} // namespace

int QNBConfigDeviceController::DeviceTypeForIndex(int index)
{
    if (index < 0 || index >= kEntryCount || kDeviceEntries[index].deviceType == kSeparator)
        return QNBDeviceNone;
    return kDeviceEntries[index].deviceType;
}

int QNBConfigDeviceController::IndexForDeviceType(int deviceType)
{
    if (deviceType < 0)
        return -1;
    for (int index = 0; index < kEntryCount; ++index)
        if (kDeviceEntries[index].deviceType == deviceType)
            return index;
    return -1;
}

bool QNBConfigDeviceController::IsSeparator(int index)
{
    return index >= 0 && index < kEntryCount && kDeviceEntries[index].deviceType == kSeparator;
}

const char* QNBConfigDeviceController::SettingsDialogForIndex(int index)
{
    if (index == kEpsonEntry)
        return "QNBEpsonFX80ConfigController";
    if (index == kImageWriterEntry)
        return "QNBIWIIConfigController";
    return nullptr;
}

QNBConfigDeviceController::QNBConfigDeviceController(QNBConfiguration& configuration,
                                                     QNBConfigurationPanelController& mainController, int slot,
                                                     int connection)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigDevice>()), mSlot(slot),
      mConnection(connection)
{
    const QNBSlotDeviceConfig& device = mConfiguration.SlotDevice(mSlot, mConnection);
    if (device.GetDeviceType() == QNBDeviceEpsonFX80 || device.GetDeviceType() == QNBDeviceImageWriterII)
        mCurrentDeviceConfDict = device.GetOptions();

    mUi->setupUi(mView);
    QComboBox* choice = mUi->mDeviceChoice;
    QNBConfigFillPopUp(choice, kEntryCount, [](int index) -> std::optional<std::string> {
        if (IsSeparator(index))
            return std::nullopt;
        return QNBConfigDataSource::getNameForDeviceType(DeviceTypeForIndex(index));
    });
    mLastChoice = IndexForDeviceType(device.GetDeviceType());
    choice->setCurrentIndex(mLastChoice);
    adjustImage();
    enableDisable();

    // Each card takes only the devices its connector fits.
    switch (mConfiguration.GetSlotContents(mSlot)) {
    case AIICardDiskII:
        for (int index : {kSimplePrinterEntry, kHardDiskEntry, kEpsonEntry, kImageWriterEntry})
            QNBConfigEnablePopUpEntry(choice, index, false);
        break;
    case AIICardProdosBlockDev:
        for (int index : {kSimplePrinterEntry, kDiskIIEntry, kEpsonEntry, kImageWriterEntry})
            QNBConfigEnablePopUpEntry(choice, index, false);
        break;
    case AIICardGrapplerPlus:
        for (int index : {kDiskIIEntry, kHardDiskEntry, kImageWriterEntry})
            QNBConfigEnablePopUpEntry(choice, index, false);
        if (!EpsonFX80PaperSupported()) {
            QNBConfigEnablePopUpEntry(choice, kEpsonEntry, false);
            choice->setItemText(kEpsonEntry, QString::fromStdString(LocalizedText("EpsonNotSupportedMenuText")));
        }
        break;
    case AIICardSerialPrinter:
        for (int index : {kDiskIIEntry, kHardDiskEntry, kEpsonEntry})
            QNBConfigEnablePopUpEntry(choice, index, false);
        break;
    default:
        break;
    }

    connect(choice, &QComboBox::activated, this, [this](int index) { onDeviceChoice(index); });
    connect(mUi->mConfigureButton, &QPushButton::clicked, this, [this] { onConfigureButton(); });
}

QNBConfigDeviceController::~QNBConfigDeviceController() = default;

void QNBConfigDeviceController::adjustImage()
{
    const int index = mUi->mDeviceChoice->currentIndex();
    const char* picture = index >= 0 && index < kEntryCount ? kDeviceEntries[index].picture : nullptr;
    if (picture)
        mUi->mPicture->setPixmap(QNBConfigPicture(picture));
    else
        mUi->mPicture->clear();
}

void QNBConfigDeviceController::enableDisable()
{
    const char* dialog = SettingsDialogForIndex(mUi->mDeviceChoice->currentIndex());
    mUi->mConfigureButton->setVisible(dialog != nullptr);
    mUi->mConfigureButton->setEnabled(dialog && QNBConfigEditorRegistry::PrinterSettingsDialog(dialog));
}

void QNBConfigDeviceController::onDeviceChoice(int index)
{
    if (index == mLastChoice)
        return;
    adjustImage();
    enableDisable();
    mMainController.applyChoiceRule(mLastChoice, index,
                                    IndexForDeviceType(mConfiguration.SlotDevice(mSlot, mConnection).GetDeviceType()));
    mLastChoice = index;
    if (index == kImageWriterEntry)
        mCurrentDeviceConfDict = std::make_shared<const QNBDeviceOptions>(ImageWriterIIDefaultOptions());
    else if (index == kEpsonEntry)
        mCurrentDeviceConfDict = std::make_shared<const QNBDeviceOptions>(EpsonFX80DefaultOptions());
    else
        mCurrentDeviceConfDict.reset();

    const int deviceType = DeviceTypeForIndex(index);
    const bool empty = deviceType == QNBDeviceNone;
    mMainController.replaceCurrentOutlineItem(QNBConfigurableItem::configurableItemNamed(
        empty ? QNBConfigDataSource::getEmptyName() : QNBConfigDataSource::getNameForDeviceType(deviceType),
        QNBConfigDataSource::getNameForCard(mConfiguration.GetSlotContents(mSlot), mConnection),
        "QNBConfigDeviceController", empty, mSlot, mConnection));
}

void QNBConfigDeviceController::onConfigureButton()
{
    const char* name = SettingsDialogForIndex(mLastChoice);
    const QNBPrinterSettingsDialog dialog = name ? QNBConfigEditorRegistry::PrinterSettingsDialog(name) : nullptr;
    if (!dialog)
        return;
    QNBSlotDeviceConfig device;
    device.SetDeviceType(DeviceTypeForIndex(mLastChoice));
    device.SetOptions(mCurrentDeviceConfDict);
    QNBSlotDeviceConfig result;
    if (dialog(mView, device, result))
        mCurrentDeviceConfDict = result.GetOptions();
}

std::unique_ptr<QNBConfigurableItem> QNBConfigDeviceController::commitConfiguration()
{
    QNBSlotDeviceConfig& configured = mConfiguration.SlotDevice(mSlot, mConnection);
    const int deviceType = DeviceTypeForIndex(mLastChoice);
    if (deviceType == configured.GetDeviceType()) {
        if (deviceType == QNBDeviceEpsonFX80 || deviceType == QNBDeviceImageWriterII)
            configured.SetOptions(mCurrentDeviceConfDict);
    } else if (mLastChoice == kSimplePrinterEntry) {
        mConfiguration.SetSlotDevice(mSlot, mConnection,
                                     QNBConfiguration::MakeDefaultPrinterConfig(QNBDeviceSimplePrinter));
    } else {
        QNBSlotDeviceConfig device;
        device.SetDeviceType(deviceType);
        device.SetOptions(mCurrentDeviceConfDict);
        mConfiguration.SetSlotDevice(mSlot, mConnection, device);
    }
    return nullptr;
}
