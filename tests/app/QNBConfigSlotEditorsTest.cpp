// The editors of the slots, their devices, the Z80 card's clock and the RamWorks-type
// card's memory.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <set>

#include "app/config/QNBConfigDeviceController.h"
#include "app/config/QNBConfigEditorRegistry.h"
#include "app/config/QNBConfigSlotController.h"
#include "app/configuration/QNBPrinterDefaults.h"
#include "cards/AIICardType.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/ConfigSheetHarness.h"
#include "tests/app/TestApplication.h"

namespace {

std::string SlotName(int slot) { return Format(LocalizedFormat("CfgSlot"), slot); }

std::set<int> EnabledEntries(QComboBox* popUp)
{
    std::set<int> enabled;
    for (int index = 0; index < popUp->count(); ++index)
        if (ConfigSheet::EntryEnabled(popUp, index))
            enabled.insert(index);
    return enabled;
}

// A settings dialog that answers as told and records what it was given.
struct StandInDialog {
    bool confirm = false;
    int runs = 0;
    std::optional<QNBDeviceOptions> given;
    QNBDeviceOptions answer;
};

} // namespace

TEST(QNBConfigSlotController, TheCardListTranscribedFromTheDesign)
{
    // Index → card type and picture, as the card pop-up lists them.
    const std::pair<int, const char*> entries[QNBConfigSlotController::kEntryCount] = {
        {0, "EmptySlot.tif"},  {-1, "EmptySlot.tif"},       {3, "RAMcard.tif"},
        {18, "SaturnMemory.tif"}, {6, "RamWorks.tif"},      {-1, "EmptySlot.tif"},
        {1, "DiskIIcard.tif"}, {10, "SCSI-II.tif"},         {-1, "EmptySlot.tif"},
        {14, "Grappler.tif"},  {16, "SerialPrinterCard.tif"}, {13, "SuperSerial.tif"},
        {-1, "EmptySlot.tif"}, {4, "Clockcard.tif"},        {17, "Thunderclockcard.tif"},
        {-1, "EmptySlot.tif"}, {15, "Mockingboard.tif"},    {7, "MouseCard.tif"},
        {5, "80ColumnsCard.tif"}, {-1, "EmptySlot.tif"},    {8, "Z80card.tif"},
        {-1, "EmptySlot.tif"}, {11, "Clockcard.tif"},
    };
    for (int index = 0; index < QNBConfigSlotController::kEntryCount; ++index) {
        const bool separator = entries[index].first < 0;
        EXPECT_EQ(QNBConfigSlotController::IsSeparator(index), separator) << index;
        EXPECT_EQ(QNBConfigSlotController::CardTypeForIndex(index), separator ? 0 : entries[index].first) << index;
        EXPECT_STREQ(QNBConfigSlotController::PictureForIndex(index), entries[index].second) << index;
    }
    const int reverse[] = {0, 6, -1, 2, 13, 18, 4, 17, 20, -1, 7, 22, -1, 11, 9, 16, 10, 14, 3};
    for (int type = 0; type <= 18; ++type)
        EXPECT_EQ(QNBConfigSlotController::IndexForCardType(type), reverse[type]) << type;
}

TEST(QNBConfigSlotController, EntriesEachModelAndSlotTakes)
{
    TestApplication application;
    const std::set<int> all = {0, 2, 3, 4, 6, 7, 9, 10, 11, 13, 14, 16, 17, 18, 20};
    auto without = [&](std::initializer_list<int> removed) {
        std::set<int> entries = all;
        for (int index : removed)
            entries.erase(index);
        return entries;
    };
    struct Case {
        const char* what;
        int type;
        int slot;
        std::set<int> enabled;
    };
    const Case cases[] = {
        {"Apple II slot 0: memory cards only", 0, 0, {0, 2, 3}},
        {"Apple II slot 3: the 80-column card's slot", 0, 3, without({4})},
        {"Apple II slot 5", 0, 5, without({4, 18})},
        {"II Plus slot 1", 1, 1, without({4, 18})},
        {"IIe auxiliary slot", 2, 0, {0, 4}},
        {"IIe slot 3", 2, 3, without({4, 13, 18})},
        {"IIe slot 7", 2, 7, without({4, 13, 18})},
    };
    for (const Case& c : cases) {
        ConfigSheet sheet((QNBConfiguration(c.type)));
        sheet.SelectEditor("QNBConfigSlotController", c.slot);
        QComboBox* cards = sheet.Control<QComboBox>("mCardChoice");
        EXPECT_EQ(cards->count(), 21) << c.what << ": no ProDOS clock entry, no trailing separator";
        EXPECT_EQ(EnabledEntries(cards), c.enabled) << c.what;
    }
}

