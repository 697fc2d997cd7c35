#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include "app/inspector/QNBInspectorMemoryBanksController.h"
#include "cards/AIICardType.h"
#include "platform/LocalizedStrings.h"
#include "tests/inspector/InspectedMachine.h"

using namespace quenby::test::inspector;

namespace {

using Banks = QNBInspectorMemoryBanksController;

// The sheet over an inspected machine that is not switched on: the sheet only reads its
// configuration and memory.
struct BanksSheet {
    explicit BanksSheet(QNBConfiguration configuration) : machine(std::move(configuration), {.switchOn = false})
    {
        QNBInspectorController& controller = *machine.controller;
        sheet = Banks::memoryBanksControllerForInspectorController(&controller);
        sheet->doIt(controller.window());
    }
    ~BanksSheet()
    {
        if (sheet)
            sheet->onCancel();
    }
    const Banks::Outlets& o() const { return sheet->outlets(); }
    bool ItemEnabled(int slot) const
    {
        auto* items = qobject_cast<QStandardItemModel*>(o().langCardSlotNo->model());
        return items->item(slot)->isEnabled();
    }

    TestApplication application;
    TestMachine machine;
    QPointer<Banks> sheet;
};

QNBConfiguration IIPlusWith(int slot, int cardType)
{
    QNBConfiguration configuration = EmptyConfiguration(1);
    configuration.SetSlotContents(slot, cardType);
    return configuration;
}

QNBConfiguration IIe(int auxiliaryBanks)
{
    QNBConfiguration configuration = EmptyConfiguration(2);
    configuration.SetAuxSlotContents(auxiliaryBanks > 0 ? AIICardRamWorks : 0);
    configuration.SetRamWorksBanks(std::max(auxiliaryBanks, 1));
    return configuration;
}

} // namespace

TEST(QNBInspectorMemoryBanksController, AnIIPlusHasNoBanksToChoose)
{
    BanksSheet s(EmptyConfiguration(1));
    EXPECT_EQ(Text(s.o().description->text()), Format(LocalizedFormat("InspectAppleIINoRAMCard"), "Apple ][+", 48));
    for (QWidget* control : std::initializer_list<QWidget*>{s.o().zpBankStepper, s.o().mainMemBankStepper,
                                                            s.o().mainMemTextVideoBankStepper,
                                                            s.o().mainMemHiresVideoBankStepper, s.o().zpBank,
                                                            s.o().expansionRomRadio})
        EXPECT_FALSE(control->isEnabled());
    for (QAbstractButton* button : s.o().cardRom->buttons() + s.o().c3CardRom->buttons())
        EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(s.o().langCardRamRom->button(Banks::kLanguageCardIIeRAMTag)->isEnabled());
    // The language card in slot 0 can be chosen, and only it.
    EXPECT_TRUE(s.o().langCardRamRom->button(Banks::kLanguageCardSlotTag)->isEnabled());
    EXPECT_TRUE(s.ItemEnabled(0));
    for (int slot = 1; slot < 8; ++slot)
        EXPECT_FALSE(s.ItemEnabled(slot)) << slot;
}

TEST(QNBInspectorMemoryBanksController, WithoutALanguageCardNoSlotCanBeChosen)
{
    BanksSheet s(IIPlusWith(0, 0));
    EXPECT_FALSE(s.o().langCardRamRom->button(Banks::kLanguageCardSlotTag)->isEnabled());
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_FALSE(s.ItemEnabled(slot)) << slot;
}

TEST(QNBInspectorMemoryBanksController, TheIIeBanksStopAtItsLastBank)
{
    struct Case {
        int auxiliaryBanks;
        int lastBank;
    };
    for (const Case& c : {Case{0, 0}, Case{4, 4}}) {
        BanksSheet s(IIe(c.auxiliaryBanks));
        const std::string description = c.auxiliaryBanks == 0
                                            ? LocalizedText("InspectAppleIIe1Bank")
                                            : Format(LocalizedFormat("InspectAppleIIe"), c.auxiliaryBanks + 1);
        EXPECT_EQ(Text(s.o().description->text()), description);
        QSpinBox* stepper = s.o().mainMemBankStepper;
        EXPECT_TRUE(stepper->isEnabled());
        for (int i = 0; i < 10; ++i)
            stepper->stepUp();
        EXPECT_EQ(stepper->value(), c.lastBank) << c.auxiliaryBanks;
        EXPECT_EQ(Text(s.o().mainMemBank->text()), std::to_string(c.lastBank));
        EXPECT_TRUE(s.o().langCardRamRom->button(Banks::kLanguageCardIIeRAMTag)->isEnabled());
        EXPECT_TRUE(s.o().expansionRomRadio->isEnabled());
    }
}

