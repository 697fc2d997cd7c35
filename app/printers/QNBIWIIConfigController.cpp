#include "app/printers/QNBIWIIConfigController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/printers/QNBDipSwitchBankView.h"
#include "app/printers/QNBImageWriterIIPrinterView.h"
#include "app/printers/QNBPrinterOptions.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"

namespace {

// The national sets in the order of their number on switches 1-1 to 1-3.
constexpr const char* kIWIICharacterSets[8] = {
    TEXT_KEY("ConfigIWIICharSet0"), TEXT_KEY("ConfigIWIICharSet1"), TEXT_KEY("ConfigIWIICharSet2"),
    TEXT_KEY("ConfigIWIICharSet3"), TEXT_KEY("ConfigIWIICharSet4"), TEXT_KEY("ConfigIWIICharSet5"),
    TEXT_KEY("ConfigIWIICharSet6"), TEXT_KEY("ConfigIWIICharSet7"),
};

// The pitches switches 1-6 and 1-7 choose, tagged with their index in the printer's pitch
// table, and the two switches each one sets.
struct IWIIPitch {
    int tag;
    const char* title;
    bool switch6;
    bool switch7;
};
constexpr IWIIPitch kIWIIPitches[] = {
    {1, TEXT_KEY("ConfigIWIIPitch10"), false, false},
    {2, TEXT_KEY("ConfigIWIIPitch12"), true, false},
    {5, TEXT_KEY("ConfigIWIIPitch17"), false, true},
    {7, TEXT_KEY("ConfigIWIIPitchProportional"), true, true},
};

// The longest form the printer itself can set: ESC H 9999, in 1/144 inch.
constexpr int kIWIILongestForm = 9999 / 144;
// Switch 1-4 selects the 12-inch form; anything shorter than 12 inches is the 11-inch one.
constexpr int kLongest11InchForm = 11;

const char* BankKey(int bank) { return bank == 1 ? "IWII_Switches1" : "IWII_Switches2"; }

QCheckBox* IWIISwitchBox(const char* name, const char* key)
{
    auto* check = new QCheckBox(LocalizedQText(key));
    check->setObjectName(name);
    return check;
}

} // namespace

QNBIWIIConfigController::QNBIWIIConfigController(const QNBSlotDeviceConfig& device, QWidget* parent)
    : QDialog(parent), mPrinterConfig(device)
{
    setObjectName("ConfigIWII");
    setWindowTitle(LocalizedQText(TEXT_KEY("ConfigIWIITitle")));
    setWindowModality(Qt::WindowModal);

    mPrintPitchChoice = new QComboBox;
    mPrintPitchChoice->setObjectName("mPrintPitchChoice");
    for (const IWIIPitch& pitch : kIWIIPitches)
        mPrintPitchChoice->addItem(LocalizedQText(pitch.title), pitch.tag);
    mCharacterSetChoice = new QComboBox;
    mCharacterSetChoice->setObjectName("mCharacterSetChoice");
    for (int set = 0; set < 8; ++set)
        mCharacterSetChoice->addItem(LocalizedQText(kIWIICharacterSets[set]), set);
    mAutoSkipCheck = IWIISwitchBox("mAutoSkipCheck", TEXT_KEY("ConfigIWIIAutoSkip"));
    mAutoLFCheck = IWIISwitchBox("mAutoLFCheck", TEXT_KEY("ConfigIWIIAutoLF"));
    mPageLengthStepper = new QSpinBox;
    mPageLengthStepper->setObjectName("mPageLengthStepper");
    mPageLengthStepper->setRange(1, kIWIILongestForm);
    mSwitchBank1 =
        new QNBDipSwitchBankView(QString::fromStdString(Format(LocalizedFormat("ConfigIWIISwitchBank"), 1)), 8);
    mSwitchBank1->setObjectName("mSwitchBank1");

    auto* form = new QFormLayout;
    form->addRow(LocalizedQText(TEXT_KEY("ConfigIWIIPitch")), mPrintPitchChoice);
    form->addRow(LocalizedQText(TEXT_KEY("ConfigIWIICharacterSet")), mCharacterSetChoice);
    form->addRow(mAutoSkipCheck);
    form->addRow(mAutoLFCheck);
    form->addRow(LocalizedQText(TEXT_KEY("ConfigIWIIPageLength")), mPageLengthStepper);
    auto* switches = new QHBoxLayout;
    switches->addWidget(mSwitchBank1);
    switches->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(switches);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    windowDidLoad();

    connect(buttons, &QDialogButtonBox::accepted, this, &QNBIWIIConfigController::onOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QNBIWIIConfigController::onCancel);
    const auto changed = qOverload<int>(&QComboBox::currentIndexChanged);
    connect(mPrintPitchChoice, changed, this, &QNBIWIIConfigController::onPitchChoice);
    connect(mCharacterSetChoice, changed, this, &QNBIWIIConfigController::onCharacterSetChoice);
    connect(mAutoSkipCheck, &QCheckBox::toggled, this, &QNBIWIIConfigController::onAutoSkipChoice);
    connect(mAutoLFCheck, &QCheckBox::toggled, this, &QNBIWIIConfigController::onAutoLFChoice);
    connect(mPageLengthStepper, qOverload<int>(&QSpinBox::valueChanged), this,
            &QNBIWIIConfigController::onPageLengthStepper);
}