TEST(QNBConfigSlotController, AProDOSClockCardKeepsItsEntryDisabled)
{
    TestApplication application;
    QNBConfiguration configuration(1);
    configuration.SetSlotContents(7, AIICardProdosClock);
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigSlotController", 7);
    QComboBox* cards = sheet.Control<QComboBox>("mCardChoice");
    ASSERT_EQ(cards->count(), 23);
    EXPECT_EQ(cards->currentIndex(), 22);
    EXPECT_FALSE(ConfigSheet::EntryEnabled(cards, 22));
    ConfigSheet::Choose(cards, 17);
    EXPECT_EQ(cards->count(), 23);
}

TEST(QNBConfigSlotController, ChangingCardsCountsOneRestartAndRebuildsTheSlot)
{
    TestApplication application;
    QNBConfiguration configuration(2);
    ConfigSheet sheet(configuration);
    QNBConfigurableItem* slot6 = sheet.FindEditor("QNBConfigSlotController", 6);
    sheet.Select(slot6);
    QComboBox* cards = sheet.Control<QComboBox>("mCardChoice");
    EXPECT_EQ(cards->currentIndex(), 6);

    ConfigSheet::Choose(cards, 17); // mouse card
    EXPECT_EQ(ConfigSheet::Shown(slot6), SlotName(6) + ": " + LocalizedText("CfgCardType07"));
    EXPECT_EQ(slot6->subItemCount(), 0);
    ConfigSheet::Choose(cards, 0);
    EXPECT_TRUE(slot6->mDummy);
    EXPECT_EQ(ConfigSheet::Shown(slot6), SlotName(6) + ": " + LocalizedText("CfgEmpty"));
    ConfigSheet::Choose(cards, 6); // the Disk II controller again
    EXPECT_EQ(sheet->restartNeeded(), 1);
    ASSERT_EQ(slot6->subItemCount(), 2);
    EXPECT_EQ(ConfigSheet::Shown(slot6->subItemAtIndex(0)),
              Format(LocalizedFormat("CfgDevConn"), 1) + ": " + LocalizedText("CfgEmpty"));
    EXPECT_EQ(ConfigSheet::Shown(slot6->subItemAtIndex(1)),
              Format(LocalizedFormat("CfgDevConn"), 2) + ": " + LocalizedText("CfgEmpty"));
    EXPECT_EQ(sheet.Edited().SlotDevice(6, 0).GetDeviceType(), QNBDeviceDiskII) << "nothing written yet";

    sheet.Leave();
    EXPECT_EQ(sheet.Edited().GetSlotContents(6), AIICardDiskII);
    EXPECT_EQ(sheet.Edited().SlotDevice(6, 0).GetDeviceType(), QNBDeviceNone) << "a chosen card starts empty";
    EXPECT_EQ(sheet.Edited().SlotDevice(6, 1).GetDeviceType(), QNBDeviceNone);
    EXPECT_EQ(sheet->restartNeeded(), 1);
}

TEST(QNBConfigSlotController, ASuperSerialCardGetsItsDefaultsAtOnce)
{
    TestApplication application;
    ConfigSheet sheet((QNBConfiguration(2)));
    QNBConfigurableItem* slot3 = sheet.FindEditor("QNBConfigSlotController", 3);
    sheet.Select(slot3);
    QPushButton* configure = sheet.Control<QPushButton>("mConfigureButton");
    EXPECT_TRUE(configure->isHidden());
    ConfigSheet::Choose(sheet.Control<QComboBox>("mCardChoice"), 11);
    const AIIDictionary options = sheet.Edited().GetCardOptions(3);
    int bank1 = 0, bank2 = 0;
    EXPECT_TRUE(options.GetInt("SSCSwitchesBank1", bank1));
    EXPECT_TRUE(options.GetInt("SSCSwitchesBank2", bank2));
    EXPECT_EQ(bank1, 112);
    EXPECT_EQ(bank2, 11);
    ASSERT_EQ(slot3->subItemCount(), 1);
    EXPECT_EQ(ConfigSheet::Shown(slot3->subItemAtIndex(0)), LocalizedText("CfgNoSerialDevice"));
    EXPECT_FALSE(configure->isHidden());
    EXPECT_FALSE(configure->isEnabled()) << "no switch dialog registered";

    sheet.Leave();
    EXPECT_EQ(sheet.Edited().GetSlotContents(3), AIICardSuperSerial);
    EXPECT_EQ(sheet.Edited().SlotDevice(3, 0).GetDeviceType(), QNBDeviceSerial);
    EXPECT_FALSE(sheet.Edited().SlotDevice(3, 0).GetOptions());
    EXPECT_EQ(sheet.Edited().SlotDevice(3, 1).GetDeviceType(), QNBDeviceNone);
}

