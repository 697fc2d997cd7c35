#include "app/inspector/QNBInspectorMemoryBanksController.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/inspector/QNBInspectorController.h"
#include "cards/AIICardType.h"
#include "core/AIIInspector.h"
#include "core/AIIPrefs.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"

namespace {

// A Saturn card's 16 KB banks, numbered from 1 in the sheet.
constexpr int kSaturnBanks = 8;

bool IsLanguageCard(int cardType)
{
    return cardType == AIICardLanguage || cardType == AIICardSaturn;
}

// The arrows of a number field: the field shows the number, the stepper holds it.
class Stepper final : public QSpinBox {
public:
    Stepper()
    {
        lineEdit()->hide();
        setFixedWidth(20);
        setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    }
};

QLineEdit* NumberField()
{
    auto* field = new QLineEdit;
    field->setReadOnly(true);
    field->setAlignment(Qt::AlignRight);
    field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
    return field;
}

// A field and its stepper side by side.
QHBoxLayout* NumberRow(QLineEdit* field, QSpinBox* stepper)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    row->addWidget(field);
    row->addWidget(stepper);
    row->addStretch();
    return row;
}

QRadioButton* Choice(QButtonGroup* group, const char* key, int tag)
{
    auto* button = new QRadioButton(LocalizedQText(key));
    group->addButton(button, tag);
    return button;
}

// Selects the choice with the tag, or none.
void SelectTag(QButtonGroup* group, int tag)
{
    if (QAbstractButton* button = group->button(tag)) {
        button->setChecked(true);
        return;
    }
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons())
        button->setChecked(false);
    group->setExclusive(true);
}

} // namespace

QNBInspectorMemoryBanksController* QNBInspectorMemoryBanksController::memoryBanksControllerForInspectorController(
    QNBInspectorController* controller)
{
    return new QNBInspectorMemoryBanksController(controller);
}

QNBInspectorMemoryBanksController::QNBInspectorMemoryBanksController(QNBInspectorController* controller)
    : mInspectorController(controller)
{
    setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &QDialog::finished, this, &QNBInspectorMemoryBanksController::sheetDidEnd);
    windowDidLoad();
}

AIIInspector* QNBInspectorMemoryBanksController::inspector() const
{
    return mInspectorController->mInspector();
}

