#include "app/config/QNBConfigSlotController.h"

#include <iterator>

#include "app/config/QNBConfigDataSource.h"
#include "app/config/QNBConfigEditorRegistry.h"
#include "app/config/QNBConfigPicture.h"
#include "app/config/QNBConfigPopUp.h"
#include "app/config/QNBConfigurationPanelController.h"
#include "app/configuration/QNBConfiguration.h"
#include "cards/AIICardType.h"
#include "platform/LocalizedStrings.h"
#include "ui_QNBConfigSlotController.h"

namespace {

constexpr int kSlotMenuSeparator = -1;

struct CardEntry {
    int cardType; // kSlotMenuSeparator for a separator
    const char* picture;
};

// The card pop-up, grouped: memory, disks, printers and serial, clocks, sound and video,
// the Z80 and last the ProDOS clock card, which is only kept where it already sits.
constexpr CardEntry kCardEntries[QNBConfigSlotController::kEntryCount] = {
    {AIICardEmpty, "EmptySlot.tif"},
    {kSlotMenuSeparator, "EmptySlot.tif"},
    {AIICardLanguage, "RAMcard.tif"},
    {AIICardSaturn, "SaturnMemory.tif"},
    {AIICardRamWorks, "RamWorks.tif"},
    {kSlotMenuSeparator, "EmptySlot.tif"},
    {AIICardDiskII, "DiskIIcard.tif"},
    {AIICardProdosBlockDev, "SCSI-II.tif"},
    {kSlotMenuSeparator, "EmptySlot.tif"},
    {AIICardGrapplerPlus, "Grappler.tif"},
    {AIICardSerialPrinter, "SerialPrinterCard.tif"},
    {AIICardSuperSerial, "SuperSerial.tif"},
    {kSlotMenuSeparator, "EmptySlot.tif"},
    {AIICardClock, "Clockcard.tif"},
    {AIICardThunderclock, "Thunderclockcard.tif"},
    {kSlotMenuSeparator, "EmptySlot.tif"},
    {AIICardMockingboard, "Mockingboard.tif"},
    {AIICardMouse, "MouseCard.tif"},
    {AIICard80Column, "80ColumnsCard.tif"},
    {kSlotMenuSeparator, "EmptySlot.tif"},
    {AIICardZ80, "Z80card.tif"},
    {kSlotMenuSeparator, "EmptySlot.tif"},
    {AIICardProdosClock, "Clockcard.tif"},
};

// Entries by their card.
enum SlotMenuEntry : int {
    kEmptyEntry = 0,
    kLanguageEntry = 2,
    kSaturnEntry = 3,
    kRamWorksEntry = 4,
    kDiskIICardEntry = 6,
    kBlockDeviceEntry = 7,
    kGrapplerEntry = 9,
    kSerialPrinterEntry = 10,
    kSuperSerialEntry = 11,
    kClockEntry = 13,
    kThunderclockEntry = 14,
    kMockingboardEntry = 16,
    kMouseEntry = 17,
    k80ColumnEntry = 18,
    kZ80Entry = 20,
    kLastSeparatorEntry = 21,
    kProdosClockEntry = 22,
};

// The IIe's auxiliary slot takes only a memory card; on the older models slot 0 takes
// only a memory card the board's own RAM can grow into (language or Saturn card).
constexpr int kIIeAuxiliarySlotDisabled[] = {
    kLanguageEntry, kSaturnEntry, kDiskIICardEntry, kMockingboardEntry, kMouseEntry, kBlockDeviceEntry,
    kGrapplerEntry, kZ80Entry, kSerialPrinterEntry, kSuperSerialEntry, kThunderclockEntry,
};
constexpr int kIISlot0Disabled[] = {
    kClockEntry, kDiskIICardEntry, kMockingboardEntry, kMouseEntry, kBlockDeviceEntry,
    kGrapplerEntry, kZ80Entry, kSerialPrinterEntry, kSuperSerialEntry, kThunderclockEntry,
};

constexpr const char* kGrapplerOption = "GrapplerTransparentMode";
constexpr const char* kThunderclockOption = "ThunderClockEnableSetting";

} // namespace

int QNBConfigSlotController::CardTypeForIndex(int index)
{
    if (index < 0 || index >= kEntryCount || kCardEntries[index].cardType == kSlotMenuSeparator)
        return AIICardEmpty;
    return kCardEntries[index].cardType;
}

int QNBConfigSlotController::IndexForCardType(int cardType)
{
    if (cardType < 0)
        return -1;
    for (int index = 0; index < kEntryCount; ++index)
        if (kCardEntries[index].cardType == cardType)
            return index;
    return -1;
}