TEST(QNBConfigSlotController, TheSwitchDialogOfASuperSerialCard)
{
    TestApplication application;
    struct Case {
        const char* what;
        bool confirm;
        int bank2;
        int restarts;
    };
    const Case cases[] = {
        {"new switches", true, 9, 1},
        {"the same switches", true, 11, 0},
        {"cancelled", false, 9, 0},
    };
    for (const Case& c : cases) {
        QNBConfigEditorRegistry::RegisterCardSettingsDialog(
            "QNBConfigSSCController", [&](QWidget*, const AIIDictionary&, AIIDictionary& result) {
                result.SetInt("SSCSwitchesBank2", c.bank2);
                return c.confirm;
            });
        QNBConfiguration configuration(2);
        configuration.SetSlotContents(2, AIICardSuperSerial);
        configuration.SetCardOptions(2, AIIPrefs::DefaultSSCOptions());
        ConfigSheet sheet(configuration);
        sheet.SelectEditor("QNBConfigSlotController", 2);
        QPushButton* configure = sheet.Control<QPushButton>("mConfigureButton");
        EXPECT_TRUE(configure->isEnabled()) << c.what;
        configure->click();
        int bank1 = 0, bank2 = 0;
        sheet.Edited().GetCardOptions(2).GetInt("SSCSwitchesBank2", bank2);
        EXPECT_EQ(bank2, c.confirm ? c.bank2 : 11) << c.what;
        EXPECT_TRUE(sheet.Edited().GetCardOptions(2).GetInt("SSCSwitchesBank1", bank1)) << c.what;
        EXPECT_EQ(sheet->restartNeeded(), c.restarts) << c.what;
        QNBConfigEditorRegistry::UnregisterSettingsDialog("QNBConfigSSCController");
    }
}

TEST(QNBConfigSlotController, VisitingACardWithAnOptionKeepsOnlyThatOption)
{
    TestApplication application;
    struct Case {
        const char* what;
        int card;
        const char* option;
        const char* text;
    };
    const Case cases[] = {
        {"Grappler+", AIICardGrapplerPlus, "GrapplerTransparentMode", "GrapplerTransparentCheckboxText"},
        {"Thunderclock", AIICardThunderclock, "ThunderClockEnableSetting", "ThunderclockEnableSettingText"},
    };
    for (const Case& c : cases) {
        for (bool on : {false, true}) {
            QNBConfiguration configuration(2);
            configuration.SetSlotContents(5, c.card);
            AIIDictionary options;
            options.SetBool(c.option, on);
            options.SetString("Leftover", "x");
            configuration.SetCardOptions(5, options);
            ConfigSheet sheet(configuration);
            sheet.SelectEditor("QNBConfigSlotController", 5);
            QCheckBox* box = sheet.Control<QCheckBox>("mGenericCheckbox");
            EXPECT_FALSE(box->isHidden()) << c.what;
            EXPECT_EQ(box->isChecked(), on) << c.what;
            EXPECT_EQ(box->text().toStdString(), LocalizedText(c.text)) << c.what;
            box->click();
            sheet.Leave();
            AIIDictionary expected;
            expected.SetBool(c.option, !on);
            EXPECT_TRUE(sheet.Edited().GetCardOptions(5) == expected) << c.what;
            EXPECT_EQ(sheet->restartNeeded(), 0) << c.what;
        }
    }
    // Other cards have no such box.
    ConfigSheet sheet((QNBConfiguration(2)));
    sheet.SelectEditor("QNBConfigSlotController", 6);
    EXPECT_TRUE(sheet.Control<QCheckBox>("mGenericCheckbox")->isHidden());
}