void QNBInspectorMemoryBanksController::windowDidLoad()
{
    setWindowTitle(LocalizedQText("MemoryBanksWindowTitle"));
    Outlets& o = mOutlets;
    auto* layout = new QVBoxLayout(this);
    o.description = new QLabel;
    o.description->setWordWrap(true);
    layout->addWidget(o.description);

    // The 64 KB banks of RAM below $C000.
    auto* ram = new QGroupBox(LocalizedQText("MemoryBanksRAMGroup"));
    auto* ramGrid = new QGridLayout(ram);
    const auto bankRow = [&](int row, const char* key, QLineEdit** field, QSpinBox** stepper) {
        *field = NumberField();
        *stepper = new Stepper;
        ramGrid->addWidget(new QLabel(LocalizedQText(key)), row, 0);
        ramGrid->addLayout(NumberRow(*field, *stepper), row, 1);
        QLineEdit* shown = *field;
        connect(*stepper, &QSpinBox::valueChanged, this, [shown](int value) { shown->setText(QString::number(value)); });
    };
    bankRow(0, TEXT_KEY("MemoryBanksZeroPage"), &o.zpBank, &o.zpBankStepper);
    bankRow(1, TEXT_KEY("MemoryBanksTextPage"), &o.mainMemTextVideoBank, &o.mainMemTextVideoBankStepper);
    bankRow(2, TEXT_KEY("MemoryBanksHiresPage"), &o.mainMemHiresVideoBank, &o.mainMemHiresVideoBankStepper);
    bankRow(3, TEXT_KEY("MemoryBanksMainMemory"), &o.mainMemBank, &o.mainMemBankStepper);
    layout->addWidget(ram);

    // $C100-$CFFF.
    auto* io = new QGroupBox(LocalizedQText("MemoryBanksSlotROMGroup"));
    auto* ioGrid = new QGridLayout(io);
    o.cardRom = new QButtonGroup(this);
    ioGrid->addWidget(new QLabel(LocalizedQText("MemoryBanksCardROMArea")), 0, 0);
    ioGrid->addWidget(Choice(o.cardRom, TEXT_KEY("MemoryBanksCardROMs"), kSlotROMTag), 0, 1);
    ioGrid->addWidget(Choice(o.cardRom, TEXT_KEY("MemoryBanksInternalROM"), kInternalROMTag), 0, 2);
    o.c3CardRom = new QButtonGroup(this);
    ioGrid->addWidget(new QLabel(LocalizedQText("MemoryBanksC3ROMArea")), 1, 0);
    ioGrid->addWidget(Choice(o.c3CardRom, TEXT_KEY("MemoryBanksCardROM"), kSlotROMTag), 1, 1);
    ioGrid->addWidget(Choice(o.c3CardRom, TEXT_KEY("MemoryBanksInternalROM"), kInternalROMTag), 1, 2);
    o.expansionRomChoice = new QButtonGroup(this);
    ioGrid->addWidget(new QLabel(LocalizedQText("MemoryBanksExpansionROMArea")), 2, 0);
    auto* cardChoice = new QHBoxLayout;
    cardChoice->addWidget(Choice(o.expansionRomChoice, TEXT_KEY("MemoryBanksExpansionROMCard"), kSlotROMTag));
    o.expansionRomCard = NumberField();
    o.expansionRomCardStepper = new Stepper;
    o.expansionRomCardStepper->setRange(0, AIIPrefs::kSlotCount - 1);
    cardChoice->addLayout(NumberRow(o.expansionRomCard, o.expansionRomCardStepper));
    ioGrid->addLayout(cardChoice, 2, 1);
    o.expansionRomRadio = Choice(o.expansionRomChoice, TEXT_KEY("MemoryBanksInternalROM"), kInternalROMTag);
    ioGrid->addWidget(o.expansionRomRadio, 2, 2);
    layout->addWidget(io);

    // $D000-$FFFF.
    auto* lc = new QGroupBox(LocalizedQText("MemoryBanksLanguageCardGroup"));
    auto* lcGrid = new QGridLayout(lc);
    o.langCardRamRom = new QButtonGroup(this);
    lcGrid->addWidget(Choice(o.langCardRamRom, TEXT_KEY("MemoryBanksIIeLanguageCard"), kLanguageCardIIeRAMTag), 0, 0);
    lcGrid->addWidget(Choice(o.langCardRamRom, TEXT_KEY("MemoryBanksROM"), kLanguageCardROMTag), 1, 0);
    lcGrid->addWidget(Choice(o.langCardRamRom, TEXT_KEY("MemoryBanksRAMCardInSlot"), kLanguageCardSlotTag), 2, 0);
    o.langCardSlotNo = new QComboBox;
    for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot)
        o.langCardSlotNo->addItem(QString::fromStdString(Format(LocalizedFormat("MemoryBanksSlotItem"), slot)), slot);
    lcGrid->addWidget(o.langCardSlotNo, 2, 1);
    o.langCard16KBankCaption = new QLabel(LocalizedQText("MemoryBanks16KBank"));
    o.langCard16KBankNo = NumberField();
    o.langCard16KBankNoStepper = new Stepper;
    o.langCard16KBankNoStepper->setRange(1, kSaturnBanks);
    lcGrid->addWidget(o.langCard16KBankCaption, 3, 0, Qt::AlignRight);
    lcGrid->addLayout(NumberRow(o.langCard16KBankNo, o.langCard16KBankNoStepper), 3, 1);
    o.langCard4KBank = new QButtonGroup(this);
    lcGrid->addWidget(new QLabel(LocalizedQText("MemoryBanksD000Area")), 4, 0);
    auto* d000 = new QHBoxLayout;
    d000->addWidget(Choice(o.langCard4KBank, TEXT_KEY("MemoryBanksBank1"), kBank1Tag));
    d000->addWidget(Choice(o.langCard4KBank, TEXT_KEY("MemoryBanksBank2"), kBank2Tag));
    d000->addStretch();
    lcGrid->addLayout(d000, 4, 1);
    layout->addWidget(lc);

    auto* buttons = new QHBoxLayout;
    o.currentSettingsButton = new QPushButton(LocalizedQText("MemoryBanksProcessorsBanks"));
    o.cancelButton = new QPushButton(LocalizedQText("CancelButtonText"));
    o.okButton = new QPushButton(LocalizedQText("OKButtonText"));
    o.okButton->setDefault(true);
    buttons->addWidget(o.currentSettingsButton);
    buttons->addStretch();
    buttons->addWidget(o.cancelButton);
    buttons->addWidget(o.okButton);
    layout->addLayout(buttons);

    connect(o.okButton, &QPushButton::clicked, this, &QNBInspectorMemoryBanksController::onOK);
    connect(o.cancelButton, &QPushButton::clicked, this, &QNBInspectorMemoryBanksController::onCancel);
    connect(o.currentSettingsButton, &QPushButton::clicked, this, &QNBInspectorMemoryBanksController::onCurrentSettings);
    connect(o.expansionRomCardStepper, &QSpinBox::valueChanged, this, [this](int slot) {
        mOutlets.expansionRomCard->setText(slot == 0 ? QString() : QString::number(slot));
    });
    connect(o.langCard16KBankNoStepper, &QSpinBox::valueChanged, this,
            [this](int bank) { mOutlets.langCard16KBankNo->setText(QString::number(bank)); });
    connect(o.expansionRomChoice, &QButtonGroup::idClicked, this, &QNBInspectorMemoryBanksController::enableDisable);
    connect(o.langCardRamRom, &QButtonGroup::idClicked, this, &QNBInspectorMemoryBanksController::enableDisable);
    connect(o.langCardSlotNo, &QComboBox::activated, this, &QNBInspectorMemoryBanksController::enableDisable);

    AIIInspector* machine = inspector();
    setupDescription();
    int mainKB = 0;
    int extraKB = 0;
    const int computerType = machine ? machine->GetComputerType() : 1;
    if (machine)
        machine->GetMemoryBankCounts(&mainKB, &extraKB);
    const int lastBank = computerType == AIIPrefs::kModelIIe ? std::max(0, (mainKB + extraKB) / 64 - 1) : 0;
    for (QSpinBox* stepper : {o.zpBankStepper, o.mainMemTextVideoBankStepper, o.mainMemHiresVideoBankStepper,
                              o.mainMemBankStepper})
        stepper->setRange(0, lastBank);
    if (computerType != AIIPrefs::kModelIIe) {
        // Only the IIe has auxiliary banks and ROM of its own in $C100-$CFFF and a language
        // card built in.
        for (QAbstractButton* button : o.cardRom->buttons() + o.c3CardRom->buttons())
            button->setEnabled(false);
        o.expansionRomRadio->setEnabled(false);
        for (QWidget* control : std::initializer_list<QWidget*>{
                 o.zpBank, o.zpBankStepper, o.mainMemTextVideoBank, o.mainMemTextVideoBankStepper,
                 o.mainMemHiresVideoBank, o.mainMemHiresVideoBankStepper, o.mainMemBank, o.mainMemBankStepper})
            control->setEnabled(false);
        o.langCardRamRom->button(kLanguageCardIIeRAMTag)->setEnabled(false);
    }

    // Only slots with a language or Saturn card can be chosen.
    auto* items = qobject_cast<QStandardItemModel*>(o.langCardSlotNo->model());
    for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot) {
        mCardTypes[size_t(slot)] = machine ? machine->GetSlotCardType(slot) : 0;
        const bool languageCard = IsLanguageCard(mCardTypes[size_t(slot)]);
        if (languageCard && mLowestSlotWithLanguageCard < 0)
            mLowestSlotWithLanguageCard = slot;
        if (items)
            items->item(slot)->setEnabled(languageCard);
    }
    o.langCardRamRom->button(kLanguageCardSlotTag)->setEnabled(mLowestSlotWithLanguageCard >= 0);

    MemoryBankConfiguration banks;
    mInspectorController->getUserMemBankConfig(&banks);
    setupWithMemBankConfig(&banks);
    const QSize size = sizeHint();
    setFixedSize(size);
}

