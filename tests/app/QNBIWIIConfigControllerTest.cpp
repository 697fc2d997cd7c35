// The ImageWriter II's settings dialog (offscreen): the controls show switch bank 1 of the
// device entry, the form length drives the 12-inch switch, bank 2 and the other keys pass
// through, only OK writes, and the device editor's configure button reaches it.
#include "app/printers/QNBIWIIConfigController.h"

#include <gtest/gtest.h>

#include <QSpinBox>

#include <functional>

#include "app/config/QNBConfigEditorRegistry.h"
#include "app/configuration/QNBPrinterDefaults.h"
#include "cards/AIICardType.h"
#include "tests/app/ConfigSheetHarness.h"
#include "tests/app/PrinterSettingsTestSupport.h"

namespace {

QNBSlotDeviceConfig ImageWriter(const QNBDeviceOptions& options)
{
    return PrinterEntry(QNBDeviceImageWriterII, options);
}

QSpinBox* FormLength(QWidget& dialog) { return dialog.findChild<QSpinBox*>("mPageLengthStepper"); }

// Selects the pop-up item with that tag.
void IWIIConfigChoose(QWidget& dialog, const char* name, int tag)
{
    QComboBox* popup = Popup(dialog, name);
    const int index = popup->findData(tag);
    ASSERT_GE(index, 0) << name << " has no item tagged " << tag;
    popup->setCurrentIndex(index);
}

std::vector<bool> Bits(int bank)
{
    std::vector<bool> switches(8, false);
    for (size_t n = 0; n < 8; ++n)
        switches[n] = bank & (1 << n);
    return switches;
}

std::pair<int, int> Banks(const QNBIWIIConfigController& dialog)
{
    int bank1 = -1, bank2 = -1;
    dialog.setupSwitchesBank1(bank1, bank2);
    return {bank1, bank2};
}

} // namespace

TEST(QNBIWIIConfigController, TheEntrysSwitchesShowAsTheyAre)
{
    TestApplication application;
    QNBIWIIConfigController factory(ImageWriter(ImageWriterIIDefaultOptions()));
    EXPECT_EQ(Popup(factory, "mPrintPitchChoice")->currentData().toInt(), 2) << "12 cpi";
    EXPECT_EQ(Popup(factory, "mCharacterSetChoice")->currentData().toInt(), 0) << "American";
    EXPECT_FALSE(Check(factory, "mAutoSkipCheck")->isChecked());
    EXPECT_FALSE(Check(factory, "mAutoLFCheck")->isChecked());
    EXPECT_EQ(FormLength(factory)->value(), 11);
    EXPECT_EQ(factory.SwitchesShown(), Bits(32));
    EXPECT_EQ(Banks(factory), std::pair(32, 3)) << "untouched controls change nothing";

    // Set 5, 12-inch form, skip, 17 cpi, line feed after CR.
    QNBDeviceOptions options = ImageWriterIIDefaultOptions();
    options["IWII_Switches1"] = 5 | 8 | 16 | 64 | 128;
    options["PageLength"] = 12;
    QNBIWIIConfigController set(ImageWriter(options));
    EXPECT_EQ(Popup(set, "mPrintPitchChoice")->currentData().toInt(), 5);
    EXPECT_EQ(Popup(set, "mCharacterSetChoice")->currentData().toInt(), 5);
    EXPECT_TRUE(Check(set, "mAutoSkipCheck")->isChecked());
    EXPECT_TRUE(Check(set, "mAutoLFCheck")->isChecked());
    EXPECT_EQ(FormLength(set)->value(), 12);
    EXPECT_EQ(set.SwitchesShown(), Bits(5 | 8 | 16 | 64 | 128));

    QNBIWIIConfigController bare(ImageWriter({}));
    EXPECT_EQ(Popup(bare, "mPrintPitchChoice")->currentData().toInt(), 1) << "every switch off: 10 cpi";
    EXPECT_EQ(Popup(bare, "mCharacterSetChoice")->currentData().toInt(), 0);
    EXPECT_EQ(FormLength(bare)->value(), 11) << "no form length is the printer's 11 inches";
    EXPECT_EQ(bare.SwitchesShown(), Bits(0));
    EXPECT_EQ(Banks(bare), std::pair(0, 0));
    QNBIWIIConfigController twelve(ImageWriter({{"IWII_Switches1", 8}}));
    EXPECT_EQ(FormLength(twelve)->value(), 12) << "no form length, switch 1-4 on: the printer's 12 inches";
    EXPECT_EQ(Banks(twelve), std::pair(8, 0));
}

