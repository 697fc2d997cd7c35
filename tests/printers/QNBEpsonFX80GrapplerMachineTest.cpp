// The Epson FX-80 behind a Grappler+ on the II Plus ROM: what BASIC lists after PR# comes out
// on the paper, line by line, through a small output routine of the test's in the card's ROM
// that drives the card's registers: poll the busy line at $CnC1, latch the character at
// $C080+16n. And behind Quenby's own firmware of the Grappler+ and of the serial printer card:
// a program printing while the printer is off line waits for it, and nothing is lost.
#include <algorithm>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/configuration/QNBPrinterDefaults.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "cards/AIICardType.h"
#include "core/AIIDictionary.h"
#include "tests/machine/SerialMachine.h"
#include "tests/printers/PrintedText.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

using quenby::test::PrintedText;
using quenby::test::SerialMachine;

namespace {

// A card ROM whose slot page prints the character in A, adding a line feed after a return, and
// comes back with A, X and Y as they were (COUT's promise to BASIC).
std::filesystem::path DriverFolder(int slot)
{
    const uint8_t page = uint8_t(0xC0 + slot);
    const uint8_t data = uint8_t(0x80 + slot * 16);
    const std::vector<uint8_t> print = {
        0x48,             // $Cn00 PHA
        0x29, 0x7F,       //       AND #$7F
        0x20, 0x20, page, //       JSR send
        0xC9, 0x0D,       //       CMP #$0D
        0xD0, 0x05,       //       BNE done
        0xA9, 0x0A,       //       LDA #$0A
        0x20, 0x20, page, //       JSR send
        0x68,             // done  PLA
        0x60,             //       RTS
    };
    const std::vector<uint8_t> send = {
        0x2C, 0xC1, page, // $Cn20 BIT $CnC1: bit 7 is the busy line
        0x30, 0xFB,       //       BMI send
        0x8D, data, 0xC0, //       STA $C0n0
        0x60,             //       RTS
    };
    std::vector<uint8_t> image(4352, 0);
    std::copy(print.begin(), print.end(), image.begin());
    std::copy(send.begin(), send.end(), image.begin() + 0x20);
    const std::filesystem::path folder = quenby::test::TestTempDir() / "grappler-driver";
    std::filesystem::create_directories(folder);
    quenby::test::WriteFile("grappler-driver/grappler.rom", image);
    return folder;
}

// The longest wait, in emulated seconds at maximum speed, for text to reach the paper. The
// parallel card looks at the printer every 0.2 s of host time, and the machine runs many
// emulated seconds meanwhile; the printing itself takes a fraction of a second.
constexpr double kEmulatedWait = 60;

} // namespace

TEST(QNBEpsonFX80OnTheGrapplerSlow, AListingAfterPRComesOutOnThePaper)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    constexpr int kSlot = SerialMachine::kSlot;
    QNBMatrixPrinter printer({}, kPrinterTypeEpsonFX80, "Epson FX-80", EpsonFX80DefaultOptions(), kSlot);
    SerialMachine machine(rom.string(), DriverFolder(kSlot).string(), AIICardGrapplerPlus, AIIDictionary());
    ASSERT_TRUE(machine.computer->AttachPrinter(&printer, kSlot));
    machine.SwitchOn();
    machine.Run(2.0);
    ASSERT_TRUE(machine.ScreenHas("]"));

    machine.Type("10 REM PRINTED BY QUENBY\r20 PRINT 6*7\rPR#" + std::to_string(kSlot) + "\rLIST\rPR#0\r");
    // Applesoft lists its tokens between blanks.
    machine.RunUntil([&] { return PrintedText(printer).find("PRINT 6 * 7") != std::string::npos; }, kEmulatedWait);
    const std::string printed = PrintedText(printer);
    EXPECT_NE(printed.find("REM"), std::string::npos) << printed;
    EXPECT_NE(printed.find("PRINTED BY QUENBY"), std::string::npos) << printed;
    EXPECT_NE(printed.find("PRINT 6 * 7"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("PRINT 6 * 7"), printed.rfind("PRINT 6 * 7")) << "each line once: " << printed;
}