bool QNBConfigSlotController::IsSeparator(int index)
{
    return index >= 0 && index < kEntryCount && kCardEntries[index].cardType == kSlotMenuSeparator;
}

const char* QNBConfigSlotController::PictureForIndex(int index)
{
    return index >= 0 && index < kEntryCount ? kCardEntries[index].picture : "EmptySlot.tif";
}

QNBConfigSlotController::QNBConfigSlotController(QNBConfiguration& configuration,
                                                 QNBConfigurationPanelController& mainController, int slot, int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigSlot>()), mSlot(slot)
{
    mUi->setupUi(mView);
    QComboBox* choice = mUi->mCardChoice;
    QNBConfigFillPopUp(choice, kEntryCount, [](int index) -> std::optional<std::string> {
        if (IsSeparator(index))
            return std::nullopt;
        return QNBConfigDataSource::getNameForCardType(CardTypeForIndex(index));
    });

    const int cardType = isAuxiliarySlot() ? mConfiguration.GetAuxSlotContents() : mConfiguration.GetSlotContents(mSlot);
    if (cardType >= 0 && cardType <= AIICardSaturn) {
        mLastChoice = IndexForCardType(cardType);
        mDidChangeCards = false;
        choice->setCurrentIndex(mLastChoice);
        showPicture(mLastChoice);
        showHideExtras(mLastChoice);
        const char* option = cardType == AIICardThunderclock ? kThunderclockOption
                             : cardType == AIICardGrapplerPlus ? kGrapplerOption
                                                               : nullptr;
        if (option) {
            bool on = false;
            mConfiguration.GetCardOptions(mSlot).GetBool(option, on);
            mUi->mGenericCheckbox->setChecked(on);
        }
    } else {
        choice->setCurrentIndex(-1);
        showHideExtras(-1);
    }
    // The ProDOS clock card is no longer offered: a slot that has one may keep it.
    if (cardType == AIICardProdosClock) {
        QNBConfigEnablePopUpEntry(choice, kProdosClockEntry, false);
    } else {
        choice->removeItem(kProdosClockEntry);
        if (IsSeparator(kLastSeparatorEntry))
            choice->removeItem(kLastSeparatorEntry);
    }
    enableEntries();

    connect(choice, &QComboBox::activated, this, [this](int index) { onCardChoice(index); });
    connect(mUi->mConfigureButton, &QPushButton::clicked, this, [this] { onConfigureButton(); });
}

QNBConfigSlotController::~QNBConfigSlotController() = default;

bool QNBConfigSlotController::isAuxiliarySlot() const
{
    return mSlot == 0 && mConfiguration.GetComputerType() == AIIPrefs::kModelIIe;
}

void QNBConfigSlotController::enableEntries()
{
    auto disable = [this](int index) { QNBConfigEnablePopUpEntry(mUi->mCardChoice, index, false); };
    if (mConfiguration.GetComputerType() == AIIPrefs::kModelIIe) {
        // The IIe's 80-column video is its own (with the auxiliary slot's memory), so it
        // takes no 80-column card, and memory beyond 64 KB goes only into the
        // auxiliary slot. The clock card is offered on the older models only.
        disable(k80ColumnEntry);
        disable(kClockEntry);
        if (mSlot != 0)
            disable(kRamWorksEntry);
        else
            for (int index : kIIeAuxiliarySlotDisabled)
                disable(index);
    } else {
        disable(kRamWorksEntry);
        if (mSlot == 0)
            for (int index : kIISlot0Disabled)
                disable(index);
        // An 80-column card is started with PR#3: its firmware must answer at $C300.
        if (mSlot != 3)
            disable(k80ColumnEntry);
    }
}

void QNBConfigSlotController::showPicture(int index)
{
    mUi->mCardPicture->setPixmap(QNBConfigPicture(PictureForIndex(index)));
}

void QNBConfigSlotController::showHideExtras(int index)
{
    QCheckBox* box = mUi->mGenericCheckbox;
    if (index == kGrapplerEntry || index == kThunderclockEntry) {
        const bool grappler = index == kGrapplerEntry;
        box->setText(QString::fromStdString(grappler ? LocalizedText("GrapplerTransparentCheckboxText")
                                                     : LocalizedText("ThunderclockEnableSettingText")));
        box->setToolTip(QString::fromStdString(grappler ? LocalizedText("TooltipGrapplerTransparentMode")
                                                        : LocalizedText("TooltipThunderclockEnableSetting")));
        box->setChecked(false);
        box->show();
    } else {
        box->hide();
    }
    mUi->mConfigureButton->setVisible(index == kSuperSerialEntry);
    mUi->mConfigureButton->setEnabled(bool(QNBConfigEditorRegistry::CardSettingsDialog("QNBConfigSSCController")));
}

