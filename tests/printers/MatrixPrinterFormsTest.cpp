// The forms of both dot-matrix printers: the skip over the perforation, the form feed and
// the top of form that ESC @ (Epson FX-80) or ESC v (ImageWriter II) sets, a tear-off, and
// settings applied to a printer that is working.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "app/configuration/QNBPrinterDefaults.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "app/printers/QNBPrintedCharSequence.h"

namespace {

// A printer as its connection has it, and the numbers its forms are made of.
struct Kind {
    const char* name;
    int printerType;
    const char* model;
    QNBDeviceOptions (*options)(bool skipPerforation);
    // The command that takes the top of form where the paper stands.
    std::string setTopOfForm;
    // A line of 1/6 inch and an 11-inch form, in the printer's dots down.
    double line;
    double form;
};

QNBDeviceOptions EpsonOptions(bool skip)
{
    QNBDeviceOptions options = EpsonFX80DefaultOptions();
    options["Switches2"] = skip ? 3 | 4 : 3; // switch 2-3
    return options;
}

QNBDeviceOptions ImageWriterOptions(bool skip)
{
    QNBDeviceOptions options = ImageWriterIIDefaultOptions();
    options["IWII_Switches1"] = skip ? 32 | 16 : 32; // switch 1-5
    return options;
}

const Kind kKinds[] = {
    {"Epson FX-80", kPrinterTypeEpsonFX80, "Epson FX-80", EpsonOptions, "\x1b@", 36, 2376},
    {"ImageWriter II", kPrinterTypeImageWriterII, "Apple ImageWriter II", ImageWriterOptions, "\x1bv", 24, 1584},
};

// With the perforation skipped, an 11-inch form holds 10 inches of 1/6-inch lines.
constexpr int kLinesPerForm = 60;

void Send(QNBMatrixPrinter& printer, const std::string& bytes)
{
    for (char byte : bytes)
        printer.PrintChar(uint8_t(byte));
}

// "001", "002" …
std::string Numbered(int line)
{
    char text[16];
    std::snprintf(text, sizeof text, "%03d", line);
    return text;
}

// Numbered lines from `first`, each ended by CR LF.
std::string NumberedLines(int first, int count)
{
    std::string bytes;
    for (int line = first; line < first + count; ++line)
        bytes += Numbered(line) + "\r\n";
    return bytes;
}

// The bottom of the line that printed `text`, in dots from the paper's top; -1 when none did.
double BottomOf(QNBMatrixPrinter& printer, const std::string& text)
{
    const auto snapshot = printer.View()->Snapshot();
    const std::u32string wanted(text.begin(), text.end());
    for (size_t i = 0; i < snapshot->items.size(); ++i)
        if (const auto* run = dynamic_cast<const QNBPrintedCharSequence*>(&snapshot->items[i]);
            run && run->Text().Text() == wanted)
            return run->Rect().Bottom();
    return -1;
}

} // namespace

TEST(MatrixPrinterForms, TheSkipAndTheFormFeedCountFormsFromTheTopOfForm)
{
    // The top of form set some lines down the paper: 10 lines is 1.67 inches. The printer
    // knows nothing of the paper's perforations, only where its forms begin.
    for (const Kind& kind : kKinds) {
        for (int before : {30, 10}) {
            const std::string what = std::string(kind.name) + ", top of form after line " + std::to_string(before);
            QNBMatrixPrinter printer({}, kind.printerType, kind.model, kind.options(true), 1);
            Send(printer, NumberedLines(1, before) + kind.setTopOfForm + NumberedLines(before + 1, 120 - before));
            const double topOfForm = before * kind.line;
            for (int line = 1; line <= 120; ++line) {
                const int fromTop = line - before - 1;
                const double expected =
                    line <= before ? line * kind.line
                                   : topOfForm + (fromTop / kLinesPerForm) * kind.form +
                                         (fromTop % kLinesPerForm + 1) * kind.line;
                const double bottom = BottomOf(printer, Numbered(line));
                if (bottom != expected) {
                    ADD_FAILURE() << what << ": line " << line << " ends " << bottom << " dots down, not " << expected;
                    break;
                }
            }
            // A form feed goes to the top of a form counted from there too.
            Send(printer, "\fEND\r\n");
            const double end = BottomOf(printer, "END") - kind.line - topOfForm;
            EXPECT_GT(end, 0) << what;
            EXPECT_EQ(std::fmod(end, kind.form), 0) << what;
        }
    }
}

TEST(MatrixPrinterForms, ATearOffStartsTheFormsAtTheNewPapersTop)
{
    struct Case {
        const char* what;
        std::string beforeTopOfForm;
    } cases[] = {
        {"three forms down", "A\f\f\f"},
        {"1.67 inches down", "A" + std::string(10, '\n')},
    };
    for (const Kind& kind : kKinds) {
        for (const Case& c : cases) {
            const std::string what = std::string(kind.name) + ", top of form " + c.what;
            QNBMatrixPrinter printer({}, kind.printerType, kind.model, kind.options(false), 1);
            Send(printer, c.beforeTopOfForm + kind.setTopOfForm + "AFTER\r\n");
            printer.TearOffPaper();
            Send(printer, "FIRST\f" "SECOND\r\n");
            EXPECT_EQ(BottomOf(printer, "FIRST"), kind.line) << what;
            EXPECT_EQ(BottomOf(printer, "SECOND"), kind.form + kind.line)
                << what << ": the first form feed ends the new paper's first form";
        }
    }
}

TEST(MatrixPrinterForms, SkippingThePerforationAsAppliedToAWorkingPrinterTakesEffectAtOnce)
{
    // 30 lines, then the settings, then 40 more: line 61 is the first past the form's
    // last 10 inches.
    for (const Kind& kind : kKinds) {
        for (bool skip : {true, false}) {
            const std::string what = std::string(kind.name) + (skip ? ", skip turned on" : ", skip turned off");
            QNBMatrixPrinter printer({}, kind.printerType, kind.model, kind.options(!skip), 1);
            Send(printer, NumberedLines(1, 30));
            printer.ApplyConfig(kind.options(skip));
            Send(printer, NumberedLines(31, 40));
            EXPECT_EQ(BottomOf(printer, "061"), skip ? kind.form + kind.line : 61 * kind.line) << what;
        }
    }
}