namespace {

// The numbers of the "LINE n" lines on the paper, in the order they stand.
std::vector<int> PrintedLineNumbers(const std::string& printed)
{
    static const std::regex line("LINE ([0-9]+)");
    std::vector<int> numbers;
    for (auto match = std::sregex_iterator(printed.begin(), printed.end(), line); match != std::sregex_iterator();
         ++match)
        numbers.push_back(std::stoi((*match)[1]));
    return numbers;
}

size_t VisibleCharacters(const std::string& printed)
{
    return printed.size() - size_t(std::count(printed.begin(), printed.end(), '|'));
}

} // namespace

TEST(QNBEpsonFX80OffLineSlow, BasicWaitsForAPrinterOffLineAndEveryLineIsPrintedOnce)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    constexpr int kLines = 30;
    constexpr int kGrapplerSlot = 1;
    constexpr int kSerialSlot = SerialMachine::kSlot;
    // No card image in the folder: both cards run Quenby's own firmware.
    const std::filesystem::path noImages = quenby::test::TestTempDir() / "no-card-images";
    std::filesystem::create_directories(noImages);
    QNBMatrixPrinter parallel({}, kPrinterTypeEpsonFX80, "Epson FX-80", EpsonFX80DefaultOptions(), kGrapplerSlot);
    QNBMatrixPrinter serial({}, kPrinterTypeEpsonFX80, "Epson FX-80", EpsonFX80DefaultOptions(), kSerialSlot);
    SerialMachine machine(rom.string(), noImages.string(), AIICardSerialPrinter, AIIPrefs::DefaultSSCOptions(),
                          {{kGrapplerSlot, AIICardGrapplerPlus}});
    ASSERT_TRUE(machine.computer->AttachPrinter(&parallel, kGrapplerSlot));
    ASSERT_TRUE(machine.computer->AttachPrinter(&serial, kSerialSlot));
    // Off line from the start, so that the parallel card's first status poll finds them so.
    parallel.SetOnline(false);
    serial.SetOnline(false);
    machine.SwitchOn();
    machine.Run(2.0);
    ASSERT_TRUE(machine.ScreenHas("]"));
    machine.Type("10 FOR I = 1 TO " + std::to_string(kLines) + ": PRINT \"LINE \";I: NEXT\r");

    const struct {
        int slot;
        QNBMatrixPrinter* printer;
    } cases[] = {{kGrapplerSlot, &parallel}, {kSerialSlot, &serial}};
    for (const auto& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot));
        QNBMatrixPrinter& printer = *c.printer;
        const auto printedOnceWaited = [&](const std::string& text) {
            return machine.RunUntil([&] { return PrintedText(printer).find(text) != std::string::npos; },
                                    kEmulatedWait);
        };
        // Off line as the program starts, then on line; off line again half-way, then back.
        machine.Type("PR#" + std::to_string(c.slot) + "\rRUN\rPR#0\r");
        machine.Run(1.0);
        EXPECT_EQ(PrintedText(printer).find("LINE"), std::string::npos) << PrintedText(printer);
        printer.SetOnline(true);
        const bool halfWay = printedOnceWaited("LINE " + std::to_string(kLines / 2));
        EXPECT_TRUE(halfWay) << PrintedText(printer);
        if (!halfWay)
            continue;
        printer.SetOnline(false);
        const size_t printedWhenOffLine = VisibleCharacters(PrintedText(printer));
        machine.Run(1.0);
        if (c.slot == kSerialSlot) {
            // The connection looks at the printer before each byte: at most the byte on its
            // way as the printer went off line comes after. (The parallel card notices at
            // its next status poll.)
            EXPECT_LE(VisibleCharacters(PrintedText(printer)), printedWhenOffLine + 1) << PrintedText(printer);
        }
        printer.SetOnline(true);
        // PR#0 is echoed to the printer as it is typed, after the program's last line.
        EXPECT_TRUE(printedOnceWaited("PR#0")) << PrintedText(printer);
        std::vector<int> expected(kLines);
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(PrintedLineNumbers(PrintedText(printer)), expected) << PrintedText(printer);
    }
}