bool QNBIWIIConfigController::getSwitch(int number, int bank, const QNBDeviceOptions& options)
{
    if (bank != 1 && bank != 2)
        return false;
    return (PrinterIntOption(options, BankKey(bank)) & 0xFF) & (1 << (number - 1));
}

void QNBIWIIConfigController::setSwitch(int number, int bank, QNBDeviceOptions& options, bool on)
{
    if (bank != 1 && bank != 2)
        return;
    int bits = PrinterIntOption(options, BankKey(bank)) & 0xFF;
    bits = on ? bits | (1 << (number - 1)) : bits & ~(1 << (number - 1));
    options[BankKey(bank)] = bits;
}

int QNBIWIIConfigController::getPitchFromConfigDict(const QNBDeviceOptions& options)
{
    const bool switch6 = getSwitch(6, 1, options);
    const bool switch7 = getSwitch(7, 1, options);
    for (const IWIIPitch& pitch : kIWIIPitches)
        if (pitch.switch6 == switch6 && pitch.switch7 == switch7)
            return pitch.tag;
    return kIWIIPitches[0].tag;
}

int QNBIWIIConfigController::getCharSetFromConfigDict(const QNBDeviceOptions& options)
{
    return PrinterIntOption(options, BankKey(1)) & 7;
}

void QNBIWIIConfigController::windowDidLoad()
{
    const QNBDeviceOptions options = mPrinterConfig.GetOptions() ? *mPrinterConfig.GetOptions() : QNBDeviceOptions();
    mAutoLFCheck->setChecked(getSwitch(8, 1, options));
    mAutoSkipCheck->setChecked(getSwitch(5, 1, options));
    mCharacterSetChoice->setCurrentIndex(mCharacterSetChoice->findData(getCharSetFromConfigDict(options)));
    // Without a form length, the one switch 1-4 gives the printer.
    mPageLengthStepper->setValue(QNBImageWriterIIPrinterView::FormLengthInches(options));
    mPrintPitchChoice->setCurrentIndex(mPrintPitchChoice->findData(getPitchFromConfigDict(options)));
    adjustDipSwitchPictures();
}

void QNBIWIIConfigController::setupSwitchesBank1(int& bank1, int& bank2) const
{
    QNBDeviceOptions options = mPrinterConfig.GetOptions() ? *mPrinterConfig.GetOptions() : QNBDeviceOptions();
    const int set = mCharacterSetChoice->currentData().toInt();
    for (int number = 1; number <= 3; ++number)
        setSwitch(number, 1, options, set & (1 << (number - 1)));
    setSwitch(4, 1, options, mPageLengthStepper->value() > kLongest11InchForm);
    setSwitch(5, 1, options, mAutoSkipCheck->isChecked());
    const int tag = mPrintPitchChoice->currentData().toInt();
    bool switch6 = false, switch7 = false;
    for (const IWIIPitch& pitch : kIWIIPitches) {
        if (pitch.tag == tag) {
            switch6 = pitch.switch6;
            switch7 = pitch.switch7;
        }
    }
    setSwitch(6, 1, options, switch6);
    setSwitch(7, 1, options, switch7);
    setSwitch(8, 1, options, mAutoLFCheck->isChecked());
    bank1 = PrinterIntOption(options, BankKey(1)) & 0xFF;
    bank2 = PrinterIntOption(options, BankKey(2));
}

void QNBIWIIConfigController::adjustDipSwitchPictures()
{
    int bank1 = 0, bank2 = 0;
    setupSwitchesBank1(bank1, bank2);
    adjustDipSwitchPicturesToBank1(bank1, bank2);
}

void QNBIWIIConfigController::adjustDipSwitchPicturesToBank1(int bank1, int /*bank2: no pictures*/)
{
    std::vector<bool> on(8, false);
    for (size_t n = 0; n < on.size(); ++n)
        on[n] = bank1 & (1 << n);
    mSwitchBank1->Show(on);
}

const std::vector<bool>& QNBIWIIConfigController::SwitchesShown() const { return mSwitchBank1->Shown(); }

int QNBIWIIConfigController::doItAndputResultIn(QNBSlotDeviceConfig& out)
{
    const int result = exec() == QDialog::Accepted ? 1 : 0;
    if (result == 1) {
        int bank1 = 0, bank2 = 0;
        setupSwitchesBank1(bank1, bank2);
        out = mPrinterConfig;
        out.SetOption("PageLength", mPageLengthStepper->value());
        out.SetOption("IWII_Switches1", bank1);
        out.SetOption("IWII_Switches2", bank2);
    }
    return result;
}

bool QNBIWIIConfigController::RunSettingsDialog(QWidget* parent, const QNBSlotDeviceConfig& device,
                                                QNBSlotDeviceConfig& result)
{
    QNBIWIIConfigController dialog(device, parent);
    return dialog.doItAndputResultIn(result) == 1;
}

void QNBIWIIConfigController::onOK() { done(QDialog::Accepted); }

void QNBIWIIConfigController::onCancel() { done(QDialog::Rejected); }

void QNBIWIIConfigController::onAutoLFChoice() { adjustDipSwitchPictures(); }

void QNBIWIIConfigController::onAutoSkipChoice() { adjustDipSwitchPictures(); }

void QNBIWIIConfigController::onCharacterSetChoice() { adjustDipSwitchPictures(); }

void QNBIWIIConfigController::onPitchChoice() { adjustDipSwitchPictures(); }

// The stepper and its text field are one control here; what is left is the 12-inch switch.
void QNBIWIIConfigController::onPageLengthStepper() { adjustDipSwitchPictures(); }
