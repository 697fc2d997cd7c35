#include "app/printers/QNBConfigSSCController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/printers/QNBDipSwitchBankView.h"
#include "cards/IAIISerialPort.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"

namespace {

void SelectTag(QComboBox* popup, int tag)
{
    QSignalBlocker blocker(popup);
    popup->setCurrentIndex(popup->findData(tag));
}

int SelectedTag(const QComboBox* popup)
{
    return popup->currentData().toInt();
}

void EnableTag(QComboBox* popup, int tag, bool enabled)
{
    auto* model = qobject_cast<QStandardItemModel*>(popup->model());
    if (QStandardItem* item = model ? model->item(popup->findData(tag)) : nullptr)
        item->setEnabled(enabled);
}

QComboBox* TaggedPopup(const char* name, std::initializer_list<std::pair<QString, int>> items)
{
    auto* popup = new QComboBox;
    popup->setObjectName(name);
    for (const auto& [title, tag] : items)
        popup->addItem(title, tag);
    return popup;
}

} // namespace

// A bank of seven switches, drawn as the card's bits set them.
class QNBSSCSwitchBankView : public QNBDipSwitchBankView {
public:
    explicit QNBSSCSwitchBankView(int bank)
        : QNBDipSwitchBankView(QString::fromStdString(Format(LocalizedFormat("ConfigSSCSwitchBank"), bank)), 7)
    {
        setObjectName(QString("mSwitchBank%1").arg(bank));
    }
    void Show(int bits)
    {
        const std::array<bool, 7> on = QNBSSCSwitchPositions(bits);
        QNBDipSwitchBankView::Show(std::vector<bool>(on.begin(), on.end()));
    }
    std::array<bool, 7> Positions() const
    {
        std::array<bool, 7> on{};
        std::copy(Shown().begin(), Shown().end(), on.begin());
        return on;
    }
};

