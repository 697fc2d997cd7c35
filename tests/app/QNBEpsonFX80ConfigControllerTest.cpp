// The Epson FX-80's settings dialog (offscreen): the controls show the switches of the
// device entry, the pictures follow the controls, only OK writes the settings, and the
// device editor's configure button reaches it.
#include "app/printers/QNBEpsonFX80ConfigController.h"

#include <gtest/gtest.h>

#include <QRadioButton>
#include <QSpinBox>

#include <functional>

#include "app/config/QNBConfigEditorRegistry.h"
#include "app/configuration/QNBPrinterDefaults.h"
#include "cards/AIICardType.h"
#include "tests/app/ConfigSheetHarness.h"
#include "tests/app/PrinterSettingsTestSupport.h"

namespace {

QNBSlotDeviceConfig Epson(const QNBDeviceOptions& options) { return PrinterEntry(QNBDeviceEpsonFX80, options); }

std::vector<bool> Switches(std::initializer_list<int> on, int count)
{
    std::vector<bool> switches(size_t(count), false);
    for (int number : on)
        switches[size_t(number - 1)] = true;
    return switches;
}

} // namespace

TEST(QNBEpsonFX80ConfigController, TheFactorySwitchesShowAsTheyAre)
{
    TestApplication application;
    QNBEpsonFX80ConfigController dialog(Epson(EpsonFX80DefaultOptions()));
    EXPECT_EQ(Popup(dialog, "mPrintPitchChoice")->currentIndex(), 0) << "pica";
    EXPECT_EQ(Popup(dialog, "mPrintWeightChoice")->currentIndex(), 0) << "normal";
    EXPECT_EQ(Popup(dialog, "mCharacterSetChoice")->currentIndex(), 0) << "USA";
    EXPECT_FALSE(Check(dialog, "mSlashedZeroCheck")->isChecked());
    EXPECT_FALSE(Check(dialog, "mAutoSkipCheck")->isChecked());
    EXPECT_FALSE(Check(dialog, "mAutoLFCheck")->isChecked());
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("mConnection7Bit")->isChecked());
    EXPECT_EQ(dialog.findChild<QSpinBox*>("mPageLengthStepper")->value(), 11);
    EXPECT_EQ(dialog.SwitchesShown(1), Switches({6, 7, 8}, 8));
    EXPECT_EQ(dialog.SwitchesShown(2), Switches({}, 4)) << "2-1 and 2-2 have no picture of their own";
    EXPECT_EQ(dialog.EditedOptions(), EpsonFX80DefaultOptions()) << "untouched controls change nothing";

    QNBEpsonFX80ConfigController bare(Epson({}));
    EXPECT_EQ(Popup(bare, "mCharacterSetChoice")->currentIndex(), 7) << "every switch off: Spain";
    EXPECT_EQ(bare.findChild<QSpinBox*>("mPageLengthStepper")->value(), 11);
}

TEST(QNBEpsonFX80ConfigController, EachControlOwnsItsSwitch)
{
    TestApplication application;
    struct Case {
        const char* what;
        std::function<void(QWidget&)> change;
        int switches1;
        int switches2;
        std::vector<bool> bank1;
        std::vector<bool> bank2;
    } cases[] = {
        {"compressed", [](QWidget& d) { Popup(d, "mPrintPitchChoice")->setCurrentIndex(1); }, 224 | 1, 3,
         Switches({1, 6, 7, 8}, 8), Switches({}, 4)},
        {"slashed zero", [](QWidget& d) { Check(d, "mSlashedZeroCheck")->setChecked(true); }, 224 | 2, 3,
         Switches({2, 6, 7, 8}, 8), Switches({}, 4)},
        {"emphasized", [](QWidget& d) { Popup(d, "mPrintWeightChoice")->setCurrentIndex(1); }, 224 | 16, 3,
         Switches({5, 6, 7, 8}, 8), Switches({}, 4)},
        {"character set 5", [](QWidget& d) { Popup(d, "mCharacterSetChoice")->setCurrentIndex(5); }, 64, 3,
         Switches({7}, 8), Switches({}, 4)},
        {"character set 3", [](QWidget& d) { Popup(d, "mCharacterSetChoice")->setCurrentIndex(3); }, 32, 3,
         Switches({6}, 8), Switches({}, 4)},
        {"skip over perforation", [](QWidget& d) { Check(d, "mAutoSkipCheck")->setChecked(true); }, 224, 3 | 4,
         Switches({6, 7, 8}, 8), Switches({3}, 4)},
        {"auto LF", [](QWidget& d) { Check(d, "mAutoLFCheck")->setChecked(true); }, 224, 3 | 8,
         Switches({6, 7, 8}, 8), Switches({4}, 4)},
    };
    for (const Case& c : cases) {
        QNBEpsonFX80ConfigController dialog(Epson(EpsonFX80DefaultOptions()));
        c.change(dialog);
        EXPECT_EQ(dialog.SwitchesShown(1), c.bank1) << c.what;
        EXPECT_EQ(dialog.SwitchesShown(2), c.bank2) << c.what;
        const QNBDeviceOptions options = dialog.EditedOptions();
        EXPECT_EQ(options.at("Switches1"), KXPlistValue(c.switches1)) << c.what;
        EXPECT_EQ(options.at("Switches2"), KXPlistValue(c.switches2)) << c.what;
    }
}

