#include "app/printers/QNBEpsonFX80ConfigController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/printers/QNBDipSwitchBankView.h"
#include "app/printers/QNBPrinterOptions.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"

namespace {

// The national sets the switches choose, in the order of their number (switches 1-6, 1-7
// and 1-8 off count 4, 2 and 1).
constexpr const char* kEpsonCharacterSets[8] = {
    TEXT_KEY("ConfigEpsonCharSet0"), TEXT_KEY("ConfigEpsonCharSet1"), TEXT_KEY("ConfigEpsonCharSet2"),
    TEXT_KEY("ConfigEpsonCharSet3"), TEXT_KEY("ConfigEpsonCharSet4"), TEXT_KEY("ConfigEpsonCharSet5"),
    TEXT_KEY("ConfigEpsonCharSet6"), TEXT_KEY("ConfigEpsonCharSet7"),
};

// A form as long as the printer itself can set (ESC C 0 22).
constexpr int kEpsonLongestForm = 22;

QComboBox* TitledPopup(const char* name, std::initializer_list<QString> titles)
{
    auto* popup = new QComboBox;
    popup->setObjectName(name);
    for (const QString& title : titles)
        popup->addItem(title);
    return popup;
}

QString BankCaption(int bank)
{
    return QString::fromStdString(Format(LocalizedFormat("ConfigEpsonSwitchBank"), bank));
}

QCheckBox* EpsonSwitchBox(const char* name, const char* title)
{
    auto* check = new QCheckBox(LocalizedQText(title));
    check->setObjectName(name);
    return check;
}

} // namespace