TEST(QNBIWIIConfigController, SwitchesAndPitchesReadFromTheOptions)
{
    struct Case {
        int switches1;
        int pitch;
        int set;
    } cases[] = {
        {0, 1, 0}, {32, 2, 0}, {64, 5, 0}, {96, 7, 0}, {255, 7, 7}, {4 | 8 | 16 | 128, 1, 4}, {0x100 | 3, 1, 3},
    };
    for (const Case& c : cases) {
        const QNBDeviceOptions options = {{"IWII_Switches1", c.switches1}};
        EXPECT_EQ(QNBIWIIConfigController::getPitchFromConfigDict(options), c.pitch) << c.switches1;
        EXPECT_EQ(QNBIWIIConfigController::getCharSetFromConfigDict(options), c.set) << c.switches1;
    }

    const QNBDeviceOptions options = {{"IWII_Switches1", 0x81}, {"IWII_Switches2", 0x04}};
    EXPECT_TRUE(QNBIWIIConfigController::getSwitch(1, 1, options));
    EXPECT_TRUE(QNBIWIIConfigController::getSwitch(8, 1, options));
    EXPECT_FALSE(QNBIWIIConfigController::getSwitch(2, 1, options));
    EXPECT_TRUE(QNBIWIIConfigController::getSwitch(3, 2, options));
    EXPECT_FALSE(QNBIWIIConfigController::getSwitch(1, 3, options)) << "no third bank";
    EXPECT_FALSE(QNBIWIIConfigController::getSwitch(1, 2, {})) << "a missing bank is off";

    QNBDeviceOptions written = options;
    QNBIWIIConfigController::setSwitch(8, 1, written, false);
    QNBIWIIConfigController::setSwitch(4, 2, written, true);
    QNBIWIIConfigController::setSwitch(1, 3, written, true);
    EXPECT_EQ(written, (QNBDeviceOptions{{"IWII_Switches1", 0x01}, {"IWII_Switches2", 0x0C}}));
}

