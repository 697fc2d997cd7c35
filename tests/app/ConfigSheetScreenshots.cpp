// Pictures of the configuration sheet with each of its editors, for people to look at:
//   QUENBY_SCREENSHOTS=<folder> xvfb-run -a build/debug/tests/app/app_tests
//   --gtest_filter='ConfigSheetScreenshots.*'
// With a display the sheet is drawn by the X server's platform, else offscreen. Without
// QUENBY_SCREENSHOTS the test has nothing to do.

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>

#include "app/shell/QNBAppDelegate.h"
#include "cards/AIICardType.h"
#include "tests/app/ConfigSheetHarness.h"

namespace {

struct Shot {
    const char* file;
    int machineType;
    const char* editor;
    int slot;
    int connection;
};

} // namespace

TEST(ConfigSheetScreenshots, EveryEditor)
{
    const char* folder = std::getenv("QUENBY_SCREENSHOTS");
    if (!folder || !*folder)
        GTEST_SKIP() << "QUENBY_SCREENSHOTS names no folder";
    std::filesystem::create_directories(folder);
    int argc = 3;
    char name[] = "app_tests", option[] = "-platform", platform[] = "xcb";
    char* argv[] = {name, option, platform, nullptr};
    if (!std::getenv("DISPLAY"))
        argc = 1;
    QApplication application(argc, argv);

    const Shot shots[] = {
        {"01-machine", 2, "QNBConfigComputer", -1, 0},
        {"02-processor", 1, "QNBConfigCPUController", -1, 0},
        {"03-ram", 1, "QNBConfigRAMController", -1, 0},
        {"04-rom", 1, "QNBConfigROMController", -1, 0},
        {"05-speaker", 2, "QNBConfigSpeakerController", -1, 0},
        {"06-keyboard", 2, "QNBConfigKeyboardController", -1, 0},
        {"07-character-generator", 2, "QNBConfigCharGenController", -1, 0},
        {"08-no-slot-clock", 2, "QNBConfigNoSlotClockController", -1, 0},
        {"09-slot-grappler", 2, "QNBConfigSlotController", 1, 0},
        {"10-slot-super-serial", 2, "QNBConfigSlotController", 2, 0},
        {"11-slot-disk-ii", 1, "QNBConfigSlotController", 6, 0},
        {"12-device-drive", 2, "QNBConfigDeviceController", 6, 0},
        {"13-device-printer", 2, "QNBConfigDeviceController", 1, 0},
        {"14-z80", 1, "QNBConfigZ80Controller", -1, 0},
        {"15-ramworks", 2, "QNBConfigRamWorksController", -1, 0},
        {"16-monitor-colour", 2, "QNBConfigMonitorController", -1, 0},
        {"17-monitor-green", 1, "QNBConfigMonitorController", -1, 0},
        {"18-video-switch", 1, "QNBConfigSoftSwitchController", -1, 0},
        {"19-cassette", 2, "QNBConfigCassetteController", -1, 0},
        {"20-game-connector", 1, "QNBConfigGamecontController", -1, 0},
        {"21-serial-device", 2, "QNBConfigSerialDeviceController", 2, 0},
    };
    QNBAppDelegate::registerConfigurationEditors();
    for (const Shot& shot : shots) {
        QNBConfiguration configuration(shot.machineType);
        configuration.SetSlotContents(2, shot.machineType == 2 ? AIICardSuperSerial : AIICardZ80);
        configuration.SetCardOptions(2, AIIPrefs::DefaultSSCOptions());
        configuration.SetMonitorColor(std::string(shot.file) == "16-monitor-colour" ? 0 : 1);
        configuration.SetShowScanlines(shot.machineType == 1);
        ConfigSheet sheet(configuration);
        sheet->resize(920, 540);
        QNBConfigurableItem* item = sheet.FindEditor(shot.editor, shot.slot, shot.connection);
        ASSERT_TRUE(item) << shot.file;
        sheet->outline()->expandAll();
        sheet.Select(item);
        QApplication::processEvents();
        const std::string path = std::string(folder) + "/" + shot.file + ".png";
        EXPECT_TRUE(sheet->grab().save(QString::fromStdString(path))) << path;
        sheet.Cancel();
    }
}
