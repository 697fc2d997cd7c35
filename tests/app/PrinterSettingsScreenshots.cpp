// Pictures of the printers' settings dialogs, for people to look at:
//   QUENBY_SCREENSHOTS=<folder> ASAN_OPTIONS=strict_string_checks=0:detect_leaks=0
//   xvfb-run -a build/debug/tests/app/app_tests --gtest_filter='PrinterSettingsScreenshots.*'
// (under the sanitizers: xkbcommon's keymap reader hands strndup strings without their
// terminator, and the X platform keeps one allocation to the end.)
// With a display the dialogs are drawn by the X server's platform, else offscreen. Without
// QUENBY_SCREENSHOTS the test has nothing to do.

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/configuration/QNBPrinterDefaults.h"
#include "app/printers/QNBEpsonFX80ConfigController.h"
#include "app/printers/QNBIWIIConfigController.h"
#include "tests/app/PrinterSettingsTestSupport.h"

namespace {

void PrinterSettingsSave(QWidget& dialog, const char* folder, const char* file)
{
    dialog.show();
    QApplication::processEvents();
    const std::string path = std::string(folder) + "/" + file + ".png";
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(path))) << path;
}

} // namespace

TEST(PrinterSettingsScreenshots, EveryDialog)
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

    // Emphasized with a slashed zero and a line feed after each carriage return.
    QNBDeviceOptions epson = EpsonFX80DefaultOptions();
    epson["Switches1"] = 224 | 16 | 2;
    epson["Switches2"] = 3 | 8;
    QNBEpsonFX80ConfigController epsonDialog(PrinterEntry(QNBDeviceEpsonFX80, epson));
    PrinterSettingsSave(epsonDialog, folder, "epson-fx80");

    // German characters, proportional, a 12-inch form with a line feed after each carriage return.
    QNBDeviceOptions imageWriter = ImageWriterIIDefaultOptions();
    imageWriter["IWII_Switches1"] = 4 | 8 | 32 | 64 | 128;
    imageWriter["PageLength"] = 12;
    QNBIWIIConfigController imageWriterDialog(PrinterEntry(QNBDeviceImageWriterII, imageWriter));
    PrinterSettingsSave(imageWriterDialog, folder, "imagewriter-ii");
}
