// The serial-device editor as a widget (offscreen), with a device list of the test's.
#include "app/printers/QNBConfigSerialDeviceController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "platform/LocalizedStrings.h"
#include "tests/app/TestApplication.h"

namespace {

int IndexOf(QComboBox* popup, const QString& title)
{
    return popup->findText(title);
}

} // namespace

TEST(QNBConfigSerialDeviceController, ChoosingThePipesShowsTheFolderAndCommitsItsURL)
{
    TestApplication application;
    QNBDeviceOptions entry;
    entry["CfgSerialPortName"] = "ttyUSB0";
    entry["CfgSerialSyncSend"] = true;
    int fills = 0;
    std::vector<std::string> chosen;
    QNBConfigSerialDeviceController editor(entry, "Serial Test", 2, nullptr, [&](QNBConfigSerialDeviceModel& model) {
        ++fills;
        model.FillDevices({"ttyS0", "ttyUSB0"}, {}, [](const std::string& name) { return name == "ttyS0"; });
    });
    editor.deviceChosen = [&](const std::string& title) { chosen.push_back(title); };
    editor.show();
    QComboBox* popup = editor.devicePopup();
    EXPECT_EQ(popup->currentText(), "ttyUSB0");
    EXPECT_FALSE(editor.serialFilePathField()->isVisible());
    EXPECT_TRUE(editor.findChild<QCheckBox*>("mUseAsyncSend")->isEnabled());
    EXPECT_FALSE(editor.findChild<QCheckBox*>("mUseAsyncSend")->isChecked());
    EXPECT_TRUE(editor.findChild<QCheckBox*>("mForceCTSChoice")->isEnabled());
    EXPECT_NE(editor.serialFilePathField()->text().toStdString().find("/Quenby/Serial-Test-slot2/"), std::string::npos);

    const int pipes = IndexOf(popup, QNBConfigSerialDeviceController::serialPipesMenuItemTitle());
    ASSERT_GE(pipes, 0);
    EXPECT_EQ(popup->itemData(pipes, Qt::ToolTipRole).toString().toStdString(),
              LocalizedText("UnixFilesSerialPortToolTip"));
    popup->setCurrentIndex(pipes);
    editor.onChooseDevice(pipes);
    EXPECT_EQ(chosen, std::vector<std::string>{LocalizedText("UnixFilesSerialPortMenuItemTitle")});
    EXPECT_TRUE(editor.serialFilePathField()->isVisible());
    EXPECT_TRUE(editor.findChild<QCheckBox*>("mUseAsyncSend")->isChecked());
    EXPECT_FALSE(editor.findChild<QCheckBox*>("mUseAsyncSend")->isEnabled());

    editor.serialFilePathField()->setText("/tmp/my pipes/");
    editor.findChild<QCheckBox*>("mForceDCDChoice")->setChecked(true);
    const QNBDeviceOptions committed = editor.commitConfiguration();
    EXPECT_EQ(QNBSerialImplementerFactory::TextOption(committed, "CfgSerialPortName"), "file:///tmp/my%20pipes/");
    EXPECT_FALSE(QNBSerialImplementerFactory::BoolOption(committed, "CfgSerialSyncSend"));
    EXPECT_TRUE(QNBSerialImplementerFactory::BoolOption(committed, "CfgSerialForceDCDOn"));

    // The list is read again as the pop-up opens.
    const int before = fills;
    popup->showPopup();
    EXPECT_EQ(fills, before + 1);
    popup->hidePopup();
    EXPECT_EQ(popup->currentIndex(), pipes) << "the choice stays";
}