void QNBInspectorMemoryBanksController::setupDescription()
{
    AIIInspector* machine = inspector();
    if (!machine)
        return;
    int mainKB = 0;
    int extraKB = 0;
    machine->GetMemoryBankCounts(&mainKB, &extraKB);
    const int type = machine->GetComputerType();
    std::string text;
    if (type != AIIPrefs::kModelIIe)
        text = Format(LocalizedFormat("InspectAppleIINoRAMCard"), type == 1 ? "Apple ][+" : "Apple ][", mainKB);
    else if (extraKB > 0)
        text = Format(LocalizedFormat("InspectAppleIIe"), (mainKB + extraKB) / 64);
    else
        text = LocalizedText("InspectAppleIIe1Bank");
    mOutlets.description->setText(QString::fromStdString(text));
}

void QNBInspectorMemoryBanksController::doIt(QWidget* window)
{
    setParent(window, windowFlags() | Qt::Dialog);
    setWindowModality(Qt::WindowModal);
    open();
}

void QNBInspectorMemoryBanksController::onOK()
{
    done(1);
}

void QNBInspectorMemoryBanksController::onCancel()
{
    done(0);
}

void QNBInspectorMemoryBanksController::onCurrentSettings()
{
    AIIInspector* machine = inspector();
    if (!machine)
        return;
    MemoryBankConfiguration banks;
    machine->GetCurrentBankSelection(&banks);
    setupWithMemBankConfig(&banks);
}

