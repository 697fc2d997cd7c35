#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/printers/QNBPrinterOptions.h"

// quenby-print-render: a printer's byte stream through one of the dot-matrix emulations,
// straight onto paper saved as PDF (what the output window's Save As writes), so that
// real printer streams can be checked without a machine or a window.
namespace quenby::printrender {

// The emulations the tool knows by name: the printer type, the model name and the options
// a new printer connection starts with.
struct PrinterKind {
    const char* name;
    int printerType;
    const char* modelName;
    QNBDeviceOptions (*defaultOptions)();
};
const std::vector<PrinterKind>& PrinterKinds();
// None for an unknown name.
const PrinterKind* FindPrinterKind(const std::string& name);

// Prints the bytes on a printer of that type with those options (as a printer connection
// has them: bit 7 passes only with "8thBit") and writes its paper to pdfPath. False with
// the reason in error when the type has no emulation or the PDF cannot be written. The
// pages written go to pages.
bool RenderPrintStream(int printerType, const std::string& modelName, const QNBDeviceOptions& options,
                       const std::vector<uint8_t>& bytes, const std::string& pdfPath, int& pages,
                       std::string& error);

// The command line; needs a QGuiApplication (the fonts). Returns the exit status: 0, 1 when
// the stream cannot be read or the PDF written, 2 for a bad command line.
int Main(int argc, char** argv);

} // namespace quenby::printrender