QNBConfigSSCController::QNBConfigSSCController(const AIIDictionary& cardOptions, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("ConfigSSC");
    setWindowTitle(LocalizedQText("ConfigSSCTitle"));
    setModal(true);
    QNBReadSSCBanks(cardOptions, mInitialBank1, mInitialBank2);

    mCommunicationsMode = new QRadioButton(LocalizedQText("ConfigSSCCommunicationsMode"));
    mPrinterMode = new QRadioButton(LocalizedQText("ConfigSSCPrinterMode"));
    mCommunicationsMode->setObjectName("mOperationModeCommunications");
    mPrinterMode->setObjectName("mOperationModePrinter");
    auto* mode = new QButtonGroup(this);
    mode->addButton(mCommunicationsMode, 0);
    mode->addButton(mPrinterMode, 1);

    // Tag n is the 6551's rate code n; 0 is its external clock.
    mBaudratePopup = TaggedPopup("mBaudratePopup", {{LocalizedQText("ConfigSSCBaudRateExternal"), 0}});
    for (int tag = 1; tag <= 15; ++tag)
        mBaudratePopup->addItem(QString::number(IAIISerialPort::BaudRateForCode(tag)), tag);
    mDatabitsPopup = TaggedPopup("mDatabitsPopup", {{"7", 7}, {"8", 8}});
    mParityPopup = TaggedPopup("mParityPopup", {{LocalizedQText("ConfigSSCParityNone"), 0},
                                          {LocalizedQText("ConfigSSCParityEven"), 1},
                                          {LocalizedQText("ConfigSSCParityOdd"), 2}});
    mStopbitsPopup = TaggedPopup("mStopbitsPopup", {{"1", 0}, {"2", 2}});
    mDelayAfterCR = TaggedPopup("mDelayAfterCR", {{LocalizedQText("ConfigSSCDelayNone"), 0}, {LocalizedQText("ConfigSSCDelayOn"), 1}});
    mCharsPerLine = TaggedPopup("mCharsPerLine", {{"40", 40}, {"72", 72}, {"80", 80}, {"132", 132}});
    mDelayAfterCRCaption = new QLabel(LocalizedQText("ConfigSSCDelayAfterCR"));
    mCharsPerLineCaption = new QLabel(LocalizedQText("ConfigSSCCharsPerLine"));
    mAutoLFCheck = new QCheckBox(LocalizedQText("ConfigSSCAutoLineFeed"));
    mAutoLFCheck->setObjectName("mAutoLFCheck");
    mEnableInterruptsCheck = new QCheckBox(LocalizedQText("ConfigSSCInterrupts"));
    mEnableInterruptsCheck->setObjectName("mEnableInterruptsCheck");
    mSwitchBanks = {new QNBSSCSwitchBankView(1), new QNBSSCSwitchBankView(2)};

    auto* form = new QFormLayout;
    auto* modes = new QHBoxLayout;
    modes->addWidget(mCommunicationsMode);
    modes->addWidget(mPrinterMode);
    form->addRow(modes);
    form->addRow(LocalizedQText("ConfigSSCBaudRate"), mBaudratePopup);
    form->addRow(LocalizedQText("ConfigSSCDataBits"), mDatabitsPopup);
    form->addRow(LocalizedQText("ConfigSSCParity"), mParityPopup);
    form->addRow(LocalizedQText("ConfigSSCStopBits"), mStopbitsPopup);
    form->addRow(mCharsPerLineCaption, mCharsPerLine);
    form->addRow(mDelayAfterCRCaption, mDelayAfterCR);
    form->addRow(mAutoLFCheck);
    form->addRow(mEnableInterruptsCheck);
    auto* switches = new QHBoxLayout;
    switches->addWidget(mSwitchBanks[0]);
    switches->addWidget(mSwitchBanks[1]);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(switches);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    ShowSettings(QNBDecodeSSCSwitches(mInitialBank1, mInitialBank2));
    enableDisable();
    syncDipSwitchDisplay();

    connect(buttons, &QDialogButtonBox::accepted, this, &QNBConfigSSCController::onOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QNBConfigSSCController::onCancel);
    connect(mode, &QButtonGroup::idClicked, this, &QNBConfigSSCController::onOperationsModeChange);
    const auto changed = qOverload<int>(&QComboBox::currentIndexChanged);
    connect(mDatabitsPopup, changed, this, &QNBConfigSSCController::onChooseDatabits);
    connect(mParityPopup, changed, this, &QNBConfigSSCController::onChooseParity);
    connect(mStopbitsPopup, changed, this, &QNBConfigSSCController::onChooseStopbits);
    connect(mBaudratePopup, changed, this, &QNBConfigSSCController::onChooseBaudrate);
    connect(mCharsPerLine, changed, this, &QNBConfigSSCController::onChooseCharsPerLine);
    connect(mDelayAfterCR, changed, this, &QNBConfigSSCController::onChooseDelayAfterCR);
    connect(mAutoLFCheck, &QCheckBox::toggled, this, &QNBConfigSSCController::onAutoLF);
    connect(mEnableInterruptsCheck, &QCheckBox::toggled, this, &QNBConfigSSCController::onEnableInterrupts);
}

void QNBConfigSSCController::ShowSettings(const QNBSSCSettings& settings)
{
    {
        QSignalBlocker communications(mCommunicationsMode);
        QSignalBlocker printer(mPrinterMode);
        (settings.communicationsMode ? mCommunicationsMode : mPrinterMode)->setChecked(true);
    }
    SelectTag(mBaudratePopup, settings.baudTag);
    SelectTag(mDatabitsPopup, settings.dataBits);
    SelectTag(mParityPopup, settings.parityTag);
    SelectTag(mStopbitsPopup, settings.stopBitsTag);
    SelectTag(mCharsPerLine, settings.charsPerLine);
    SelectTag(mDelayAfterCR, settings.delayAfterCR);
    QSignalBlocker autoLF(mAutoLFCheck);
    QSignalBlocker interrupts(mEnableInterruptsCheck);
    mAutoLFCheck->setChecked(settings.autoLineFeed);
    mEnableInterruptsCheck->setChecked(settings.interrupts);
}