TEST(QNBEpsonFX80ConfigController, OKWritesTheSettingsAndKeepsTheRest)
{
    TestApplication application;
    // Switches 1-3 and 1-4 on, which no control owns; a key the dialog does not know.
    QNBDeviceOptions options = EpsonFX80DefaultOptions();
    options["Switches1"] = 224 | 4 | 8;
    options["HexMode"] = true;
    options["Other"] = "kept";
    const QNBSlotDeviceConfig device = Epson(options);

    QNBSlotDeviceConfig result;
    {
        QNBEpsonFX80ConfigController dialog(device);
        WhenShown([](QWidget& d) { Popup(d, "mCharacterSetChoice")->setCurrentIndex(5); },
                  QDialogButtonBox::Cancel);
        EXPECT_EQ(dialog.doItAndputResultIn(result), 0);
        EXPECT_EQ(result.GetDeviceType(), QNBDeviceNone) << "Cancel leaves the result alone";
        EXPECT_FALSE(result.GetOptions());
    }

    QNBEpsonFX80ConfigController dialog(device);
    WhenShown(
        [](QWidget& d) {
            Popup(d, "mCharacterSetChoice")->setCurrentIndex(5);
            d.findChild<QRadioButton*>("mConnection8Bit")->setChecked(true);
            d.findChild<QSpinBox*>("mPageLengthStepper")->setValue(12);
        },
        QDialogButtonBox::Ok);
    ASSERT_EQ(dialog.doItAndputResultIn(result), 1);
    EXPECT_EQ(result.GetDeviceType(), QNBDeviceEpsonFX80);
    ASSERT_TRUE(result.GetOptions());
    const QNBDeviceOptions& written = *result.GetOptions();
    // Set 5: switch 1-6 off, 1-7 on, 1-8 off; 1-3 and 1-4 as they were.
    EXPECT_EQ(written.at("Switches1"), KXPlistValue(64 | 4 | 8));
    EXPECT_EQ(written.at("Switches2"), KXPlistValue(3));
    EXPECT_EQ(written.at("8thBit"), KXPlistValue(true));
    EXPECT_EQ(written.at("PageLength"), KXPlistValue(12));
    EXPECT_EQ(written.at("HexMode"), KXPlistValue(true));
    EXPECT_EQ(written.at("Other"), KXPlistValue("kept"));
    EXPECT_EQ(*device.GetOptions(), options) << "the edited entry itself is not changed";
}

TEST(QNBEpsonFX80ConfigController, TheDeviceEditorsConfigureButtonRunsIt)
{
    TestApplication application;
    QNBConfigEditorRegistry::RegisterPrinterSettingsDialog("QNBEpsonFX80ConfigController",
                                                           QNBEpsonFX80ConfigController::RunSettingsDialog);
    QNBConfiguration configuration(2);
    configuration.SetSlotContents(1, AIICardGrapplerPlus);
    configuration.SetSlotDevice(1, 0, QNBConfiguration::MakeDefaultPrinterConfig(QNBDeviceEpsonFX80));
    for (bool confirm : {false, true}) {
        ConfigSheet sheet(configuration);
        sheet.SelectEditor("QNBConfigDeviceController", 1);
        QPushButton* configure = sheet.Control<QPushButton>("mConfigureButton");
        ASSERT_TRUE(configure->isEnabled());
        WhenShown([](QWidget& d) { Check(d, "mAutoLFCheck")->setChecked(true); },
                  confirm ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        configure->click();
        sheet.Leave();
        const auto& options = sheet.Edited().SlotDevice(1, 0).GetOptions();
        ASSERT_TRUE(options);
        EXPECT_EQ(options->at("Switches2"), KXPlistValue(confirm ? 3 | 8 : 3)) << confirm;
    }
    QNBConfigEditorRegistry::UnregisterSettingsDialog("QNBEpsonFX80ConfigController");
}