TEST(QNBConfigSlotController, AChosenCardHangsItsPartsUnderTheSlot)
{
    TestApplication application;
    struct Case {
        const char* what;
        int type;
        int slot;
        int entry;
        std::vector<std::string> children;
    };
    QNBConfiguration defaults(2);
    const Case cases[] = {
        {"RamWorks-type card", 2, 0, 4, {Format(LocalizedFormat("CfgRamWorksCapacity"), 64, 128)}},
        {"80-column card", 1, 3, 18, {LocalizedText("CfgVideoSwitch")}},
        {"Z80 card", 1, 2, 20, {Format(LocalizedFormat("CfgZ80Processor"), 2)}},
        {"Grappler+", 2, 3, 9, {LocalizedText("CfgEmpty")}},
    };
    for (const Case& c : cases) {
        QNBConfiguration configuration(c.type);
        if (c.type == 2)
            configuration.SetAuxSlotContents(AIICardEmpty);
        configuration.SetSlotContents(c.slot, AIICardEmpty);
        ConfigSheet sheet(configuration);
        QNBConfigurableItem* slot = sheet.FindEditor("QNBConfigSlotController", c.slot);
        sheet.Select(slot);
        ConfigSheet::Choose(sheet.Control<QComboBox>("mCardChoice"), c.entry);
        ASSERT_EQ(slot->subItemCount(), int(c.children.size())) << c.what;
        for (size_t index = 0; index < c.children.size(); ++index)
            EXPECT_EQ(ConfigSheet::Shown(slot->subItemAtIndex(int(index))), c.children[index]) << c.what;
        sheet.Leave();
        const int stored = c.type == 2 && c.slot == 0 ? sheet.Edited().GetAuxSlotContents()
                                                      : sheet.Edited().GetSlotContents(c.slot);
        EXPECT_EQ(stored, QNBConfigSlotController::CardTypeForIndex(c.entry)) << c.what;
    }
}

TEST(QNBConfigDeviceController, TheDeviceListTranscribedFromTheDesign)
{
    const int types[QNBConfigDeviceController::kEntryCount] = {0, -1, 2, 4, -1, 6, 5, 1};
    for (int index = 0; index < QNBConfigDeviceController::kEntryCount; ++index) {
        EXPECT_EQ(QNBConfigDeviceController::IsSeparator(index), types[index] < 0) << index;
        EXPECT_EQ(QNBConfigDeviceController::DeviceTypeForIndex(index), std::max(types[index], 0)) << index;
    }
    const std::pair<int, int> reverse[] = {{0, 0}, {1, 7}, {2, 2}, {3, -1}, {4, 3}, {5, 6}, {6, 5}, {7, -1}};
    for (auto [type, index] : reverse)
        EXPECT_EQ(QNBConfigDeviceController::IndexForDeviceType(type), index) << type;
}

TEST(QNBConfigDeviceController, EachCardTakesTheDevicesItsConnectorFits)
{
    TestApplication application;
    struct Case {
        const char* what;
        int card;
        std::set<int> enabled;
    };
    const Case cases[] = {
        {"Disk II controller", AIICardDiskII, {0, 2}},
        {"ProDOS hard-disk card", AIICardProdosBlockDev, {0, 3}},
        {"Grappler+", AIICardGrapplerPlus, {0, 6, 7}},
        {"serial printer card", AIICardSerialPrinter, {0, 5, 7}},
    };
    for (const Case& c : cases) {
        QNBConfiguration configuration(2);
        configuration.SetSlotContents(5, c.card);
        ConfigSheet sheet(configuration);
        sheet.SelectEditor("QNBConfigDeviceController", 5);
        QComboBox* devices = sheet.Control<QComboBox>("mDeviceChoice");
        EXPECT_EQ(EnabledEntries(devices), c.enabled) << c.what;
        EXPECT_EQ(devices->itemText(6).toStdString(), LocalizedText("CfgDevType05")) << "the platform draws the Epson's paper";
    }
}

