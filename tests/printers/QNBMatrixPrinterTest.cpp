#include "app/printers/QNBMatrixPrinter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "core/KXException.h"
#include "platform/MainThreadExecutor.h"
#include "platform/RecordingAlertPresenter.h"
#include "platform/RecordingHostServices.h"
#include "tests/printers/TestEmulation.h"
#include "tests/support/TestFiles.h"

using quenby::test::CodeOf;
using quenby::test::TestEmulation;

namespace {

class PrinterSounds : public RecordingApplication {
public:
    bool BoolDefault(const std::string& name) override { return name == "MatrixPrinterSound" && printerSound; }
    std::atomic<bool> printerSound{true};
};

QNBDeviceOptions Options(std::optional<KXPlistValue> eighthBit, std::optional<KXPlistValue> pageLength)
{
    QNBDeviceOptions options;
    if (eighthBit)
        options["8thBit"] = *eighthBit;
    if (pageLength)
        options["PageLength"] = *pageLength;
    return options;
}

QNBMatrixPrinter MakePrinter(const QNBDeviceOptions& options = {})
{
    return QNBMatrixPrinter({}, kPrinterTypeEpsonFX80, "Epson FX-80", options, 1, TestEmulation::Make);
}

TestEmulation& Emulation(QNBMatrixPrinter& printer) { return static_cast<TestEmulation&>(*printer.View()); }

} // namespace

TEST(QNBMatrixPrinter, TheOptionsSetTheEighthBitAndThePageLength)
{
    struct Case {
        const char* what;
        std::optional<KXPlistValue> eighthBit;
        std::optional<KXPlistValue> pageLength;
        uint8_t received;
        int pageLengthInches;
    } cases[] = {
        {"nothing set", std::nullopt, std::nullopt, 0x41, 11},
        {"8th bit off", false, 0, 0x41, 11},
        {"8th bit on", true, 12, 0xC1, 12},
        {"8th bit as a number, length as a real", 1, 10.0, 0xC1, 10},
        {"a negative length", true, -3, 0xC1, 11},
    };
    for (const Case& c : cases) {
        QNBMatrixPrinter printer = MakePrinter(Options(c.eighthBit, c.pageLength));
        EXPECT_TRUE(printer.PrintChar(0xC1)) << c.what;
        EXPECT_EQ(Emulation(printer).Received(), std::vector<uint8_t>{c.received}) << c.what;
        EXPECT_EQ(printer.GetPageLength(), c.pageLengthInches) << c.what;
        EXPECT_EQ(printer.GetStrip8thBit(), c.received == 0x41) << c.what;
    }
}

TEST(QNBMatrixPrinter, AppliedOptionsReachPrinterAndEmulationAndAreWrittenBack)
{
    QNBMatrixPrinter printer = MakePrinter();
    printer.ApplyConfig(Options(true, 0));
    EXPECT_FALSE(printer.GetStrip8thBit());
    EXPECT_EQ(printer.GetPageLength(), 11) << "0 inches means 11, as at construction";
    EXPECT_EQ(Emulation(printer).ApplyCount(), 1);

    printer.SetPageLength(8);
    printer.SetStrip8thBit(true);
    printer.SetAutoLF(true);
    QNBDeviceOptions written;
    printer.AdjustConfig(written);
    EXPECT_TRUE(written == (QNBDeviceOptions{{"8thBit", false}, {"PageLength", 8}, {"AutoLF", true}}))
        << "the emulation writes its own settings";
}

TEST(QNBMatrixPrinter, NeverRefusesAByteAndKeepsItsPaperOffLine)
{
    QNBMatrixPrinter printer = MakePrinter();
    printer.SetOnline(false);
    EXPECT_TRUE(printer.PrintChar('A'));
    EXPECT_TRUE(printer.PrintChar('\n'));
    printer.SetOnline(true);
    EXPECT_TRUE(printer.View()->containsOutput());
    printer.TearOffPaper();
    EXPECT_FALSE(printer.View()->containsOutput());
}

TEST(QNBMatrixPrinter, OnlyTheTwoEmulatedTypesHaveAFactoryEntry)
{
    for (int type : {-1, 0, 3, 5, 6, 7})
        EXPECT_EQ(QNBMatrixPrinterView::printerViewFor(type, nullptr, QNBDeviceOptions()), nullptr) << type;
    // A type without an emulation makes no printer that would swallow every byte.
    EXPECT_EQ(CodeOf([] { QNBMatrixPrinter printer({}, 3, "Unknown", QNBDeviceOptions(), 1); }), 1);
}

TEST(QNBMatrixPrinter, TheHeadSoundPlaysWhileActiveWhenWanted)
{
    PrinterSounds application;
    ApplicationServices::Install(&application);
    {
        QNBMatrixPrinter printer = MakePrinter();
        ASSERT_EQ(application.repeaters.size(), 1u);
        struct Case {
            const char* what;
            bool soundEffects;
            bool printerSound;
            bool clipboard;
            bool active;
            const char* event;
        } cases[] = {
            {"active", true, true, false, true, "repeat Matrix Printer.raw"},
            {"idle", true, true, false, false, "repeat stop"},
            {"printing to the clipboard", true, true, true, true, "repeat stop"},
            {"printer sound off", true, false, false, true, "repeat stop"},
            {"sound effects off", false, true, false, true, "repeat stop"},
        };
        for (const Case& c : cases) {
            application.soundEffects = c.soundEffects;
            application.printerSound = c.printerSound;
            printer.SetClipboardMode(c.clipboard);
            application.ClearEvents();
            printer.SetActive(c.active);
            EXPECT_EQ(printer.IsActive(), c.active) << c.what;
            EXPECT_EQ(application.Events(), std::vector<std::string>{c.event}) << c.what;
            EXPECT_EQ(printer.ShouldRepeatSound(application.repeaters[0]), c.soundEffects && c.printerSound)
                << c.what;
        }
        EXPECT_EQ(application.repeaters[0]->owner, &printer);
    }
    ApplicationServices::Install(nullptr);
}

TEST(QNBMatrixPrinter, AnUnsupportedFeatureIsReportedWithoutWaiting)
{
    ManualMainThreadExecutor executor;
    MainThreadExecutors::Install(&executor);
    RecordingAlertPresenter alerts;
    AlertPresenters::Install(&alerts);
    TestEmulation emulation;
    // The output thread goes on at once, whatever the main thread is doing.
    std::thread output([&] {
        emulation.ReportUnsupported("UnknownError");
        emulation.ReportUnsupported("UnknownError");
    });
    output.join();
    EXPECT_TRUE(alerts.Alerts().empty());
    executor.RunPending();
    ASSERT_EQ(alerts.Alerts().size(), 1u) << "at most once while the application runs";
    EXPECT_TRUE(alerts.Alerts()[0].suppressable);
    AlertPresenters::Install(nullptr);
    MainThreadExecutors::Install(nullptr);
}