void QNBConfigSlotController::onCardChoice(int index)
{
    if (index == mLastChoice)
        return;
    // One restart for any change of cards: going back to the card the slot had is not
    // tracked, since the card's own settings may have changed on the way.
    if (!mDidChangeCards) {
        mMainController.incrementRestartNeeded();
        mDidChangeCards = true;
    }
    mLastChoice = index;
    showPicture(index);
    showHideExtras(index);

    const std::string placeName = QNBConfigDataSource::getNameForSlot(mSlot, mConfiguration.GetComputerType());
    const int cardType = CardTypeForIndex(index);
    std::unique_ptr<QNBConfigurableItem> item;
    if (cardType == AIICardEmpty) {
        item = QNBConfigurableItem::configurableItemNamed(QNBConfigDataSource::getEmptyName(), placeName,
                                                          "QNBConfigSlotController", true, mSlot);
    } else {
        item = QNBConfigurableItem::configurableItemNamed(QNBConfigDataSource::getNameForCardType(cardType), placeName,
                                                          "QNBConfigSlotController", false, mSlot);
        switch (index) {
        case kRamWorksEntry:
            item->addSubItem(QNBConfigDataSource::makeRamWorksCardSubtree(mConfiguration));
            break;
        case kSuperSerialEntry:
            mConfiguration.SetCardOptions(mSlot, AIIPrefs::DefaultSSCOptions());
            item->addSubItem(QNBConfigDataSource::makeSSCCardSubtree(std::nullopt, mSlot));
            break;
        case k80ColumnEntry:
            item->addSubItem(QNBConfigDataSource::make80ColumnCardSubtree(QNBConfigDataSource::getNameForCard(cardType, 0)));
            break;
        case kZ80Entry:
            item->addSubItem(QNBConfigDataSource::makeZ80CardSubtree(mConfiguration));
            break;
        default:
            for (int connection = 0; connection < AIIPrefs::NumberOfConnectionsForCardType(cardType); ++connection)
                item->addEmptyConnectionNamed(QNBConfigDataSource::getNameForCard(cardType, connection),
                                              "QNBConfigDeviceController", mSlot, connection);
            break;
        }
    }
    mMainController.replaceCurrentOutlineItem(std::move(item));
}

void QNBConfigSlotController::onConfigureButton()
{
    if (mLastChoice != kSuperSerialEntry)
        return;
    const QNBCardSettingsDialog dialog = QNBConfigEditorRegistry::CardSettingsDialog("QNBConfigSSCController");
    if (!dialog)
        return;
    const AIIDictionary previous = mConfiguration.GetCardOptions(mSlot);
    // Options the dialog does not know stay.
    AIIDictionary result = previous;
    if (!dialog(mView, previous, result))
        return;
    mConfiguration.SetCardOptions(mSlot, result);
    if (result != previous)
        mMainController.incrementRestartNeeded();
}

std::unique_ptr<QNBConfigurableItem> QNBConfigSlotController::commitConfiguration()
{
    if (mDidChangeCards) {
        const int cardType = CardTypeForIndex(mLastChoice);
        if (isAuxiliarySlot()) {
            mConfiguration.SetAuxSlotContents(cardType);
        } else {
            mConfiguration.SetSlotContents(mSlot, cardType);
            QNBSlotDeviceConfig empty;
            if (mLastChoice == kSuperSerialEntry) {
                // The Super Serial Card always talks to a serial connection, to
                // nothing until the user picks a port.
                QNBSlotDeviceConfig serial;
                serial.SetDeviceType(QNBDeviceSerial);
                mConfiguration.SetSlotDevice(mSlot, 0, serial);
                mConfiguration.SetSlotDevice(mSlot, 1, empty);
                return nullptr;
            }
            mConfiguration.SetSlotDevice(mSlot, 0, empty);
            mConfiguration.SetSlotDevice(mSlot, 1, empty);
        }
    }
    if (mLastChoice == kThunderclockEntry || mLastChoice == kGrapplerEntry) {
        AIIDictionary options;
        options.SetBool(mLastChoice == kThunderclockEntry ? kThunderclockOption : kGrapplerOption,
                        mUi->mGenericCheckbox->isChecked());
        mConfiguration.SetCardOptions(mSlot, options);
    }
    return nullptr;
}