TEST(QNBConfigDeviceController, ChoosingADeviceFollowsTheChoiceRuleAndRenamesTheConnection)
{
    TestApplication application;
    ConfigSheet sheet((QNBConfiguration(2)));
    QNBConfigurableItem* drive2 = sheet.FindEditor("QNBConfigDeviceController", 6, 1);
    sheet.Select(drive2);
    QComboBox* devices = sheet.Control<QComboBox>("mDeviceChoice");
    EXPECT_EQ(devices->currentIndex(), 2);
    EXPECT_FALSE(sheet.Control<QLabel>("mPicture")->pixmap().isNull());
    ConfigSheet::Choose(devices, 0);
    EXPECT_EQ(sheet->restartNeeded(), 1);
    EXPECT_TRUE(drive2->mDummy);
    EXPECT_EQ(ConfigSheet::Shown(drive2), Format(LocalizedFormat("CfgDevConn"), 2) + ": " + LocalizedText("CfgEmpty"));
    EXPECT_TRUE(sheet.Control<QLabel>("mPicture")->pixmap().isNull());
    ConfigSheet::Choose(devices, 2);
    EXPECT_EQ(sheet->restartNeeded(), 0);
    ConfigSheet::Choose(devices, 0);
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().SlotDevice(6, 1).GetDeviceType(), QNBDeviceNone);
    EXPECT_EQ(sheet.Edited().SlotDevice(6, 0).GetDeviceType(), QNBDeviceDiskII);
}

TEST(QNBConfigDeviceController, VisitingATextPrinterKeepsItsFolder)
{
    TestApplication application;
    QNBConfiguration configuration(2);
    configuration.SetSlotDevice(1, 0, QNBConfiguration::MakeDefaultPrinterConfig(QNBDeviceSimplePrinter));
    configuration.SlotDevice(1, 0).SetOption("DirPath", "/printouts");
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigDeviceController", 1);
    EXPECT_TRUE(sheet.Control<QPushButton>("mConfigureButton")->isHidden());
    sheet.Leave();
    const std::optional<KXPlistValue> folder = sheet.Edited().SlotDevice(1, 0).GetOption("DirPath");
    ASSERT_TRUE(folder && folder->string());
    EXPECT_EQ(*folder->string(), "/printouts");

    // Away and back again: still the configured printer, with its folder.
    sheet.SelectEditor("QNBConfigDeviceController", 1);
    ConfigSheet::Choose(sheet.Control<QComboBox>("mDeviceChoice"), 6);
    ConfigSheet::Choose(sheet.Control<QComboBox>("mDeviceChoice"), 7);
    EXPECT_EQ(sheet->restartNeeded(), 0);
    sheet.Leave();
    EXPECT_EQ(*sheet.Edited().SlotDevice(1, 0).GetOption("DirPath")->string(), "/printouts");
}

TEST(QNBConfigDeviceController, ANewTextPrinterWritesToTheDesktop)
{
    TestApplication application;
    QNBConfiguration configuration(2);
    configuration.SetSlotDevice(1, 0, QNBSlotDeviceConfig());
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigDeviceController", 1);
    ConfigSheet::Choose(sheet.Control<QComboBox>("mDeviceChoice"), 7);
    sheet.Leave();
    const auto options = sheet.Edited().SlotDevice(1, 0).GetOptions();
    ASSERT_TRUE(options);
    EXPECT_EQ(*options, *QNBConfiguration::MakeDefaultPrinterConfig(QNBDeviceSimplePrinter).GetOptions());
    EXPECT_EQ(sheet.Edited().SlotDevice(1, 0).GetDeviceType(), QNBDeviceSimplePrinter);
}

TEST(QNBConfigDeviceController, AnEpsonOnAGrapplerGetsItsDefaultsAndItsSettingsSheet)
{
    TestApplication application;
    StandInDialog dialog;
    QNBConfiguration configuration(2);
    configuration.SetSlotDevice(1, 0, QNBConfiguration::MakeDefaultPrinterConfig(QNBDeviceSimplePrinter));
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigDeviceController", 1);
    QComboBox* devices = sheet.Control<QComboBox>("mDeviceChoice");
    QPushButton* configure = sheet.Control<QPushButton>("mConfigureButton");
    ConfigSheet::Choose(devices, 6);
    EXPECT_FALSE(configure->isHidden());
    EXPECT_FALSE(configure->isEnabled()) << "the Epson's settings sheet is not registered";
    configure->click();
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().SlotDevice(1, 0).GetDeviceType(), QNBDeviceEpsonFX80);
    EXPECT_EQ(*sheet.Edited().SlotDevice(1, 0).GetOptions(), EpsonFX80DefaultOptions());
    EXPECT_EQ(sheet->restartNeeded(), 1);

    QNBConfigEditorRegistry::RegisterPrinterSettingsDialog(
        "QNBEpsonFX80ConfigController",
        [&](QWidget*, const QNBSlotDeviceConfig& device, QNBSlotDeviceConfig& result) {
            ++dialog.runs;
            dialog.given = device.GetOptions() ? std::optional(*device.GetOptions()) : std::nullopt;
            EXPECT_EQ(device.GetDeviceType(), QNBDeviceEpsonFX80);
            result.SetOptions(std::make_shared<const QNBDeviceOptions>(dialog.answer));
            return dialog.confirm;
        });
    for (bool confirm : {false, true}) {
        dialog.confirm = confirm;
        dialog.answer = {{"Switches1", 1}};
        sheet.SelectEditor("QNBConfigDeviceController", 1);
        ASSERT_TRUE(sheet.Control<QPushButton>("mConfigureButton")->isEnabled());
        sheet.Control<QPushButton>("mConfigureButton")->click();
        EXPECT_EQ(dialog.given, EpsonFX80DefaultOptions());
        sheet.Leave();
        EXPECT_EQ(*sheet.Edited().SlotDevice(1, 0).GetOptions(), confirm ? dialog.answer : EpsonFX80DefaultOptions())
            << (confirm ? "confirmed" : "cancelled");
    }
    EXPECT_EQ(dialog.runs, 2);
    EXPECT_EQ(sheet->restartNeeded(), 1) << "printer settings need no restart";
    QNBConfigEditorRegistry::UnregisterSettingsDialog("QNBEpsonFX80ConfigController");
}

