// The serial device's editor in the configuration sheet, registered as the application
// registers it: what a Super Serial Card is wired to is chosen under the card and written
// into the slot's device entry of the sheet's copy.
#include "app/shell/QNBConfigSerialDeviceEditor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "app/printers/QNBConfigSerialDeviceController.h"
#include "app/printers/QNBSerialImplementerFactory.h"
#include "app/printers/QNBSerialPipeFolder.h"
#include "app/shell/QNBAppDelegate.h"
#include "cards/AIICardType.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/ConfigSheetHarness.h"
#include "tests/app/TestApplication.h"

namespace {

constexpr int kSerialEditorSlot = 2;
const char* const kSerialEditor = "QNBConfigSerialDeviceController";

QNBDeviceOptions SerialEntryOptions(const QNBConfiguration& configuration)
{
    const auto& options = configuration.SlotDevice(kSerialEditorSlot, 0).GetOptions();
    return options ? *options : QNBDeviceOptions();
}

// The user picks the named pipes in the editor shown, in the folder given.
void ChooseThePipes(const ConfigSheet& sheet, const std::string& folder)
{
    QComboBox* devices = sheet.Control<QComboBox>("mSerialDeviceMenu");
    ASSERT_TRUE(devices);
    const int pipes = devices->findText(QNBConfigSerialDeviceController::serialPipesMenuItemTitle());
    ASSERT_GE(pipes, 0);
    ConfigSheet::Choose(devices, pipes);
    sheet.Control<QLineEdit>("serialFilePathField")->setText(QString::fromStdString(folder));
}

} // namespace

TEST(QNBConfigSerialDeviceEditor, TheCardsConnectionIsChosenUnderItAndWrittenOnCommit)
{
    TestApplication application;
    QNBAppDelegate::registerConfigurationEditors();
    QNBConfiguration configuration(2);
    configuration.SetSlotContents(kSerialEditorSlot, AIICardSuperSerial);
    configuration.AddMissingDefaultDevices();
    ConfigSheet sheet(configuration);
    sheet->setDocumentName("Serial Walk");

    QWidget* view = sheet.SelectEditor(kSerialEditor, kSerialEditorSlot);
    ASSERT_TRUE(view) << "the card's connection has an editor";
    EXPECT_TRUE(sheet->editPane()->isAncestorOf(view));
    EXPECT_NE(sheet.Control<QLineEdit>("serialFilePathField")->text().toStdString().find("Serial-Walk-slot2/"),
              std::string::npos)
        << "the proposed folder is named after the document";

    const std::string folder = "/tmp/walk pipes/";
    ChooseThePipes(sheet, folder);
    sheet.Control<QCheckBox>("mForceDCDChoice")->setChecked(true);
    EXPECT_EQ(ConfigSheet::Shown(sheet->currentEditedItem()), LocalizedText("UnixFilesSerialPortMenuItemTitle"))
        << "the item follows the choice at once";
    EXPECT_EQ(SerialEntryOptions(sheet.Edited()).count("CfgSerialPortName"), 0u) << "nothing written before the commit";

    sheet.Leave();
    const QNBDeviceOptions written = SerialEntryOptions(sheet.Edited());
    EXPECT_EQ(QNBSerialImplementerFactory::TextOption(written, "CfgSerialPortName"),
              QNBSerialPipeFolder::FileURLForPath(folder));
    EXPECT_TRUE(QNBSerialImplementerFactory::BoolOption(written, "CfgSerialForceDCDOn"));
    EXPECT_FALSE(QNBSerialImplementerFactory::BoolOption(written, "CfgSerialSyncSend"));
    EXPECT_EQ(sheet.Edited().SlotDevice(kSerialEditorSlot, 0).GetDeviceType(), QNBDeviceSerial);
    EXPECT_EQ(sheet->restartNeeded(), 0) << "a running machine takes a new connection without a restart";

    // Back at the item, the editor shows what was written.
    sheet.SelectEditor(kSerialEditor, kSerialEditorSlot);
    EXPECT_EQ(sheet.Control<QComboBox>("mSerialDeviceMenu")->currentText(),
              QNBConfigSerialDeviceController::serialPipesMenuItemTitle());
    EXPECT_EQ(sheet.Control<QLineEdit>("serialFilePathField")->text().toStdString(), folder);
    EXPECT_TRUE(sheet.Control<QCheckBox>("mForceDCDChoice")->isChecked());
}

TEST(QNBConfigSerialDeviceEditor, ACardChosenInTheSheetIsWiredInTheSameSheet)
{
    TestApplication application;
    QNBAppDelegate::registerConfigurationEditors();
    const QNBConfiguration configuration(2);
    ASSERT_EQ(configuration.GetSlotContents(kSerialEditorSlot), AIICardZ80);
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigSlotController", kSerialEditorSlot);
    ConfigSheet::Choose(sheet.Control<QComboBox>("mCardChoice"), 11); // Super Serial Card
    QNBConfigurableItem* connection = sheet.FindEditor(kSerialEditor, kSerialEditorSlot);
    ASSERT_TRUE(connection);
    EXPECT_EQ(ConfigSheet::Shown(connection), LocalizedText("CfgNoSerialDevice"));

    ASSERT_TRUE(sheet.Select(connection));
    ChooseThePipes(sheet, "/tmp/pipes/");
    sheet.Ok();
    ASSERT_TRUE(sheet.handedBack);
    EXPECT_TRUE(sheet.mustRestart) << "a new card";
    EXPECT_EQ(sheet.handedBack->GetSlotContents(kSerialEditorSlot), AIICardSuperSerial);
    const QNBSlotDeviceConfig& entry = sheet.handedBack->SlotDevice(kSerialEditorSlot, 0);
    EXPECT_EQ(entry.GetDeviceType(), QNBDeviceSerial);
    EXPECT_EQ(QNBSerialImplementerFactory::TextOption(SerialEntryOptions(*sheet.handedBack), "CfgSerialPortName"),
              "file:///tmp/pipes/");
}
