// The Super Serial Card's switch dialog (offscreen): its controls follow the rules, its
// pictures follow the controls, and only OK writes the banks.
#include "app/printers/QNBConfigSSCController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTimer>

#include "tests/app/PrinterSettingsTestSupport.h"
#include "tests/app/TestApplication.h"

namespace {

// Works the switch dialog's pop-ups and buttons directly and reads the result from EncodedBanks
// and SwitchesShown, without running the dialog, because both follow the controls at once. Entries
// are chosen by their data tag, not their position. Only the test of OK and Cancel runs the dialog
// modally; there PressWhenShown must be called before the blocking call, since nothing after that
// call runs until a button is pressed.
void ConfigSSCChoose(QComboBox* popup, int tag)
{
    popup->setCurrentIndex(popup->findData(tag));
}

// Single entries are disabled through the item model that a QComboBox uses by default. The tag
// must exist in the pop-up: findData gives -1 for an unknown one, and there is no item at -1.
bool TagEnabled(QComboBox* popup, int tag)
{
    auto* model = qobject_cast<QStandardItemModel*>(popup->model());
    return model->item(popup->findData(tag))->isEnabled();
}

// Presses the button of the dialog's box once the dialog runs.
void PressWhenShown(QDialogButtonBox::StandardButton which)
{
    // A zero timer waits for the next event loop, which is the one the modal dialog starts. With
    // no modal dialog open at that moment, nothing is pressed.
    QTimer::singleShot(0, [which] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->findChild<QDialogButtonBox*>()->button(which)->click();
    });
}

} // namespace

TEST(QNBConfigSSCController, ShowsTheBanksItWasGiven)
{
    TestApplication application;
    // An empty dictionary makes the dialog start from the default banks, 112 and 11. The braces
    // keep the line from being parsed as a function declaration.
    QNBConfigSSCController dialog{AIIDictionary()};
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("mOperationModeCommunications")->isChecked());
    EXPECT_EQ(Popup(dialog, "mBaudratePopup")->currentText(), "19200");
    EXPECT_EQ(Popup(dialog, "mDatabitsPopup")->currentData().toInt(), 8);
    EXPECT_EQ(Popup(dialog, "mParityPopup")->currentData().toInt(), 0);
    EXPECT_EQ(Popup(dialog, "mStopbitsPopup")->currentData().toInt(), 0);
    EXPECT_FALSE(Popup(dialog, "mCharsPerLine")->isEnabled());
    EXPECT_EQ(dialog.EncodedBanks(), std::make_pair(112, 11));
    EXPECT_EQ(dialog.SwitchesShown(1), QNBSSCSwitchPositions(112));
    EXPECT_EQ(dialog.SwitchesShown(2), QNBSSCSwitchPositions(11));

    ConfigSSCChoose(Popup(dialog, "mBaudratePopup"), 14);
    EXPECT_EQ(Popup(dialog, "mBaudratePopup")->currentText(), "9600");
    // The low four bits of bank 1 hold the rate: 0 for tag 15, and 8 for tag 14.
    EXPECT_EQ(dialog.EncodedBanks().first & 15, 8);
    EXPECT_EQ(dialog.SwitchesShown(1), QNBSSCSwitchPositions(dialog.EncodedBanks().first));
}

TEST(QNBConfigSSCController, PrinterModeAndParityRestrictTheChoices)
{
    TestApplication application;
    QNBConfigSSCController dialog{AIIDictionary()};
    // Seven data bits and a parity are chosen first, so that printer mode has something to force
    // back to eight bits and no parity.
    ConfigSSCChoose(Popup(dialog, "mDatabitsPopup"), 7);
    ConfigSSCChoose(Popup(dialog, "mParityPopup"), 2);
    dialog.findChild<QRadioButton*>("mOperationModePrinter")->click();
    EXPECT_EQ(Popup(dialog, "mDatabitsPopup")->currentData().toInt(), 8);
    EXPECT_EQ(Popup(dialog, "mParityPopup")->currentData().toInt(), 0);
    EXPECT_FALSE(TagEnabled(Popup(dialog, "mDatabitsPopup"), 7));
    EXPECT_FALSE(TagEnabled(Popup(dialog, "mParityPopup"), 1));
    EXPECT_TRUE(Popup(dialog, "mCharsPerLine")->isEnabled());
    ConfigSSCChoose(Popup(dialog, "mCharsPerLine"), 72);
    // Bits 3 and 2 of bank 2 hold the width in printer mode, and 01 there means 72.
    EXPECT_EQ((dialog.EncodedBanks().second >> 2) & 3, 1) << "72 characters";
    // Index 4 is switch 5, which is bit 4 of bank 1; a clear bit selects printer mode.
    EXPECT_FALSE(dialog.SwitchesShown(1)[4]) << "SW1-5 off in printer mode";

    dialog.findChild<QRadioButton*>("mOperationModeCommunications")->click();
    EXPECT_TRUE(TagEnabled(Popup(dialog, "mParityPopup"), 2));
    EXPECT_FALSE(Popup(dialog, "mCharsPerLine")->isEnabled());

    // Printer mode left eight data bits and no parity, a format that allows two stop bits.
    // Choosing a parity afterwards must drop the choice to tag 0 and disable it.
    ConfigSSCChoose(Popup(dialog, "mStopbitsPopup"), 2);
    EXPECT_TRUE(TagEnabled(Popup(dialog, "mStopbitsPopup"), 2));
    ConfigSSCChoose(Popup(dialog, "mParityPopup"), 1);
    EXPECT_EQ(Popup(dialog, "mStopbitsPopup")->currentData().toInt(), 0);
    EXPECT_FALSE(TagEnabled(Popup(dialog, "mStopbitsPopup"), 2));
    EXPECT_EQ(dialog.SwitchesShown(2), QNBSSCSwitchPositions(dialog.EncodedBanks().second));
}

TEST(QNBConfigSSCController, OnlyOKWritesTheBanks)
{
    TestApplication application;
    AIIDictionary card;
    // 112 is 0x70 and already contains 0x40; the OR spells out the bit that must survive the
    // dialog.
    card.SetInt("SSCSwitchesBank1", 112 | 0x40);
    card.SetInt("SSCSwitchesBank2", 11);
    {
        QNBConfigSSCController dialog(card);
        dialog.findChild<QCheckBox*>("mAutoLFCheck")->setChecked(true);
        AIIDictionary output;
        PressWhenShown(QDialogButtonBox::Cancel);
        EXPECT_EQ(dialog.doSSCConfigDialogAndputResultIn(output), 0);
        // The check box was changed, but Cancel must leave the output without even an unchanged
        // bank.
        EXPECT_FALSE(output.Contains("SSCSwitchesBank1"));
    }
    QNBConfigSSCController dialog(card);
    dialog.findChild<QCheckBox*>("mAutoLFCheck")->setChecked(true);
    AIIDictionary output;
    PressWhenShown(QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.doSSCConfigDialogAndputResultIn(output), 1);
    int bank1 = 0, bank2 = 0;
    EXPECT_TRUE(output.GetInt("SSCSwitchesBank1", bank1));
    EXPECT_TRUE(output.GetInt("SSCSwitchesBank2", bank2));
    EXPECT_EQ(bank1, 112 | 0x40) << "SW1-7 is not the dialog's";
    // Auto line feed is bit 4 of bank 2, so 11 becomes 27.
    EXPECT_EQ(bank2, 11 | 0x10);
}