void QNBInspectorMemoryBanksController::sheetDidEnd(int returnCode)
{
    if (returnCode != 1)
        return;
    MemoryBankConfiguration banks;
    fillMemBankConfig(&banks);
    mInspectorController->setUserMemBankConfig(&banks);
}

// ---- the controls and the selection -----------------------------------------------------------

void QNBInspectorMemoryBanksController::setupWithMemBankConfig(const MemoryBankConfiguration* banks)
{
    Outlets& o = mOutlets;
    SelectTag(o.cardRom, banks->mSlotSpace ? kSlotROMTag : kInternalROMTag);
    SelectTag(o.c3CardRom, banks->mC3SlotSpace ? kSlotROMTag : kInternalROMTag);
    const int expansionSlot = banks->mExpansionROMSlot;
    SelectTag(o.expansionRomChoice, expansionSlot == -1 ? kInternalROMTag : kSlotROMTag);
    o.expansionRomCardStepper->setValue(std::max(expansionSlot, 0));
    o.expansionRomCard->setText(expansionSlot <= 0 ? QString() : QString::number(expansionSlot));
    const int location = banks->mLanguageCardLocation;
    SelectTag(o.langCardRamRom, location >= 0 && location < 3 ? location + 1 : 0);
    SelectTag(o.langCard4KBank, banks->mLanguageCardBank2 ? kBank2Tag : kBank1Tag);

    o.langCardSlotNo->setCurrentIndex(o.langCardSlotNo->findData(banks->mLCSlotNo));
    o.langCard16KBankNoStepper->setValue(int(banks->mLC16KBankNo) + 1);
    o.langCard16KBankNo->setText(QString::number(o.langCard16KBankNoStepper->value()));
    const std::pair<QLineEdit*, QSpinBox*> bankControls[] = {
        {o.zpBank, o.zpBankStepper},
        {o.mainMemTextVideoBank, o.mainMemTextVideoBankStepper},
        {o.mainMemHiresVideoBank, o.mainMemHiresVideoBankStepper},
        {o.mainMemBank, o.mainMemBankStepper},
    };
    const uint32_t values[] = {banks->mZPBank, banks->mVideoTextBank, banks->mVideoHiResBank, banks->mMainMemoryBank};
    for (size_t i = 0; i < std::size(values); ++i) {
        bankControls[i].second->setValue(int(values[i]));
        bankControls[i].first->setText(QString::number(values[i]));
    }

    // A slot without a RAM card is no choice: the first slot with one stands in.
    if (mLowestSlotWithLanguageCard >= 0) {
        const int slot = selectedSlot();
        if (slot < 0 || !IsLanguageCard(mCardTypes[size_t(slot)]))
            o.langCardSlotNo->setCurrentIndex(o.langCardSlotNo->findData(mLowestSlotWithLanguageCard));
    }
    enableDisable();
}