TEST(QNBInspectorMemoryBanksController, OnlyASaturnCardHasSixteenKilobyteBanks)
{
    BanksSheet s(IIPlusWith(4, AIICardSaturn));
    MemoryBankConfiguration banks;
    banks.mLanguageCardLocation = MemoryBankConfiguration::kLanguageCardSlot;
    banks.mLCSlotNo = 4;
    banks.mLC16KBankNo = 5;
    s.sheet->setupWithMemBankConfig(&banks);
    EXPECT_EQ(Text(s.o().langCard16KBankNo->text()), "6");
    EXPECT_TRUE(s.o().langCard16KBankNoStepper->isEnabled());

    // The language card in slot 0: no 16 KB banks.
    QComboBox* slotChoice = s.o().langCardSlotNo;
    slotChoice->setCurrentIndex(slotChoice->findData(0));
    emit slotChoice->activated(slotChoice->currentIndex());
    EXPECT_EQ(Text(s.o().langCard16KBankNo->text()), "");
    EXPECT_FALSE(s.o().langCard16KBankNo->isEnabled());
    EXPECT_FALSE(s.o().langCard16KBankCaption->isEnabled());
    MemoryBankConfiguration read;
    s.sheet->fillMemBankConfig(&read);
    EXPECT_EQ(read.mLCSlotNo, 0);
    EXPECT_EQ(read.mLC16KBankNo, 0u);

    // A slot without a RAM card is no choice: the first one with a card stands in.
    banks.mLCSlotNo = 6;
    s.sheet->setupWithMemBankConfig(&banks);
    EXPECT_EQ(slotChoice->currentData().toInt(), 0);
}

TEST(QNBInspectorMemoryBanksController, TheControlsShowAndGiveBackASelection)
{
    BanksSheet s(IIe(3));
    const auto make = [](auto change) {
        MemoryBankConfiguration banks;
        change(banks);
        return banks;
    };
    const MemoryBankConfiguration cases[] = {
        make([](MemoryBankConfiguration&) {}),
        make([](MemoryBankConfiguration& b) { b.mZPBank = 1, b.mVideoTextBank = 2, b.mVideoHiResBank = 3, b.mMainMemoryBank = 1; }),
        make([](MemoryBankConfiguration& b) { b.mSlotSpace = false, b.mC3SlotSpace = false, b.mExpansionROMSlot = -1; }),
        make([](MemoryBankConfiguration& b) { b.mExpansionROMSlot = 3; }),
        make([](MemoryBankConfiguration& b) {
            b.mLanguageCardLocation = MemoryBankConfiguration::kLanguageCardIIeRAM, b.mLanguageCardBank2 = false;
        }),
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        s.sheet->setupWithMemBankConfig(&cases[i]);
        MemoryBankConfiguration read;
        s.sheet->fillMemBankConfig(&read);
        EXPECT_TRUE(read == cases[i]) << i;
    }
    // The bank-1 choice is the record's bank-2 flag negated.
    s.sheet->setupWithMemBankConfig(&cases[4]);
    EXPECT_EQ(s.o().langCard4KBank->checkedId(), Banks::kBank1Tag);
    // The ROM at $D000 has no 4 KB banks.
    s.o().langCardRamRom->button(Banks::kLanguageCardROMTag)->click();
    EXPECT_FALSE(s.o().langCard4KBank->button(Banks::kBank1Tag)->isEnabled());
}

TEST(QNBInspectorMemoryBanksController, OKWithTheProcessorsSelectionHidesTheIndication)
{
    BanksSheet s(IIe(1));
    QNBInspectorController& controller = *s.machine.controller;
    QLabel* indication = controller.outlets().customMemoryBanksIndication;
    MemoryBankConfiguration other;
    controller.getUserMemBankConfig(&other);
    other.mMainMemoryBank = 1;
    controller.setUserMemBankConfig(&other);
    EXPECT_FALSE(indication->isHidden());

    s.sheet->onCurrentSettings();
    s.sheet->onOK();
    EXPECT_TRUE(indication->isHidden());
    MemoryBankConfiguration current;
    MemoryBankConfiguration chosen;
    controller.mInspector()->GetCurrentBankSelection(&current);
    controller.getUserMemBankConfig(&chosen);
    EXPECT_TRUE(chosen == current);
}