QNBEpsonFX80ConfigController::QNBEpsonFX80ConfigController(const QNBSlotDeviceConfig& device, QWidget* parent)
    : QDialog(parent), mPrinterConfig(device)
{
    setObjectName("ConfigEpsonFX80");
    setWindowTitle(LocalizedQText(TEXT_KEY("ConfigEpsonTitle")));
    setWindowModality(Qt::WindowModal);

    mPrintPitchChoice = TitledPopup("mPrintPitchChoice", {LocalizedQText(TEXT_KEY("ConfigEpsonPitchPica")),
                                                    LocalizedQText(TEXT_KEY("ConfigEpsonPitchCompressed"))});
    mPrintWeightChoice = TitledPopup("mPrintWeightChoice", {LocalizedQText(TEXT_KEY("ConfigEpsonWeightNormal")),
                                                      LocalizedQText(TEXT_KEY("ConfigEpsonWeightEmphasized"))});
    mCharacterSetChoice = TitledPopup("mCharacterSetChoice", {});
    for (const char* set : kEpsonCharacterSets)
        mCharacterSetChoice->addItem(LocalizedQText(set));
    mSlashedZeroCheck = EpsonSwitchBox("mSlashedZeroCheck", TEXT_KEY("ConfigEpsonSlashedZero"));
    mAutoSkipCheck = EpsonSwitchBox("mAutoSkipCheck", TEXT_KEY("ConfigEpsonAutoSkip"));
    mAutoLFCheck = EpsonSwitchBox("mAutoLFCheck", TEXT_KEY("ConfigEpsonAutoLF"));
    auto* sevenBits = new QRadioButton(LocalizedQText(TEXT_KEY("ConfigEpson7Bit")));
    auto* eightBits = new QRadioButton(LocalizedQText(TEXT_KEY("ConfigEpson8Bit")));
    sevenBits->setObjectName("mConnection7Bit");
    eightBits->setObjectName("mConnection8Bit");
    mConnectionChoice = new QButtonGroup(this);
    mConnectionChoice->addButton(sevenBits, 0);
    mConnectionChoice->addButton(eightBits, 1);
    mPageLengthStepper = new QSpinBox;
    mPageLengthStepper->setObjectName("mPageLengthStepper");
    mPageLengthStepper->setRange(1, kEpsonLongestForm);
    mSwitchBank1 = new QNBDipSwitchBankView(BankCaption(1), 8);
    mSwitchBank2 = new QNBDipSwitchBankView(BankCaption(2), 4);
    mSwitchBank1->setObjectName("mSwitchBank1");
    mSwitchBank2->setObjectName("mSwitchBank2");

    auto* form = new QFormLayout;
    form->addRow(LocalizedQText(TEXT_KEY("ConfigEpsonPitch")), mPrintPitchChoice);
    form->addRow(LocalizedQText(TEXT_KEY("ConfigEpsonWeight")), mPrintWeightChoice);
    form->addRow(LocalizedQText(TEXT_KEY("ConfigEpsonCharacterSet")), mCharacterSetChoice);
    form->addRow(mSlashedZeroCheck);
    form->addRow(mAutoSkipCheck);
    form->addRow(mAutoLFCheck);
    form->addRow(LocalizedQText(TEXT_KEY("ConfigEpsonPageLength")), mPageLengthStepper);
    auto* connection = new QHBoxLayout;
    connection->addWidget(sevenBits);
    connection->addWidget(eightBits);
    form->addRow(LocalizedQText(TEXT_KEY("ConfigEpsonConnection")), connection);
    auto* switches = new QHBoxLayout;
    switches->addWidget(mSwitchBank1);
    switches->addWidget(mSwitchBank2);
    switches->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(switches);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    windowDidLoad();

    connect(buttons, &QDialogButtonBox::accepted, this, &QNBEpsonFX80ConfigController::onOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QNBEpsonFX80ConfigController::onCancel);
    const auto changed = qOverload<int>(&QComboBox::currentIndexChanged);
    connect(mPrintPitchChoice, changed, this, &QNBEpsonFX80ConfigController::onPitchChoice);
    connect(mPrintWeightChoice, changed, this, &QNBEpsonFX80ConfigController::onWeightChoice);
    connect(mCharacterSetChoice, changed, this, &QNBEpsonFX80ConfigController::onCharacterSetChoice);
    connect(mSlashedZeroCheck, &QCheckBox::toggled, this, &QNBEpsonFX80ConfigController::onSlashedZeroChoice);
    connect(mAutoSkipCheck, &QCheckBox::toggled, this, &QNBEpsonFX80ConfigController::onAutoSkipChoice);
    connect(mAutoLFCheck, &QCheckBox::toggled, this, &QNBEpsonFX80ConfigController::onAutoLFChoice);
}

bool QNBEpsonFX80ConfigController::getSwitch(int number, int bank, const QNBDeviceOptions& options)
{
    const int bits = PrinterIntOption(options, bank == 1 ? "Switches1" : "Switches2") & 0xFF;
    return bits & (1 << (number - 1));
}

void QNBEpsonFX80ConfigController::setSwitch(int number, int bank, QNBDeviceOptions& options, bool on)
{
    const char* key = bank == 1 ? "Switches1" : "Switches2";
    int bits = PrinterIntOption(options, key) & 0xFF;
    bits = on ? bits | (1 << (number - 1)) : bits & ~(1 << (number - 1));
    options[key] = bits;
}

void QNBEpsonFX80ConfigController::windowDidLoad()
{
    const QNBDeviceOptions options = mPrinterConfig.GetOptions() ? *mPrinterConfig.GetOptions() : QNBDeviceOptions();
    mAutoLFCheck->setChecked(getSwitch(4, 2, options));
    mAutoSkipCheck->setChecked(getSwitch(3, 2, options));
    mSlashedZeroCheck->setChecked(getSwitch(2, 1, options));
    mCharacterSetChoice->setCurrentIndex(!getSwitch(6, 1, options) * 4 + !getSwitch(7, 1, options) * 2 +
                                         !getSwitch(8, 1, options));
    mConnectionChoice->button(PrinterBoolOption(options, "8thBit") ? 1 : 0)->setChecked(true);
    // A missing form length, or 0, is the printer's 11 inches.
    const int pageLength = PrinterIntOption(options, "PageLength");
    mPageLengthStepper->setValue(pageLength > 0 ? pageLength : 11);
    mPrintPitchChoice->setCurrentIndex(getSwitch(1, 1, options) ? 1 : 0);
    mPrintWeightChoice->setCurrentIndex(getSwitch(5, 1, options) ? 1 : 0);
    adjustDipSwitchPictures();
}