TEST(QNBIWIIConfigController, EachControlOwnsItsSwitches)
{
    TestApplication application;
    // Set 1 with every other switch of bank 1 on, a 12-inch form, and bank 2 as no factory
    // sets it: each control changes only its own bits.
    QNBDeviceOptions options = ImageWriterIIDefaultOptions();
    options["IWII_Switches1"] = 0xF8 | 1;
    options["IWII_Switches2"] = 0x0A;
    options["PageLength"] = 12;
    struct Case {
        const char* what;
        std::function<void(QWidget&)> change;
        int bank1;
    } cases[] = {
        {"German characters", [](QWidget& d) { IWIIConfigChoose(d, "mCharacterSetChoice", 4); }, 0xF8 | 4},
        {"Spanish characters", [](QWidget& d) { IWIIConfigChoose(d, "mCharacterSetChoice", 7); }, 0xF8 | 7},
        {"10 cpi", [](QWidget& d) { IWIIConfigChoose(d, "mPrintPitchChoice", 1); }, 0x98 | 1},
        {"12 cpi", [](QWidget& d) { IWIIConfigChoose(d, "mPrintPitchChoice", 2); }, 0xB8 | 1},
        {"17 cpi", [](QWidget& d) { IWIIConfigChoose(d, "mPrintPitchChoice", 5); }, 0xD8 | 1},
        {"no skip", [](QWidget& d) { Check(d, "mAutoSkipCheck")->setChecked(false); }, 0xE8 | 1},
        {"no line feed after CR", [](QWidget& d) { Check(d, "mAutoLFCheck")->setChecked(false); }, 0x78 | 1},
        {"11-inch form", [](QWidget& d) { FormLength(d)->setValue(11); }, 0xF0 | 1},
        {"8-inch form", [](QWidget& d) { FormLength(d)->setValue(8); }, 0xF0 | 1},
        {"14-inch form", [](QWidget& d) { FormLength(d)->setValue(14); }, 0xF8 | 1},
    };
    for (const Case& c : cases) {
        QNBIWIIConfigController dialog(ImageWriter(options));
        c.change(dialog);
        EXPECT_EQ(Banks(dialog), std::pair(c.bank1, 0x0A)) << c.what;
        EXPECT_EQ(dialog.SwitchesShown(), Bits(c.bank1)) << c.what;
    }

    // The 12-inch switch follows the form length, whatever it was.
    options["IWII_Switches1"] = 32;
    options["PageLength"] = 11;
    QNBIWIIConfigController dialog(ImageWriter(options));
    FormLength(dialog)->setValue(12);
    EXPECT_EQ(Banks(dialog).first, 32 | 8);
    EXPECT_TRUE(dialog.SwitchesShown()[3]);
}

TEST(QNBIWIIConfigController, OKWritesTheSettingsAndKeepsTheRest)
{
    TestApplication application;
    QNBDeviceOptions options = ImageWriterIIDefaultOptions();
    options["IWII_Switches2"] = 0x0A;
    options["IWII_HexMode"] = true;
    options["Other"] = "kept";
    const QNBSlotDeviceConfig device = ImageWriter(options);

    QNBSlotDeviceConfig result;
    {
        QNBIWIIConfigController dialog(device);
        WhenShown([](QWidget& d) { FormLength(d)->setValue(12); }, QDialogButtonBox::Cancel);
        EXPECT_EQ(dialog.doItAndputResultIn(result), 0);
        EXPECT_EQ(result.GetDeviceType(), QNBDeviceNone) << "Cancel leaves the result alone";
        EXPECT_FALSE(result.GetOptions());
    }

    QNBIWIIConfigController dialog(device);
    WhenShown(
        [](QWidget& d) {
            IWIIConfigChoose(d, "mCharacterSetChoice", 4);
            IWIIConfigChoose(d, "mPrintPitchChoice", 7);
            FormLength(d)->setValue(12);
        },
        QDialogButtonBox::Ok);
    ASSERT_EQ(dialog.doItAndputResultIn(result), 1);
    EXPECT_EQ(result.GetDeviceType(), QNBDeviceImageWriterII);
    ASSERT_TRUE(result.GetOptions());
    QNBDeviceOptions expected = options;
    expected["IWII_Switches1"] = 4 | 8 | 32 | 64;
    expected["PageLength"] = 12;
    EXPECT_EQ(*result.GetOptions(), expected);
    EXPECT_EQ(*device.GetOptions(), options) << "the edited entry itself is not changed";
}

TEST(QNBIWIIConfigController, TheDeviceEditorsConfigureButtonRunsIt)
{
    TestApplication application;
    QNBConfigEditorRegistry::RegisterPrinterSettingsDialog("QNBIWIIConfigController",
                                                           QNBIWIIConfigController::RunSettingsDialog);
    QNBConfiguration configuration(2);
    configuration.SetSlotContents(1, AIICardSerialPrinter);
    configuration.SetSlotDevice(1, 0, QNBConfiguration::MakeDefaultPrinterConfig(QNBDeviceImageWriterII));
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
        EXPECT_EQ(options->at("IWII_Switches1"), KXPlistValue(confirm ? 32 | 128 : 32)) << confirm;
    }
    QNBConfigEditorRegistry::UnregisterSettingsDialog("QNBIWIIConfigController");
}
