// The drawer's printer button: the blink while characters arrive, the clipboard icons,
// and what plain and Alt clicks do.
#include "app/config/QNBPrinterButton.h"

#include <gtest/gtest.h>

#include <QTest>

#include <thread>

#include "app/printers/QNBPrinter.h"
#include "core/AIIStream.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"
#include "tests/app/DocumentTestKit.h"

using quenby::test::DocumentTestKit;

namespace {

class FakePrinter final : public QNBPrinter {
public:
    FakePrinter() : QNBPrinter({}, "Test Printer") {}
    void ShowOutput() override { ++shown; }
    int shown = 0;

protected:
    void GoOffline() override {}
    void GoOnline() override {}
    bool PrintByte(uint8_t) override { return true; }
};

} // namespace

TEST(QNBPrinterButton, ThePrinterBlinksWhileItPrintsAndRestsAQuarterSecondAfter)
{
    DocumentTestKit kit;
    FakePrinter printer;
    QNBPrinterButton button(&printer, 1, 0, nullptr);
    uint64_t now = 10'000'000;
    button.setClock([&now] { return now; });
    EXPECT_EQ(button.image(), "PrinterOnline.tif");
    EXPECT_EQ(button.toolTip().toStdString(), Format(LocalizedFormat("ToolTipPrinterOnline"), 1, "Test Printer"));

    // Each step: microseconds since the previous tick, whether a character came just
    // before the tick, the row shown after it, whether the printer is told it is busy.
    const struct {
        uint64_t elapsed;
        bool printed;
        int32_t row;
        bool active;
    } steps[] = {
        {750000, true, QNBPrinterButton::kOnlineDark, true},
        {750000, true, QNBPrinterButton::kOnline, true},
        {750000, true, QNBPrinterButton::kOnlineDark, true},
        {750000, false, QNBPrinterButton::kOnline, false},
        {750000, false, QNBPrinterButton::kOnline, false},
        {750000, true, QNBPrinterButton::kOnlineDark, true},
        // A character 0.249999 s before the tick still counts as printing.
        {249999, false, QNBPrinterButton::kOnline, true},
        {1, false, QNBPrinterButton::kOnline, false},
    };
    int step = 0;
    for (const auto& s : steps) {
        now += s.elapsed;
        if (s.printed) {
            // On the card's output thread.
            std::thread output([&printer] { printer.PrintChar('A'); });
            output.join();
        }
        button.OnBlinkTimer();
        EXPECT_EQ(button.showOnline(), s.row) << "step " << step;
        EXPECT_EQ(printer.IsActive(), s.active) << "step " << step;
        ++step;
    }
    EXPECT_EQ(button.image(), "PrinterOnline.tif");
}

TEST(QNBPrinterButton, OffLineInClipboardModeShowsTheClipboardIcon)
{
    DocumentTestKit kit;
    FakePrinter printer;
    QNBPrinterButton button(&printer, 2, 0, nullptr);
    printer.SetOnline(false);
    EXPECT_EQ(button.image(), "PrinterOffline.tif");
    EXPECT_EQ(button.toolTip().toStdString(), Format(LocalizedFormat("ToolTipPrinterOffline"), 2, "Test Printer"));
    printer.SetClipboardMode(true);
    EXPECT_EQ(button.image(), "PrinterOfflineCM.tif");
    // The blink of an off-line printer changes nothing.
    button.OnBlinkTimer();
    EXPECT_EQ(button.image(), "PrinterOfflineCM.tif");
    // Told from an emulation thread: shown once the main thread's loop ran.
    std::thread emulation([&printer] { printer.SetOnline(true); });
    emulation.join();
    EXPECT_EQ(button.image(), "PrinterOfflineCM.tif");
    QCoreApplication::sendPostedEvents(&button);
    EXPECT_EQ(button.image(), "PrinterOnlineCM.tif");
}

TEST(QNBPrinterButton, APlainClickShowsTheOutputAndAnAltClickOnlyTakesItOffLine)
{
    DocumentTestKit kit;
    const struct {
        const char* what;
        bool online, clipboard;
        Qt::KeyboardModifiers modifiers;
        bool onlineAfter;
        int shown;
        size_t alerts;
    } cases[] = {
        {"plain click, on line", true, false, Qt::NoModifier, false, 1, 0},
        {"plain click, clipboard", true, true, Qt::NoModifier, true, 0, 1},
        {"Alt-click, clipboard", true, true, Qt::AltModifier, false, 0, 0},
        {"Alt-click, on line", true, false, Qt::AltModifier, false, 0, 0},
        {"plain click, off line", false, false, Qt::NoModifier, true, 0, 0},
    };
    for (const auto& c : cases) {
        kit.alerts.Clear();
        FakePrinter printer;
        printer.SetOnline(c.online);
        printer.SetClipboardMode(c.clipboard);
        QNBPrinterButton button(&printer, 1, 0, nullptr);
        QTest::mouseClick(&button, Qt::LeftButton, c.modifiers, QPoint(20, 20));
        EXPECT_EQ(printer.IsOnline(), c.onlineAfter) << c.what;
        EXPECT_EQ(printer.shown, c.shown) << c.what;
        ASSERT_EQ(kit.alerts.Alerts().size(), c.alerts) << c.what;
        if (c.alerts) {
            EXPECT_EQ(kit.alerts.Alerts()[0].request.text, LocalizedText("PrintingToClipboardInfo"));
        }
        EXPECT_EQ(button.showOnline(), c.onlineAfter ? QNBPrinterButton::kOnline : QNBPrinterButton::kOffline) << c.what;
    }
}

TEST(QNBPrinterButton, TheStateBlockIsTheBaseBlockThenItsVersion)
{
    DocumentTestKit kit;
    FakePrinter printer;
    QNBPrinterButton button(&printer, 1, 0, nullptr);
    AIIStream out;
    ASSERT_TRUE(button.SerializeStateToStream(out));
    const std::vector<uint8_t> bytes = out.GetContents();
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1}));
    std::vector<uint8_t> wrong = bytes;
    wrong[7] = 2;
    AIIStream in(wrong.data(), int(wrong.size()));
    EXPECT_FALSE(button.DeserializeStateFromStream(in));
}
