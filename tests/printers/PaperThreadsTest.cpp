// The card's output thread prints onto the paper while the main thread draws it, writes it
// as PDF and tears it off: run under ThreadSanitizer (the Threads suite).
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/printers/QNBPaperPDFWriter.h"
#include "app/printers/QNBPaperWidget.h"
#include "tests/app/TestApplication.h"
#include "tests/printers/TestEmulation.h"
#include "tests/support/Fixtures.h"

using quenby::test::TestEmulation;

TEST(PaperThreads, PrintingGoesOnWhileThePaperIsDrawnSavedAndTornOff)
{
    TestApplication application;
    QNBMatrixPrinter printer({}, kPrinterTypeEpsonFX80, "Epson FX-80", QNBDeviceOptions(), 1, TestEmulation::Make);
    QNBPaperWidget widget(printer.View());
    const std::string path = (quenby::test::TestTempDir() / "threads.pdf").string();

    std::atomic<bool> stop{false};
    std::atomic<int> lines{0};
    std::thread output([&] {
        const std::string line = "PRINTED WHILE DRAWN \x01\x02\r\n";
        while (!stop) {
            for (char c : line)
                printer.PrintChar(uint8_t(c));
            if (++lines % 40 == 0)
                printer.PrintChar('\f');
            // About as fast as a program sends a printer its lines.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    for (int round = 0; round < 4; ++round) {
        // Paper with nothing on it is never written: on a loaded host the output thread may
        // not have printed a line since the last tear-off.
        for (const int before = lines; lines == before;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        widget.prepareForRendering();
        const QImage picture = widget.grab(QRect(0, std::max(0, widget.height() - 400), 598, 400)).toImage();
        EXPECT_FALSE(picture.isNull());
        std::string error;
        EXPECT_TRUE(QNBPaperPDFWriter::Write(*printer.View()->Snapshot(), path, error)) << error;
        printer.TearOffPaper();
    }
    stop = true;
    output.join();
    EXPECT_GT(lines.load(), 0);
}
