#pragma once

#include <optional>

#include "app/printers/QNBPrinterOptions.h"

class IAIIPrinter;
class QWidget;

// A printer's connection in the machine configuration: its device type (1 text printer,
// 5 Epson FX-80, 6 ImageWriter II) and a copy of its options.
struct PrinterConnection {
    int deviceType = 0;
    QNBDeviceOptions options;
};

// What the printers use of their machine document, which implements it. Main thread only.
class IPrinterDocument {
public:
    virtual ~IPrinterDocument() = default;
    // The machine window the output window is modal over; null while there is none.
    virtual QWidget* mainWindow() = 0;
    // The window the printer's alerts show over: its machine's, none once it closed.
    virtual QWidget* alertWindow() { return nullptr; }
    // The configuration's entry whose host object the printer is, if any.
    virtual std::optional<PrinterConnection> FindSlotDeviceByImplementer(const IAIIPrinter* printer) = 0;
    // Replaces the options of that entry: settings changed in the output window go into
    // the machine's configuration.
    virtual void SetSlotDeviceOptions(const IAIIPrinter* printer, const QNBDeviceOptions& options) = 0;
};