QNBDeviceOptions QNBEpsonFX80ConfigController::EditedOptions() const
{
    QNBDeviceOptions options = mPrinterConfig.GetOptions() ? *mPrinterConfig.GetOptions() : QNBDeviceOptions();
    setSwitch(4, 2, options, mAutoLFCheck->isChecked());
    setSwitch(3, 2, options, mAutoSkipCheck->isChecked());
    const int set = mCharacterSetChoice->currentIndex();
    setSwitch(6, 1, options, !(set & 4));
    setSwitch(7, 1, options, !(set & 2));
    setSwitch(8, 1, options, !(set & 1));
    options["8thBit"] = mConnectionChoice->checkedId() == 1;
    options["PageLength"] = mPageLengthStepper->value();
    setSwitch(1, 1, options, mPrintPitchChoice->currentIndex() == 1);
    setSwitch(5, 1, options, mPrintWeightChoice->currentIndex() == 1);
    setSwitch(2, 1, options, mSlashedZeroCheck->isChecked());
    return options;
}

void QNBEpsonFX80ConfigController::adjustDipSwitchPictures()
{
    // Only the switches that a control owns are drawn on; the others show off.
    const QNBDeviceOptions options = EditedOptions();
    std::vector<bool> bank1(8, false), bank2(4, false);
    for (int number : {1, 2, 5, 6, 7, 8})
        bank1[size_t(number - 1)] = getSwitch(number, 1, options);
    for (int number : {3, 4})
        bank2[size_t(number - 1)] = getSwitch(number, 2, options);
    mSwitchBank1->Show(bank1);
    mSwitchBank2->Show(bank2);
}

std::vector<bool> QNBEpsonFX80ConfigController::SwitchesShown(int bank) const
{
    return (bank == 1 ? mSwitchBank1 : mSwitchBank2)->Shown();
}

int QNBEpsonFX80ConfigController::doItAndputResultIn(QNBSlotDeviceConfig& out)
{
    const int result = exec() == QDialog::Accepted ? 1 : 0;
    if (result == 1) {
        const QNBDeviceOptions edited = EditedOptions();
        out = mPrinterConfig;
        for (const char* key : {"8thBit", "PageLength", "Switches1", "Switches2"})
            out.SetOption(key, edited.at(key));
    }
    return result;
}

bool QNBEpsonFX80ConfigController::RunSettingsDialog(QWidget* parent, const QNBSlotDeviceConfig& device,
                                                     QNBSlotDeviceConfig& result)
{
    QNBEpsonFX80ConfigController dialog(device, parent);
    return dialog.doItAndputResultIn(result) == 1;
}

void QNBEpsonFX80ConfigController::onOK() { done(QDialog::Accepted); }

void QNBEpsonFX80ConfigController::onCancel() { done(QDialog::Rejected); }

void QNBEpsonFX80ConfigController::onAutoLFChoice() { adjustDipSwitchPictures(); }

void QNBEpsonFX80ConfigController::onAutoSkipChoice() { adjustDipSwitchPictures(); }

void QNBEpsonFX80ConfigController::onCharacterSetChoice() { adjustDipSwitchPictures(); }

void QNBEpsonFX80ConfigController::onPitchChoice() { adjustDipSwitchPictures(); }

void QNBEpsonFX80ConfigController::onSlashedZeroChoice() { adjustDipSwitchPictures(); }

void QNBEpsonFX80ConfigController::onWeightChoice() { adjustDipSwitchPictures(); }