void QNBInspectorMemoryBanksController::fillMemBankConfig(MemoryBankConfiguration* banks) const
{
    const Outlets& o = mOutlets;
    banks->mZPBank = uint32_t(o.zpBankStepper->value());
    banks->mVideoTextBank = uint32_t(o.mainMemTextVideoBankStepper->value());
    banks->mVideoHiResBank = uint32_t(o.mainMemHiresVideoBankStepper->value());
    banks->mMainMemoryBank = uint32_t(o.mainMemBankStepper->value());
    banks->mSlotSpace = o.cardRom->checkedId() == kSlotROMTag;
    banks->mC3SlotSpace = o.c3CardRom->checkedId() == kSlotROMTag;
    banks->mExpansionROMSlot =
        o.expansionRomChoice->checkedId() == kSlotROMTag ? o.expansionRomCardStepper->value() : -1;
    switch (o.langCardRamRom->checkedId()) {
    case kLanguageCardIIeRAMTag:
        banks->mLanguageCardLocation = MemoryBankConfiguration::kLanguageCardIIeRAM;
        break;
    case kLanguageCardSlotTag:
        banks->mLanguageCardLocation = MemoryBankConfiguration::kLanguageCardSlot;
        break;
    default:
        banks->mLanguageCardLocation = MemoryBankConfiguration::kLanguageCardROM;
        break;
    }
    banks->mLCSlotNo = std::max(selectedSlot(), 0);
    banks->mLC16KBankNo = selectedSlotHoldsSaturnCard() ? uint32_t(o.langCard16KBankNoStepper->value() - 1) : 0;
    banks->mLanguageCardBank2 = o.langCard4KBank->checkedId() != kBank1Tag;
}

int QNBInspectorMemoryBanksController::selectedSlot() const
{
    const QVariant slot = mOutlets.langCardSlotNo->currentData();
    return slot.isValid() ? slot.toInt() : -1;
}

bool QNBInspectorMemoryBanksController::selectedSlotHoldsSaturnCard() const
{
    const int slot = selectedSlot();
    return slot >= 0 && slot < AIIPrefs::kSlotCount && mCardTypes[size_t(slot)] == AIICardSaturn;
}

void QNBInspectorMemoryBanksController::enableDisable()
{
    Outlets& o = mOutlets;
    const int source = o.langCardRamRom->checkedId();
    for (QAbstractButton* button : o.langCard4KBank->buttons())
        button->setEnabled(source != kLanguageCardROMTag);
    o.langCardSlotNo->setEnabled(source == kLanguageCardSlotTag);
    const bool cardSlot = o.expansionRomChoice->checkedId() == kSlotROMTag;
    o.expansionRomCard->setEnabled(cardSlot);
    o.expansionRomCardStepper->setEnabled(cardSlot);
    const bool saturn = selectedSlotHoldsSaturnCard();
    const bool saturnBank = source == kLanguageCardSlotTag && saturn;
    o.langCard16KBankNo->setEnabled(saturnBank);
    o.langCard16KBankNoStepper->setEnabled(saturnBank);
    o.langCard16KBankCaption->setEnabled(saturnBank);
    o.langCard16KBankNo->setText(saturn ? QString::number(o.langCard16KBankNoStepper->value()) : QString());
}