TEST(QNBConfigDeviceController, AnImageWriterGetsItsDefaults)
{
    TestApplication application;
    QNBConfiguration configuration(2);
    configuration.SetSlotContents(2, AIICardSerialPrinter);
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigDeviceController", 2);
    ConfigSheet::Choose(sheet.Control<QComboBox>("mDeviceChoice"), 5);
    EXPECT_EQ(ConfigSheet::Shown(sheet->currentEditedItem()), LocalizedText("CfgDevType06"));
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().SlotDevice(2, 0).GetDeviceType(), QNBDeviceImageWriterII);
    EXPECT_EQ(*sheet.Edited().SlotDevice(2, 0).GetOptions(), ImageWriterIIDefaultOptions());
}

TEST(QNBConfigRamWorksController, TheSliderComesToWholeBanks)
{
    TestApplication application;
    ConfigSheet sheet((QNBConfiguration(2)));
    QNBConfigurableItem* memory = sheet.FindEditor("QNBConfigRamWorksController");
    sheet.Select(memory);
    QSlider* slider = sheet.Control<QSlider>("mMemoryChoice");
    struct Step {
        int value;
        int onCard;
        int restarts;
    };
    const Step steps[] = {{95, 64, 0}, {96, 128, 1}, {160, 192, 1}, {64, 64, 0}, {1000, 1024, 1}};
    for (const Step& step : steps) {
        slider->setValue(step.value);
        EXPECT_EQ(sheet.Control<QLabel>("mOnCardMemory")->text().toInt(), step.onCard) << step.value;
        EXPECT_EQ(sheet.Control<QLabel>("mTotalMemory")->text().toInt(), step.onCard + 64) << step.value;
        EXPECT_EQ(ConfigSheet::Shown(memory), Format(LocalizedFormat("CfgRamWorksCapacity"), step.onCard,
                                                     step.onCard + 64))
            << step.value;
        EXPECT_EQ(sheet->restartNeeded(), step.restarts) << step.value;
    }
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().GetRamWorksBanks(), 16);
}

TEST(QNBConfigZ80Controller, TheClockThereAndBack)
{
    TestApplication application;
    QNBConfiguration configuration(1);
    configuration.SetSlotContents(4, AIICardZ80);
    ConfigSheet sheet(configuration);
    QNBConfigurableItem* clock = sheet.FindEditor("QNBConfigZ80Controller");
    sheet.Select(clock);
    QComboBox* speed = sheet.Control<QComboBox>("mSpeedChoice");
    EXPECT_EQ(speed->currentIndex(), 0);
    ConfigSheet::Choose(speed, 1);
    EXPECT_EQ(sheet->restartNeeded(), 1);
    EXPECT_EQ(ConfigSheet::Shown(clock), Format(LocalizedFormat("CfgZ80Processor"), 4));
    ConfigSheet::Choose(speed, 0);
    EXPECT_EQ(sheet->restartNeeded(), 0);
    EXPECT_EQ(ConfigSheet::Shown(clock), Format(LocalizedFormat("CfgZ80Processor"), 2));
    ConfigSheet::Choose(speed, 1);
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().GetZ80MHz(), 4);
}