QNBSSCSettings QNBConfigSSCController::Settings() const
{
    QNBSSCSettings settings;
    settings.communicationsMode = mCommunicationsMode->isChecked();
    settings.baudTag = SelectedTag(mBaudratePopup);
    settings.dataBits = SelectedTag(mDatabitsPopup);
    settings.parityTag = SelectedTag(mParityPopup);
    settings.stopBitsTag = SelectedTag(mStopbitsPopup);
    settings.charsPerLine = SelectedTag(mCharsPerLine);
    settings.delayAfterCR = SelectedTag(mDelayAfterCR);
    settings.autoLineFeed = mAutoLFCheck->isChecked();
    settings.interrupts = mEnableInterruptsCheck->isChecked();
    return settings;
}

std::pair<int, int> QNBConfigSSCController::EncodedBanks() const
{
    int bank1 = mInitialBank1, bank2 = mInitialBank2;
    QNBEncodeSSCSettings(Settings(), bank1, bank2);
    return {bank1, bank2};
}

std::array<bool, 7> QNBConfigSSCController::SwitchesShown(int bank) const
{
    return mSwitchBanks[bank == 1 ? 0 : 1]->Positions();
}

void QNBConfigSSCController::enableDisable()
{
    QNBSSCSettings settings = Settings();
    const QNBSSCChoices choices = QNBApplySSCRules(settings);
    ShowSettings(settings);
    mCharsPerLine->setEnabled(choices.charsPerLine);
    mCharsPerLineCaption->setEnabled(choices.charsPerLine);
    mDelayAfterCR->setEnabled(choices.delayAfterCR);
    mDelayAfterCRCaption->setEnabled(choices.delayAfterCR);
    EnableTag(mDatabitsPopup, 7, choices.sevenDataBits);
    EnableTag(mParityPopup, 1, choices.parity);
    EnableTag(mParityPopup, 2, choices.parity);
    EnableTag(mStopbitsPopup, 2, choices.twoStopBits);
}

void QNBConfigSSCController::syncDipSwitchDisplay()
{
    const auto [bank1, bank2] = EncodedBanks();
    mSwitchBanks[0]->Show(bank1);
    mSwitchBanks[1]->Show(bank2);
}

int QNBConfigSSCController::doSSCConfigDialogAndputResultIn(AIIDictionary& output)
{
    const int result = exec() == QDialog::Accepted ? 1 : 0;
    if (result == 1) {
        const auto [bank1, bank2] = EncodedBanks();
        output.SetInt("SSCSwitchesBank1", bank1);
        output.SetInt("SSCSwitchesBank2", bank2);
    }
    return result;
}

void QNBConfigSSCController::onOK()
{
    done(QDialog::Accepted);
}

void QNBConfigSSCController::onCancel()
{
    done(QDialog::Rejected);
}

void QNBConfigSSCController::onOperationsModeChange()
{
    enableDisable();
    syncDipSwitchDisplay();
}

void QNBConfigSSCController::onChooseDatabits()
{
    enableDisable();
    syncDipSwitchDisplay();
}

void QNBConfigSSCController::onChooseParity()
{
    enableDisable();
    syncDipSwitchDisplay();
}

void QNBConfigSSCController::onChooseStopbits()
{
    enableDisable();
    syncDipSwitchDisplay();
}

void QNBConfigSSCController::onChooseBaudrate()
{
    syncDipSwitchDisplay();
}

void QNBConfigSSCController::onAutoLF()
{
    syncDipSwitchDisplay();
}

void QNBConfigSSCController::onEnableInterrupts()
{
    syncDipSwitchDisplay();
}

void QNBConfigSSCController::onChooseCharsPerLine()
{
    syncDipSwitchDisplay();
}

void QNBConfigSSCController::onChooseDelayAfterCR()
{
    syncDipSwitchDisplay();
}
